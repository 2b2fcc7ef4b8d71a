// The hardware report, the benchmark's disk test and the system profile on the real system under Wine:
// PhysicalDrive0 answers no failure prediction or temperature, the display class holds Wine's adapter,
// the benchmark leaves no file and never touches one that already has its name, and the shareable
// profile holds no host name, user name or volume serial in the clear. The text profile goes to the
// clipboard, which every process of the display shares.
// test-option: lock:clipboard
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "AppPlatform.h"
#include "Benchmark.h"
#include "HardwareHealth.h"
#include "RegistryFixture.h"
#include "SysProfile.h"
#include "TempTree.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first call returns the byte count with the terminator, so L"ab" gives n = 3 and a string of
// 2; the second call writes all 3 bytes, its terminator landing on the string's own. A failed call
// (n = 0) and an empty text (n = 1) both give an empty string.
std::string Utf8(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
  return s;
}

TEST(DiagnosticsWinTest, HardwareReportOfTheWineMachine) {
  std::string r = Take(HardwareHealth());
  // Wine's drive 0 answers a bare descriptor and no failure prediction or temperature.
  EXPECT_EQ(0u, r.find("{\"supported\":true,\"disks\":[{\"index\":0,\"model\":\"")) << r;
  // A drive that answers no prediction still counts as healthy, so smartHealthy and the text stay
  // at their good defaults. A tempC of -1 and thresholds of 0 mean that no reading was given.
  EXPECT_TRUE(Has(r, "\"smartSupported\":false,\"smartHealthy\":true,\"healthText\":\"良好 (S.M.A.R.T. 正常)\","
                     "\"tempC\":-1,\"warnTempC\":0,\"critTempC\":0}")) << r;
  EXPECT_TRUE(Has(r, "\"gpus\":[{\"name\":\"")) << r;
  EXPECT_FALSE(Has(r, "\"gpuCount\":0,")) << r;
  EXPECT_TRUE(Has(r, ",\"battery\":{\"present\":")) << r;
  EXPECT_TRUE(Has(r, "},\"cpu\":{\"name\":\"")) << r;
  // The processor object comes last, so its closing brace and the report's own end the text.
  EXPECT_EQ("}}", r.substr(r.size() - 2));
}

TEST(DiagnosticsWinTest, BenchmarkFileIsNewAndGoneAfterwards) {
  TempTree tree;
  std::string path = tree.Path("zp_bench_io.tmp");
  std::string reply = Take(RunBenchmarkWith(RealBenchFileOps(), path.c_str(), 2, nullptr, nullptr));
  EXPECT_TRUE(Has(reply, "\"ok\":true,\"totalScore\":")) << reply;
  EXPECT_FALSE(tree.Exists("zp_bench_io.tmp"));
  // The whole folder is checked as well as the name, so a leftover under another name would also
  // fail.
  EXPECT_TRUE(tree.Names("").empty());

  // A file (or a link) already bearing the name is neither truncated nor followed: the disk scores its
  // defaults and the existing bytes stay.
  ASSERT_TRUE(tree.WriteFile("zp_bench_io.tmp", "keep"));
  ASSERT_TRUE(tree.WriteFile("target.txt", "target"));
  NDiskSpeed s = RunDiskTest(RealBenchFileOps(), path.c_str());
  // Exactly 800 and 500 are the scores given when the test file cannot be created, so they show
  // here that the existing file was refused rather than measured.
  EXPECT_EQ(800u, s.readMBs);
  EXPECT_EQ(500u, s.writeMBs);
  std::string kept;
  ASSERT_TRUE(tree.ReadFile("zp_bench_io.tmp", &kept));
  EXPECT_EQ("keep", kept);
  // The link needs a folder of its own because the kept file already holds this name in the root
  // of the tree.
  std::string linkPath = tree.Path("link/zp_bench_io.tmp");
  ASSERT_TRUE(tree.MakeDir("link"));
  // Where file links cannot be made only this block is skipped; the missing-folder case below
  // still runs.
  if (MakeFileLink(Wide(linkPath), Wide(tree.Path("target.txt")))) {
    s = RunDiskTest(RealBenchFileOps(), linkPath.c_str());
    EXPECT_EQ(800u, s.readMBs);
    ASSERT_TRUE(tree.ReadFile("target.txt", &kept));
    EXPECT_EQ("target", kept);
  }
  // A folder that does not exist: defaults, nothing created.
  s = RunDiskTest(RealBenchFileOps(), tree.Path("missing/zp_bench_io.tmp").c_str());
  EXPECT_EQ(500u, s.writeMBs);
  EXPECT_FALSE(tree.Exists("missing"));
}

// Each call collects anew, so two calls describe two separate moments. The bag belongs to this
// function and is released only after its JSON has been built.
std::string ProfileJson(bool shareable) {
  NPropBag* bag = CollectSysProfile(kProfileAllSections, shareable);
  std::string json = Take(SysProfileToJson(bag));
  PropBagRelease(bag);
  return json;
}

TEST(DiagnosticsWinTest, ProfileSectionsComeInOrder) {
  std::string json = ProfileJson(true);
  const char* order[] = {"hardware", "os", "cpu", "memory", "storage", "power", "network", "display", "gpu",
                         "process", "security", "thermal", "services", "software", "startup", "meta"};
  size_t at = 0;
  for (const char* key : order) {
    // Each search starts at the previous section's match, so a section written before its
    // predecessor is not found and the test stops with that key.
    size_t next = json.find(std::string("\"") + key + "\":{", at);
    ASSERT_NE(std::string::npos, next) << key;
    at = next;
  }
  EXPECT_EQ(0u, json.find("{\"hardware\":{\"arch\":\"x86_64\",\"cpu_logical\":")) << json.substr(0, 200);
  EXPECT_TRUE(Has(json, "\"mount\":\"C:\\\\\",\"drive_type\":\"fixed\"")) << json;
  EXPECT_TRUE(Has(json, "\"gpu\":{\"count\":")) << json;
  EXPECT_FALSE(Has(json, "\"gpu\":{\"count\":0,")) << json;
  EXPECT_TRUE(Has(json, "\"thermal\":{\"thermal_state\":\"unknown\"}"));
  EXPECT_TRUE(Has(json, ",\"privacy\":\"shareable\",\"sections\":466943}}"));
}

TEST(DiagnosticsWinTest, ShareableProfileHidesIdentifyingValues) {
  wchar_t host[512] = {}, user[512] = {}, label[261] = {}, fs[65] = {};
  DWORD hostN = 512, userN = 512, serial = 0, flags = 0;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &hostN));
  ASSERT_TRUE(GetUserNameW(user, &userN));
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", label, 261, &serial, nullptr, &flags, fs, 65));
  char serialText[16];
  // Padding to eight digits has to match the profile's own format: a serial of 0x1A2B must be
  // sought as 00001A2B, or its absence from the shareable profile would prove nothing.
  snprintf(serialText, sizeof serialText, "%08X", unsigned(serial));
  const std::string hostName = Utf8(host), userName = Utf8(user);

  // The full profile must show the three raw values in these very spellings first; only then does
  // not finding them in the shareable one mean that they were hidden.
  std::string full = ProfileJson(false);
  EXPECT_TRUE(Has(full, "\"hostname\":\"" + hostName + "\"")) << hostName;
  EXPECT_TRUE(Has(full, "\"user\":\"" + userName + "\""));
  EXPECT_TRUE(Has(full, std::string("\"volume_serial\":\"") + serialText + "\""));

  std::string shared = ProfileJson(true);
  // The quotes limit the match to a whole value, so a short host name that is part of another word
  // does not fail the test.
  EXPECT_FALSE(Has(shared, "\"" + hostName + "\""));
  EXPECT_FALSE(Has(shared, "\"" + userName + "\""));
  EXPECT_FALSE(Has(shared, "\\\\" + userName + "\\\\")) << "a path through the user's folder";
  EXPECT_FALSE(Has(shared, std::string("\"") + serialText + "\""));
  // Every identifier is a 14-character digest.
  for (const char* key : {"\"hostname\":\"", "\"user\":\"", "\"volume_serial\":\"", "\"mac\":\""}) {
    for (size_t at = shared.find(key); at != std::string::npos; at = shared.find(key, at + 1)) {
      // Fifteen characters are the 14 of the digest and the closing quote: "h:" at 0 and 1, twelve
      // more, then the quote at index 14. A longer or shorter value puts something else there.
      std::string value = shared.substr(at + strlen(key), 15);
      EXPECT_EQ("h:", value.substr(0, 2)) << key << value;
      EXPECT_EQ('"', value[14]) << key << value;
    }
  }
  // The loop above passes when a key never appears, so at least the host name is required to be
  // present as a digest.
  EXPECT_TRUE(Has(shared, "\"hostname\":\"h:"));
}

TEST(DiagnosticsWinTest, TextProfileGoesToTheClipboard) {
  NString out = StringNull();
  g_winAppPlatform.CollectSystemProfile(&out, false, true);
  std::string reply = Take(out);
  EXPECT_EQ(0u, reply.find("{\"copied\":true,\"text\":\"hardware.arch")) << reply.substr(0, 200);
  ASSERT_TRUE(OpenClipboard(nullptr));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  // The clipboard keeps ownership of the handle, so the text is copied while it is locked and the
  // memory is not freed here. Without Unicode text clip stays empty and the checks below fail.
  std::string clip = data ? Utf8(static_cast<const wchar_t*>(GlobalLock(data))) : "";
  if (data) GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(0u, clip.find("hardware.arch")) << clip.substr(0, 100);
  EXPECT_TRUE(Has(clip, "meta.privacy"));
}

// The registry-backed parts on a private registry: display adapters (the non-digit subkey, the empty
// description and the two memory values), the processor key, the software inventory without updates,
// and the security flags.
TEST(DiagnosticsWinTest, RegistryBackedReportAndSections) {
  RegistryFixture reg;
  ASSERT_TRUE(reg.ok());
  const std::wstring display = L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e968-e325-11ce-bfc1-08002be10318}\\";
  ASSERT_TRUE(reg.SetString(HKEY_LOCAL_MACHINE, display + L"0000", L"DriverDesc", L"Contoso GPU"));
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0000", L"ProviderName", L"Contoso");
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0000", L"DriverVersion", L"31.0.1");
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0000", L"DriverDate", L"1-2-2024");
  // The eight bytes are a little-endian 64-bit number: the 2 in byte 4 makes 2 * 2^32 =
  // 8589934592, shown as 8.0 GB.
  reg.SetBinary(HKEY_LOCAL_MACHINE, display + L"0000", L"HardwareInformation.qwMemorySize", {0, 0, 0, 0, 2, 0, 0, 0});
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0001", L"DriverDesc", L"Basic Display");
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0002", L"DriverDesc", L"");
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"Properties", L"DriverDesc", L"Not an adapter");
  // This adapter has only the 32-bit value, which is used in place of the missing 64-bit one: 256
  // << 20 = 268435456, shown as 256 MB.
  reg.SetDword(HKEY_LOCAL_MACHINE, display + L"0003", L"HardwareInformation.MemorySize", 256u << 20);
  reg.SetString(HKEY_LOCAL_MACHINE, display + L"0003", L"DriverDesc", L"Old GPU");
  const std::wstring cpu = L"HARDWARE\\Description\\System\\CentralProcessor\\0";
  reg.SetString(HKEY_LOCAL_MACHINE, cpu, L"ProcessorNameString", L"  Test CPU @ 3.00GHz \t");
  reg.SetDword(HKEY_LOCAL_MACHINE, cpu, L"~MHz", 2995);

  std::string r = Take(HardwareHealth());
  // Five subkeys give three adapters: 0002 has an empty description and Properties is not a
  // number. Basic Display has neither memory value, so it reports 0 bytes and the shared-memory
  // text.
  EXPECT_TRUE(Has(r, "\"gpus\":[{\"name\":\"Contoso GPU\",\"provider\":\"Contoso\",\"driverVersion\":\"31.0.1\","
                     "\"driverDate\":\"1-2-2024\",\"vramBytes\":8589934592,\"vramText\":\"8.0 GB\"},"
                     "{\"name\":\"Basic Display\",\"provider\":\"\",\"driverVersion\":\"\",\"driverDate\":\"\","
                     "\"vramBytes\":0,\"vramText\":\"共享系统内存\"},{\"name\":\"Old GPU\",\"provider\":\"\","
                     "\"driverVersion\":\"\",\"driverDate\":\"\",\"vramBytes\":268435456,\"vramText\":\"256 MB\"}],"
                     "\"gpuCount\":3,"))
      << r;
  // The spaces and the tab around the stored name are trimmed. The core count is left open because
  // the fixture does not set it.
  EXPECT_TRUE(Has(r, "\"cpu\":{\"name\":\"Test CPU @ 3.00GHz\",\"logicalCores\":")) << r;
  EXPECT_TRUE(Has(r, ",\"mhz\":2995,")) << r;

  const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
  reg.SetString(HKEY_LOCAL_MACHINE, uninstall + L"Editor", L"DisplayName", L"Editor");
  reg.SetString(HKEY_LOCAL_MACHINE, uninstall + L"Editor", L"DisplayVersion", L"1.2");
  reg.SetDword(HKEY_LOCAL_MACHINE, uninstall + L"Editor", L"EstimatedSize", 2048);
  reg.SetString(HKEY_LOCAL_MACHINE, uninstall + L"KB1", L"DisplayName", L"Update for Editor");
  // The entry has a display name like any program but names a parent key, and it is left out: the
  // count below stays 1.
  reg.SetString(HKEY_LOCAL_MACHINE, uninstall + L"KB1", L"ParentKeyName", L"Editor");
  reg.SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", L"EnableLUA", 1);
  // The value's sense is inverted: 1 switches monitoring off, so defender_realtime comes out
  // false.
  reg.SetDword(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows Defender\\Real-Time Protection",
               L"DisableRealtimeMonitoring", 1);
  reg.SetString(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\DeviceGuard",
                L"EnableVirtualizationBasedSecurity", L"1");  // not a DWORD: left out
  // The key is created without values, as its existence alone makes the profile say that a TPM is
  // present.
  reg.MakeKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\TPM");
  // The mask has two bits set, and the checks below find the security section first and then the
  // software one.
  NPropBag* bag = CollectSysProfile(0x20800, false);
  std::string json = Take(SysProfileToJson(bag));
  PropBagRelease(bag);
  EXPECT_EQ(0u, json.find("{\"security\":{\"uac\":true,\"defender_realtime\":false,")) << json;
  EXPECT_TRUE(Has(json, "\"tpm\":\"present\"}")) << json;
  // The name itself must be missing, since a value of the wrong type is not reported as false.
  EXPECT_FALSE(Has(json, "vbs")) << json;
  EXPECT_TRUE(Has(json, "\"software\":{\"count\":1,\"list\":[{\"name\":\"Editor\",\"version\":\"1.2\",\"size_kb\":2048}]}"))
      << json;
}

}  // namespace
