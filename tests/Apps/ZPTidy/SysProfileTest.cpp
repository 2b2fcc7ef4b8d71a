// The system profile's assembly and its pure rules: section order and meta under a stand-in clock,
// identifier digests, CPU load, the Windows 11 name, locale, addresses, processor records, the top
// processes, system texts read inside their buffers, and the shareable startup command.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "SysProfile.h"
#include "SysProfileInventory.h"
#include "SysProfileValues.h"
#include "TestText.h"

namespace {

// Two samples: idle grows by 600, kernel (idle included) by 800, user by 200: 40% busy.
int g_samples = 0;
// Records the waits that were asked for, so a test can check both their length and that none
// happened.
std::vector<u32> g_sleeps;
// Each call moves on by one sample: the first gives 1000, 5000 and 7000, the second 1600, 5800 and
// 7200. The load rests on the differences, so g_samples can restart at 0 for each profile.
bool Times(u64* idle, u64* kernel, u64* user) {
  u64 n = u64(g_samples++);
  *idle = 1000 + 600 * n;
  *kernel = 5000 + 800 * n;
  *user = 7000 + 200 * n;
  return true;
}
// Returns at once; the profile's wait costs the tests no time.
void SleepMs(u32 ms) { g_sleeps.push_back(ms); }
u32 Cores() { return 6; }
const NProfileClock kClock = {Times, SleepMs, Cores};

// Writes one identifier and one empty string. The empty one must leave no field, so the os section
// is expected to hold the hostname alone.
void Named(NPropBag* bag, bool shareable) {
  SetIdentifierField(bag, 313, "DESKTOP-1", shareable);
  SetStringIfNotEmpty(bag, 301, "");
}
// A section whose collector sets nothing still appears, as an empty object.
void Nothing(NPropBag*, bool) {}

// Each row gives a mask bit, a section number and the function that fills the section. The row for
// bit 0x8 has no function: its cpu values come from the clock passed beside the table. Bit 0x1,
// the meta section, has no row.
const NProfileSection kRows[] = {
    {0x2, 2, Nothing}, {0x4, 3, Named}, {0x8, 4, nullptr}, {0x10, 5, Nothing}, {0x20, 6, Nothing},
    {0x40, 7, Nothing}, {0x80, 8, Nothing}, {0x100, 9, Nothing}, {0x200, 10, Nothing}, {0x400, 11, Nothing},
    {0x800, 12, Nothing}, {0x1000, 13, Nothing}, {0x10000, 20, Nothing}, {0x20000, 21, Nothing},
    {0x40000, 23, Nothing},
};

std::string Profile(u32 mask, bool shareable) {
  g_samples = 0;
  g_sleeps.clear();
  NPropBag* bag = CollectSysProfileWith(kRows, 15, &kClock, mask, shareable);
  std::string json = Take(SysProfileToJson(bag));
  PropBagRelease(bag);
  return json;
}

TEST(SysProfileTest, SectionsInTableOrderWithMetaLast) {
  std::string json = Profile(kProfileAllSections, true);
  const char* order[] = {"hardware", "os", "cpu", "memory", "storage", "power", "network", "display", "gpu",
                         "process", "security", "thermal", "services", "software", "startup", "meta"};
  // Each search starts at the previous match, so a section that comes too early is not found and
  // fails the test.
  size_t at = 0;
  for (const char* key : order) {
    size_t next = json.find(std::string("\"") + key + "\":{", at);
    ASSERT_NE(std::string::npos, next) << key << " in " << json;
    at = next;
  }
  EXPECT_NE(std::string::npos, json.find("\"os\":{\"hostname\":\"h:9731abfd836c\"}")) << json;
  EXPECT_NE(std::string::npos, json.find("\"cpu\":{\"usage_pct\":40.00,\"cores\":6}")) << json;
  EXPECT_NE(std::string::npos, json.find("\"memory\":{}"));
  // A single wait of 150 ms lies between the two clock samples.
  EXPECT_EQ(std::vector<u32>{150}, g_sleeps);
  EXPECT_EQ(0u, json.find("{\"hardware\":{}"));
  EXPECT_NE(std::string::npos, json.find("\"meta\":{\"schema\":\"nimbus.sysprofile/1\",\"collected_at\":"));
  // 466943 is 0x71FFF: bits 0x1 to 0x1000 make 0x1FFF, and the last three rows add 0x70000.
  EXPECT_NE(std::string::npos, json.find(",\"privacy\":\"shareable\",\"sections\":466943}}"));

  // 0x5 asks for meta and os. Without the shareable flag the host name is written in clear.
  EXPECT_NE(std::string::npos, Profile(0x5, false).find("\"os\":{\"hostname\":\"DESKTOP-1\"}"));
  EXPECT_EQ("{}", Profile(0, false));
  // Profile cleared the list and the empty mask asked for no cpu section, so nothing waited.
  EXPECT_TRUE(g_sleeps.empty());
  std::string meta = Profile(0x1, false);
  EXPECT_EQ(0u, meta.find("{\"meta\":{\"schema\""));
  EXPECT_NE(std::string::npos, meta.find("\"privacy\":\"full\",\"sections\":1}}"));
  // The 0x2000-0x8000 bits have no section.
  EXPECT_EQ("{}", Profile(0xE000, true));
}

TEST(SysProfileTest, TextFormUsesTheTagNames) {
  g_samples = 0;
  // 0xC is 0x4 for os plus 0x8 for cpu, the two sections that hold fields here.
  NPropBag* bag = CollectSysProfileWith(kRows, 15, &kClock, 0xC, false);
  std::string text = Take(SysProfileToText(bag));
  PropBagRelease(bag);
  EXPECT_NE(std::string::npos, text.find("os.hostname")) << text;
  EXPECT_NE(std::string::npos, text.find("cpu.cores")) << text;
  EXPECT_EQ(std::string::npos, text.find("tag_")) << text;
}

// The digest depends on the text alone: two fields with the same text get the same digest,
// whatever their tag. Empty and null texts leave no field, even when the profile is not shareable.
TEST(SysProfileTest, IdentifierDigests) {
  NPropBag* bag = PropBagCreate(8);
  SetIdentifierField(bag, 1, "abc", true);
  SetIdentifierField(bag, 2, "abc", true);
  SetIdentifierField(bag, 3, "abc", false);
  SetIdentifierField(bag, 4, "", true);
  SetIdentifierField(bag, 5, nullptr, false);
  EXPECT_EQ("{\"meta\":\"h:2f7728494212\",\"hardware\":\"h:2f7728494212\",\"os\":\"abc\"}", Take(SysProfileToJson(bag)));
  PropBagRelease(bag);
}

// The load is the part of kernel plus user time that is not idle, where kernel time already
// contains the idle time. For the first case that is (800 + 200 - 600) / 1000, or 40%. Samples
// with no time between them, or with less kernel than idle time, give no result.
TEST(SysProfileTest, CpuUsage) {
  struct Case {
    u64 idle, kernel, user;
    bool ok;
    double percent;
  };
  const Case cases[] = {
      {600, 800, 200, true, 40}, {0, 0, 0, false, 0},      {900, 800, 200, false, 0},  // kernel below idle
      {0, 0, 500, true, 100},    {1000, 1000, 0, true, 0},
  };
  // Starts above zero, so a result worked out from the second sample alone would be wrong.
  const u64 first[3] = {100, 100, 100};
  for (const Case& c : cases) {
    const u64 second[3] = {100 + c.idle, 100 + c.kernel, 100 + c.user};
    double p = -1;
    EXPECT_EQ(c.ok, CpuUsagePercent(first, second, &p)) << c.idle;
    // The percentage is only compared after a success; a failed call promises nothing about it
    // here.
    if (c.ok) {
      EXPECT_DOUBLE_EQ(c.percent, p);
    }
  }
}

TEST(SysProfileTest, SystemTexts) {
  struct Product {
    const char* name;
    bool ok;
    u32 major, build;
    const char* want;
  };
  // Build 22000 is the first to be renamed to Windows 11, and only when the version is known. A
  // leading "Microsoft " is dropped in the renamed text, and names without "Windows 10" stay as
  // they are.
  for (const Product& p : {Product{"Windows 10 Pro", true, 10, 22631, "Windows 11 Pro"},
                           Product{"Windows 10 Pro", true, 10, 19045, "Windows 10 Pro"},
                           Product{"Windows 10 Pro", true, 10, 22000, "Windows 11 Pro"},
                           Product{"Windows 10 Pro", false, 10, 22631, "Windows 10 Pro"},
                           Product{"Microsoft Windows 10 Enterprise", true, 10, 26100, "Windows 11 Enterprise"},
                           Product{"Windows Server 2022", true, 10, 22631, "Windows Server 2022"},
                           Product{"Windows 7 Professional", true, 6, 7601, "Windows 7 Professional"},
                           Product{"", true, 10, 22631, ""}}) {
    EXPECT_EQ(p.want, Take(WindowsProductName(p.name, p.ok, p.major, p.build))) << p.name << " " << p.build;
  }
  struct Locale {
    const char* locale;
    const char* language;
    const char* region;
  };
  // The split is at the first hyphen, so sr-Latn-RS keeps Latn-RS as its region. A hyphen at the
  // very start does not split, because the language would be empty.
  for (const Locale& l : {Locale{"zh-CN", "zh", "CN"}, Locale{"sr-Latn-RS", "sr", "Latn-RS"}, Locale{"en", "en", ""},
                          Locale{"-x", "-x", ""}, Locale{"", "", ""}}) {
    NString language = StringNull(), region = StringNull();
    SplitLocale(l.locale, &language, &region);
    EXPECT_EQ(l.language, Take(language)) << l.locale;
    EXPECT_EQ(l.region, Take(region)) << l.locale;
  }
  const u8 mac[6] = {0x00, 0x1A, 0x2B, 0xFE, 0x0d, 0x99};
  EXPECT_EQ("00:1a:2b:fe:0d:99", Take(MacText(mac, 6)));
  // Only addresses of six bytes are written; five give an empty text.
  EXPECT_EQ("", Take(MacText(mac, 5)));
  const u8 v4[4] = {192, 168, 0, 10};
  EXPECT_EQ("192.168.0.10", Take(Ipv4Text(v4)));
  const u8 v6[16] = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e};
  // Groups lose their leading zeros, so 02 1a becomes 21a, but runs of zero groups are written out
  // and not shortened to "::".
  EXPECT_EQ("fe80:0:0:0:21a:2bff:fe3c:4d5e", Take(Ipv6Text(v6)));
  EXPECT_STREQ("wifi", NetworkTypeName(71));
  EXPECT_STREQ("other", NetworkTypeName(53));
  EXPECT_STREQ("paused", ServiceStateName(7));
  EXPECT_STREQ("unknown", ServiceStateName(0));
  EXPECT_STREQ("opt-out", DepPolicyName(3));
  // Unlike the neighbouring name functions, which answer "unknown" or "other", this one returns
  // null for a number outside its range.
  EXPECT_EQ(nullptr, DepPolicyName(4));
  EXPECT_STREQ("cdrom", DriveTypeName(5));
  EXPECT_STREQ("unknown", DriveTypeName(1));
  EXPECT_STREQ("arm64", ProfileArchName(12));
  EXPECT_STREQ("unknown", ProfileArchName(6));
}

// Appends one record in the byte layout the walk reads, lowest byte first: relationship at offset
// 0, size at 4 and, for relationship 2, cache level at 8 and cache size at 12. Other bytes are
// zero. The cache fields need a record of at least 16 bytes.
void PutRecord(std::vector<u8>* b, u32 relationship, u32 size, u8 level, u32 cacheBytes) {
  size_t at = b->size();
  b->resize(at + size, 0);
  for (int i = 0; i < 4; ++i) (*b)[at + i] = u8(relationship >> (8 * i)), (*b)[at + 4 + i] = u8(size >> (8 * i));
  if (relationship == 2 && size >= 16) {
    (*b)[at + 8] = level;
    for (int i = 0; i < 4; ++i) (*b)[at + 12 + i] = u8(cacheBytes >> (8 * i));
  }
}

TEST(SysProfileTest, ProcessorRecords) {
  std::vector<u8> b;
  // Level 1 and 2 caches are added up over the cores: 4 x 81920 bytes and 4 x 1 MiB.
  for (int core = 0; core < 4; ++core) {
    PutRecord(&b, 0, 48, 0, 0);
    PutRecord(&b, 2, 48, 1, 32768);
    PutRecord(&b, 2, 48, 1, 49152);
    PutRecord(&b, 2, 48, 2, 1 << 20);
  }
  // For level 3 the largest cache counts, not the sum: 8 and 16 MiB give 16, not 24.
  PutRecord(&b, 2, 48, 3, 8 << 20);
  PutRecord(&b, 2, 48, 3, 16 << 20);
  // Has another size than the records before it, so the walk must step by each record's own size
  // field.
  PutRecord(&b, 1, 80, 0, 0);
  PutRecord(&b, 3, 40, 0, 0);  // a group record counts nothing
  NProcessorTotals t;
  ProcessorRecordTotals(b.data(), u32(b.size()), &t);
  EXPECT_EQ(4u, t.cores);
  EXPECT_EQ(1u, t.numaNodes);
  EXPECT_EQ(4u * (32768 + 49152), t.l1Bytes);
  EXPECT_EQ(4u << 20, t.l2Bytes);
  EXPECT_EQ(16u << 20, t.l3Bytes);
  // A record running past the end, and one shorter than 8 bytes, end the walk.
  std::vector<u8> bad;
  PutRecord(&bad, 0, 48, 0, 0);
  PutRecord(&bad, 0, 48, 0, 0);
  // Index 52 is offset 4 of the second record, the lowest byte of its size. Only 48 bytes are left
  // there, so the walk stops after one core.
  bad[52] = 200;  // second record claims 200 bytes
  ProcessorRecordTotals(bad.data(), u32(bad.size()), &t);
  EXPECT_EQ(1u, t.cores);
  bad[52] = 4;
  ProcessorRecordTotals(bad.data(), u32(bad.size()), &t);
  EXPECT_EQ(1u, t.cores);
  // Seven bytes cannot hold a record header. The count of 0 also shows that the totals are reset
  // on each call, since t still held one core.
  ProcessorRecordTotals(bad.data(), 7, &t);
  EXPECT_EQ(0u, t.cores);
}

TEST(SysProfileTest, TopProcesses) {
  std::vector<u64> sizes(300);
  // The factor mixes the order without using random numbers. The 300 values are all different,
  // because 7919 and 1000 share no factor.
  for (u32 i = 0; i < 300; ++i) sizes[i] = (i * 7919) % 1000;
  u32 picked[15];
  ASSERT_EQ(15u, SelectTopProcesses(sizes.data(), 300, 15, picked));
  for (u32 i = 1; i < 15; ++i) EXPECT_GE(sizes[picked[i - 1]], sizes[picked[i]]);
  // This is entry 284: 284 x 7919 = 2248996, whose last three digits are 996.
  EXPECT_EQ(996u, sizes[picked[0]]);
  // Equals: the first in snapshot order first; a largest size of 0 stops the list.
  const u64 few[] = {5, 0, 9, 5, 0};
  // picked holds indices, not sizes. The 9 at index 2 comes first, then the 5s at 0 and 3. The two
  // zeros are left out, so three come back although 15 were allowed.
  EXPECT_EQ(3u, SelectTopProcesses(few, 5, 15, picked));
  EXPECT_EQ(2u, picked[0]);
  EXPECT_EQ(0u, picked[1]);
  EXPECT_EQ(3u, picked[2]);
}

TEST(SysProfileTest, WideTextsAreReadInsideTheirBuffer) {
  // Eight units, 16 bytes, with a terminator at index 2 and none at the end. The buffer size is
  // passed in bytes, not in characters.
  alignas(8) wchar16 buffer[8] = {u'a', u'b', 0, u'c', u'd', u'e', u'f', u'g'};
  EXPECT_EQ("ab", Take(WideTextInBuffer(buffer, buffer, sizeof buffer)));
  // A text running to the buffer's end without its NUL stops there.
  EXPECT_EQ("cdefg", Take(WideTextInBuffer(buffer + 3, buffer, sizeof buffer)));
  // Points just past the last unit: nothing may be read there, and the result is empty.
  EXPECT_EQ("", Take(WideTextInBuffer(buffer + 8, buffer, sizeof buffer)));
  EXPECT_EQ("", Take(WideTextInBuffer(nullptr, buffer, sizeof buffer)));
  // buffer + 4 lies 8 bytes in, so a span of 8 ends exactly at byte 16 and fits, while 9 would end
  // at 17.
  EXPECT_TRUE(SpanInBuffer(buffer + 4, 8, buffer, 16));
  EXPECT_FALSE(SpanInBuffer(buffer + 4, 9, buffer, 16));
  // A span that starts before the buffer is refused, however short it is.
  EXPECT_FALSE(SpanInBuffer(buffer, 1, buffer + 1, 16));
}

TEST(SysProfileTest, ShareableCommandHidesTheUserFolder) {
  const char* profile = "C:\\Users\\Bob";
  struct Case {
    const char* command;
    const char* want;
  };
  // Matching ignores case and accepts either slash, and the rest of the command keeps its
  // spelling. The folder must end at a separator or the end of the text, so Bobby is not taken for
  // Bob. Only the path at the start is replaced, not one among the arguments.
  const Case cases[] = {
      {"\"C:\\Users\\Bob\\AppData\\Local\\app.exe\" --min", "\"%USERPROFILE%\\AppData\\Local\\app.exe\" --min"},
      {"c:/users/bob/AppData/x.exe", "%USERPROFILE%/AppData/x.exe"},
      {"C:\\Users\\Bobby\\x.exe", "C:\\Users\\Bobby\\x.exe"},
      {"C:\\Program Files\\x.exe /user C:\\Users\\Bob", "C:\\Program Files\\x.exe /user C:\\Users\\Bob"},
      {"C:\\Users\\Bob", "%USERPROFILE%"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Take(ShareableCommand(c.command, profile))) << c.command;
  EXPECT_EQ("C:\\Users\\Bob\\x.exe", Take(ShareableCommand("C:\\Users\\Bob\\x.exe", "")));
  // A profile path with a trailing backslash gives the same result; the separator after the
  // variable is kept.
  EXPECT_EQ("%USERPROFILE%\\x.exe", Take(ShareableCommand("C:\\Users\\Bob\\x.exe", "C:\\Users\\Bob\\")));
}

TEST(SysProfileTest, InventoryVisitors) {
  NInventoryList inventory = {PropListCreate(kProfileListHint), true, "C:\\Users\\Bob"};
  NUninstallEntry e;
  UninstallEntryInit(&e);
  e.displayName = StringFromCStr("Editor");
  e.publisher = StringFromCStr("Maker");
  // Listed in whole KB, rounded down: 5000 / 1024 gives 4.
  e.size = 5000;
  EXPECT_TRUE(SoftwareEntryVisit(&e, &inventory));
  e.isUpdate = 1;
  EXPECT_TRUE(SoftwareEntryVisit(&e, &inventory));  // an update: skipped, the walk goes on
  UninstallEntryRelease(&e);
  NStartupItem item;
  StartupItemInit(&item);
  item.name = StringFromCStr("Sync");
  item.command = StringFromCStr("\"C:\\Users\\Bob\\AppData\\sync.exe\" /b");
  item.enabled = 1;
  EXPECT_TRUE(StartupEntryVisit(&item, &inventory));
  // Turned off between two visits of the same item, so the list holds its command both ways: with
  // the folder hidden and in full.
  inventory.shareable = false;
  item.machine = 1;
  item.enabled = 0;
  EXPECT_TRUE(StartupEntryVisit(&item, &inventory));
  // Released before the list is printed, so the list entries must not depend on the item's own
  // strings.
  StartupItemRelease(&item);
  NPropBag* bag = PropBagCreate(4);
  PropBagSetList(bag, 2611, inventory.list);
  // The bag keeps the list alive after this release, as the output below still contains it.
  PropListRelease(inventory.list);
  // Three entries from four visits, in visiting order; the update is missing.
  EXPECT_EQ("{\"list\":[{\"name\":\"Editor\",\"publisher\":\"Maker\",\"size_kb\":4},"
            "{\"name\":\"Sync\",\"command\":\"\\\"%USERPROFILE%\\\\AppData\\\\sync.exe\\\" /b\",\"scope\":\"user\","
            "\"enabled\":true},{\"name\":\"Sync\",\"command\":\"\\\"C:\\\\Users\\\\Bob\\\\AppData\\\\sync.exe\\\" /b\","
            "\"scope\":\"machine\",\"enabled\":false}]}",
            Take(SysProfileToJson(bag)));
  PropBagRelease(bag);
}

}  // namespace
