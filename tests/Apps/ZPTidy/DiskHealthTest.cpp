// The hardware report's disk answers and reply pieces on byte tables laid out as devices answer: the
// storage descriptor (NVMe, SATA behind a vendor prefix, truncated), the temperature descriptor and the
// failure prediction, read through a table of device operations.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "HardwareHealth.h"
#include "TestText.h"

namespace {

void PutU32(std::vector<u8>* b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = u8(v >> (8 * i));
}
void PutI16(std::vector<u8>* b, size_t at, i16 v) {
  (*b)[at] = u8(u16(v));
  (*b)[at + 1] = u8(u16(v) >> 8);
}

// A STORAGE_DEVICE_DESCRIPTOR: 40 fixed bytes, then the texts in order; a null text has offset 0.
std::vector<u8> Descriptor(const char* vendor, const char* product, const char* revision, u32 bus, bool removable) {
  std::vector<u8> b(40, 0);
  b[10] = removable ? 1 : 0;
  PutU32(&b, 28, bus);
  const char* texts[3] = {vendor, product, revision};
  for (int i = 0; i < 3; ++i) {
    if (!texts[i]) continue;
    PutU32(&b, 12 + 4 * i, u32(b.size()));
    b.insert(b.end(), texts[i], texts[i] + strlen(texts[i]) + 1);
  }
  PutU32(&b, 4, u32(b.size()));
  return b;
}

std::vector<u8> Temperature(i16 critical, i16 warning, u16 count, i16 current) {
  std::vector<u8> b(40, 0);
  PutI16(&b, 8, critical);
  PutI16(&b, 10, warning);
  b[12] = u8(count);
  PutI16(&b, 26, current);
  return b;
}

struct Disk {
  std::string model, firmware, bus;
  bool removable;
};

Disk Parse(const std::vector<u8>& bytes, u32 size) {
  NDiskHealth d;
  DiskHealthInit(&d, 0);
  ParseStorageDescriptor(bytes.data(), size, &d);
  Disk out = {StringData(&d.model), StringData(&d.firmware), d.bus, d.removable};
  DiskHealthRelease(&d);
  return out;
}

TEST(DiskHealthTest, StorageDescriptors) {
  struct Case {
    const char* name;
    std::vector<u8> bytes;
    const char* model;
    const char* firmware;
    const char* bus;
  };
  const std::vector<Case> cases = {
      // NVMe drives report no vendor; the product carries the maker.
      {"nvme", Descriptor(nullptr, "Samsung SSD 980 PRO 1TB                 ", "5B2QGXA7", 17, false),
       "Samsung SSD 980 PRO 1TB", "5B2QGXA7", "NVMe"},
      // SATA behind the ATA layer: the vendor text is not the product's prefix, so it is put in front.
      {"sata", Descriptor("ATA     ", "ST2000DM008-2FR102", "0001", 11, false), "ATA ST2000DM008-2FR102", "0001",
       "SATA"},
      // A product that already begins with its vendor (in any case) keeps its text.
      {"prefixed", Descriptor("wdc", "WDC WD10EZEX-08WN4A0", "01.01A01", 11, false), "WDC WD10EZEX-08WN4A0",
       "01.01A01", "SATA"},
      {"usb stick", Descriptor("SanDisk", "Cruzer Blade", "1.00", 7, true), "SanDisk Cruzer Blade", "1.00", "USB"},
      {"virtual", Descriptor("Msft", "Virtual Disk", "1.0", 15, false), "Msft Virtual Disk", "1.0", "Virtual"},
      {"spaces", Descriptor(nullptr, "Storage Space", nullptr, 16, false), "Storage Space", "", "Storage Spaces"},
      {"unknown bus", Descriptor(nullptr, "X", nullptr, 99, false), "X", "", "Storage"},
  };
  for (const Case& c : cases) {
    Disk d = Parse(c.bytes, u32(c.bytes.size()));
    EXPECT_EQ(c.model, d.model) << c.name;
    EXPECT_EQ(c.firmware, d.firmware) << c.name;
    EXPECT_EQ(c.bus, d.bus) << c.name;
  }
  EXPECT_TRUE(Parse(Descriptor("SanDisk", "Cruzer", "1", 7, true), 64).removable);
}

TEST(DiskHealthTest, DescriptorTextsStayInsideTheReturnedBytes) {
  std::vector<u8> full = Descriptor("VENDOR", "PRODUCT-NAME", "REV1", 11, false);
  // Wine's answer: 40 bytes with no texts keeps the defaults but takes the bus.
  Disk bare = Parse(Descriptor(nullptr, nullptr, nullptr, 11, false), 40);
  EXPECT_EQ("", bare.model);
  EXPECT_EQ("SATA", bare.bus);
  // Below 40 bytes nothing is read.
  NDiskHealth d;
  DiskHealthInit(&d, 3);
  ParseStorageDescriptor(full.data(), 39, &d);
  EXPECT_STREQ("PhysicalDrive", StringData(&d.model));
  EXPECT_STREQ("Storage", d.bus);
  DiskHealthRelease(&d);
  // Cut inside the product: the product is read up to the cut, the revision (past it) is empty.
  size_t productAt = 40 + strlen("VENDOR") + 1;
  Disk cut = Parse(full, u32(productAt + 4));
  EXPECT_EQ("VENDOR PROD", cut.model);
  EXPECT_EQ("", cut.firmware);
  // An offset pointing far outside the buffer reads nothing (the vendor is still put in front).
  std::vector<u8> wild = full;
  PutU32(&wild, 16, 0x7FFFFFF0);
  EXPECT_EQ("VENDOR ", Parse(wild, u32(wild.size())).model);
}

TEST(DiskHealthTest, TemperatureAndFailurePrediction) {
  struct Case {
    std::vector<u8> bytes;
    u32 size;
    i32 temp, warn, crit;
  };
  const std::vector<Case> cases = {
      {Temperature(84, 70, 1, 38), 40, 38, 70, 84},
      {Temperature(84, 70, 1, 0), 40, -1, 70, 84},      // 0 means no reading
      {Temperature(84, 70, 1, 125), 40, -1, 70, 84},    // above 124
      {Temperature(150, 0, 1, 124), 40, 124, 0, 0},     // thresholds out of range
      {Temperature(-5, -1, 1, -20), 40, -1, 0, 0},      // negative values
      {Temperature(84, 70, 0, 38), 40, -1, 0, 0},       // no temperature records
      {Temperature(84, 70, 1, 38), 39, -1, 0, 0},       // short answer
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    NDiskHealth d;
    DiskHealthInit(&d, 0);
    ParseTemperatureDescriptor(cases[i].bytes.data(), cases[i].size, &d);
    EXPECT_EQ(cases[i].temp, d.tempC) << i;
    EXPECT_EQ(cases[i].warn, d.warnTempC) << i;
    EXPECT_EQ(cases[i].crit, d.critTempC) << i;
    DiskHealthRelease(&d);
  }
  u8 predict[516] = {};
  NDiskHealth d;
  DiskHealthInit(&d, 0);
  ParsePredictFailure(false, predict, 0, &d);
  EXPECT_FALSE(d.smartSupported);
  EXPECT_TRUE(d.smartHealthy);
  ParsePredictFailure(true, predict, 516, &d);
  EXPECT_TRUE(d.smartSupported);
  EXPECT_TRUE(d.smartHealthy);
  predict[0] = 1;
  ParsePredictFailure(true, predict, 516, &d);
  EXPECT_FALSE(d.smartHealthy);
  DiskHealthRelease(&d);
}

// Drives as a table: each present drive answers its controls with fixed bytes (absent ones fail).
struct FakeDrive {
  std::map<u32, std::vector<u8>> answers;  // by control code (the property queries by 0x2D1400 + id)
  u32 claimedExtra = 0;                    // a count larger than the buffer
};
std::map<i32, FakeDrive>* g_drives = nullptr;
int g_open = 0;

void* FakeOpen(i32 index) {
  auto it = g_drives->find(index);
  if (it == g_drives->end()) return nullptr;
  ++g_open;
  return &it->second;
}

bool FakeControl(void* h, u32 code, const void* in, u32, void* out, u32 outSize, u32* returned) {
  FakeDrive* drive = static_cast<FakeDrive*>(h);
  u32 key = code == kIoctlStorageQueryProperty ? code + static_cast<const u8*>(in)[0] : code;
  auto it = drive->answers.find(key);
  if (it == drive->answers.end()) return false;
  u32 n = u32(std::min<size_t>(it->second.size(), outSize));
  memcpy(out, it->second.data(), n);
  *returned = n + drive->claimedExtra;
  return true;
}

void FakeClose(void*) { --g_open; }

const NDiskOps kFakeOps = {FakeOpen, FakeControl, FakeClose};

std::string DiskList(std::map<i32, FakeDrive>* drives) {
  g_drives = drives;
  NString out = StringNull();
  AppendDiskList(&out, &kFakeOps);
  g_drives = nullptr;
  EXPECT_EQ(0, g_open);
  return Take(out);
}

TEST(DiskHealthTest, DiskListKeepsDriveNumbersAndDefaults) {
  // One drive at PhysicalDrive1 answering nothing, as under Wine without SMART data.
  std::map<i32, FakeDrive> one = {{1, FakeDrive()}};
  EXPECT_EQ("[{\"index\":1,\"model\":\"PhysicalDrive\",\"firmware\":\"\",\"bus\":\"Storage\",\"removable\":false,"
            "\"size\":0,\"sizeText\":\"0 B\",\"smartSupported\":false,\"smartHealthy\":true,"
            "\"healthText\":\"良好 (S.M.A.R.T. 正常)\",\"tempC\":-1,\"warnTempC\":0,\"critTempC\":0}],\"diskCount\":1",
            DiskList(&one));
  std::map<i32, FakeDrive> none;
  EXPECT_EQ("[],\"diskCount\":0", DiskList(&none));

  // A failing NVMe drive at 0 and a drive at 9 (beyond the eight looked at).
  FakeDrive nvme;
  nvme.answers[kIoctlStorageQueryProperty + 0] = Descriptor(nullptr, "Fast \"NVMe\"", "1.0", 17, false);
  nvme.answers[kIoctlDiskGetLengthInfo] = {0, 0, 0, 0, 1, 0, 0, 0};  // 4 GiB
  std::vector<u8> predicted(516, 0);
  predicted[0] = 1;
  nvme.answers[kIoctlStoragePredictFailure] = predicted;
  nvme.answers[kIoctlStorageQueryProperty + 14] = Temperature(85, 75, 1, 41);
  nvme.claimedExtra = 4096;  // a driver claiming more than it wrote
  std::map<i32, FakeDrive> drives = {{0, nvme}, {9, FakeDrive()}};
  EXPECT_EQ("[{\"index\":0,\"model\":\"Fast \\\"NVMe\\\"\",\"firmware\":\"1.0\",\"bus\":\"NVMe\",\"removable\":false,"
            "\"size\":4294967296,\"sizeText\":\"4.0 GB\",\"smartSupported\":true,\"smartHealthy\":false,"
            "\"healthText\":\"告警 (S.M.A.R.T. 预测故障)\",\"tempC\":41,\"warnTempC\":75,\"critTempC\":85}],"
            "\"diskCount\":1",
            DiskList(&drives));
}

TEST(DiskHealthTest, ReportPieces) {
  EXPECT_EQ("a b", Take(TrimSpaces(" \t\r\na b\n ")));
  EXPECT_EQ("", Take(TrimSpaces(nullptr)));
  EXPECT_EQ("", Take(TrimSpaces(" \t")));
  struct Uptime {
    u64 ms;
    const char* text;
  };
  for (const Uptime& u : {Uptime{0, "0 小时 0 分钟"}, Uptime{(23 * 3600 + 59 * 60 + 59) * 1000ull, "23 小时 59 分钟"},
                          Uptime{25 * 3600 * 1000ull, "1 天 1 小时 0 分钟"},
                          Uptime{(400 * 86400ull + 3 * 3600 + 7 * 60) * 1000, "400 天 3 小时 7 分钟"}}) {
    EXPECT_EQ(u.text, Take(UptimeText(u.ms))) << u.ms;
  }
  struct Battery {
    u8 ac, flag, percent;
    const char* want;
  };
  const Battery batteries[] = {
      {1, 128, 255, "{\"present\":false,\"acOnline\":true,\"percent\":-1,\"statusText\":\"台式机交流电源直供电（未检测到内置电池）\"}"},
      {255, 255, 255, "{\"present\":false,\"acOnline\":false,\"percent\":-1,\"statusText\":\"台式机交流电源直供电（未检测到内置电池）\"}"},
      {1, 8, 80, "{\"present\":true,\"acOnline\":true,\"percent\":80,\"statusText\":\"交流电源已连接 · 电池状态正常\"}"},
      {0, 1, 100, "{\"present\":true,\"acOnline\":false,\"percent\":100,\"statusText\":\"正在使用电池放电\"}"},
      {0, 2, 101, "{\"present\":true,\"acOnline\":false,\"percent\":-1,\"statusText\":\"正在使用电池放电\"}"},
  };
  for (const Battery& b : batteries) {
    NString out = StringNull();
    AppendBatteryJson(&out, b.ac, b.flag, b.percent);
    EXPECT_EQ(std::string(",\"battery\":") + b.want, Take(out));
  }
  NGpuInfo gpu = {StringFromCStr("Wine Adapter"), StringNull(), StringNull(), StringNull(), 0};
  NString out = StringNull();
  AppendGpuJson(&out, &gpu);
  gpu.vramBytes = 8ull << 30;
  StringAppendChar(&out, ',');
  AppendGpuJson(&out, &gpu);
  StringRelease(&gpu.name);
  EXPECT_EQ("{\"name\":\"Wine Adapter\",\"provider\":\"\",\"driverVersion\":\"\",\"driverDate\":\"\",\"vramBytes\":0,"
            "\"vramText\":\"共享系统内存\"},{\"name\":\"Wine Adapter\",\"provider\":\"\",\"driverVersion\":\"\","
            "\"driverDate\":\"\",\"vramBytes\":8589934592,\"vramText\":\"8.0 GB\"}",
            Take(out));
  out = StringNull();
  AppendMemoryJson(&out, 1000, 2000, 7);
  AppendCpuJson(&out, "  Some CPU @ 3.0GHz\t", 8, 2995, 61000);
  EXPECT_EQ(",\"memory\":{\"totalBytes\":1000,\"availBytes\":2000,\"usedBytes\":0,\"totalText\":\"1000 B\","
            "\"availText\":\"1.9 KB\",\"usedText\":\"0 B\",\"loadPercent\":7},\"cpu\":{\"name\":\"Some CPU @ 3.0GHz\","
            "\"logicalCores\":8,\"mhz\":2995,\"uptimeText\":\"0 小时 1 分钟\"}}",
            Take(out));
}

}  // namespace
