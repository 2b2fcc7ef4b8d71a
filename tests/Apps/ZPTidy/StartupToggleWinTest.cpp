// Switching startup items and applying tweaks against an exact registry written by the test.
// test-option: serial
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CleanTestEnv.h"
#include "RegistryFixture.h"
#include "RegistryWriteStandIn.h"
#include "RunHistory.h"
#include "StartupItems.h"
#include "TestText.h"
#include "Tweaks.h"

namespace {

// Drives the startup switch and the tweaks on registry values planted by each test, then checks
// three things: the JSON reply, the raw registry data and the run history. The fixture's SetUp
// asserts that the registry and the environment are ready before a test body runs. A test plants
// its values, calls ToggleStartupItem or ApplyTweak, and reads back through Value, Dword or
// ReadTweakState. History supplies the log text, which must name successful switches and stay
// empty after refused or failed ones.
const wchar_t kRun[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunWow[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kRunOnce[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Ends in a backslash because callers append the last part, Run or Run32. The same path is used
// under the user hive and the machine hive.
const wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\";
const wchar_t kAdvanced[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const wchar_t kCdm[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager";

// Reads the whole log in binary mode, so the bytes are compared as written. A log file that does
// not exist gives the same empty text as an empty one, which is what the refusal tests compare
// with.
std::string History() {
  std::ifstream in(Take(HistoryFilePath()), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The result of Read is dropped, so callers see a missing value as an empty vector. Check the
// size, or use at(), before touching a byte.
std::vector<BYTE> Value(HKEY hive, const std::wstring& key, const std::wstring& name) {
  std::vector<BYTE> data;
  RegistryFixture::Read(hive, key, name, &data);
  return data;
}

// Looks in the user hive only. Data that is not exactly four bytes gives 0xDEADBEEF, so a missing
// value cannot pass for an expected 0, such as the off value of ShowSecondsInSystemClock.
DWORD Dword(const std::wstring& key, const std::wstring& name) {
  std::vector<BYTE> d = Value(HKEY_CURRENT_USER, key, name);
  return d.size() == 4 ? *reinterpret_cast<DWORD*>(d.data()) : 0xDEADBEEF;
}

class StartupToggleWinTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test writes to the registry when
  // either helper is not ready.
  void SetUp() override {
    ASSERT_TRUE(reg_.ok());
    ASSERT_TRUE(env_.ok());
  }
  // Declared before env_, so it is constructed first and destroyed last; env_ lives wholly within
  // its lifetime.
  RegistryFixture reg_;
  CleanTestEnv env_;
};

TEST_F(StartupToggleWinTest, OffAndOnWritesTwelveBytesAndLeavesTheItemAlone) {
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"Tool", L"\"C:\\Tools\\t.exe\" -q"));
  // Taken before the first switch and compared after the last one: switching an item must leave
  // its Run value as it was.
  std::string before = RegistryFixture::Dump(HKEY_CURRENT_USER, kRun);
  // A null location with source -1 leaves only the name to find the item by.
  EXPECT_EQ("{\"ok\":true,\"name\":\"Tool\",\"enabled\":false}", Take(ToggleStartupItem("Tool", nullptr, -1, false, false)));
  std::vector<BYTE> off = Value(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"Tool");
  // Fatal on purpose: the checks below index bytes 0 to 11.
  ASSERT_EQ(12u, off.size());
  // Byte 0 holds the state, 3 for off and 2 for on. Bytes 1 to 3 stay zero, and bytes 4 to 11 hold
  // the time of switching off as a FILETIME.
  EXPECT_EQ(3, off[0]);
  EXPECT_EQ(0, off[1] | off[2] | off[3]);
  unsigned long long stamp = 0;
  // Puts the time together from its lowest byte: off[4] is not shifted and off[11] moves up 56
  // bits. The cast comes before the shift because a BYTE would be promoted to int, which is too
  // narrow for shifts of 32 and more.
  for (int i = 0; i < 8; ++i) stamp |= static_cast<unsigned long long>(off[4 + i]) << (8 * i);
  FILETIME now;
  // Read after the switch, so it is an upper bound for the stamp. Equality is allowed because both
  // may fall in the same clock tick.
  GetSystemTimeAsFileTime(&now);
  EXPECT_GT(stamp, 116444736000000000ull);  // after 1970
  EXPECT_LE(stamp, (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);

  // The command keeps its quotes and arguments while the image is the bare path. The test never
  // creates that program file, and the entry is expected as an orphan.
  std::string list = Take(ListStartupItems());
  EXPECT_NE(std::string::npos,
            list.find("{\"name\":\"Tool\",\"displayName\":\"Tool\",\"command\":\"\\\"C:\\\\Tools\\\\t.exe\\\" -q\","
                      "\"image\":\"C:\\\\Tools\\\\t.exe\",\"location\":\"SOFTWARE\\\\Microsoft\\\\Windows\\\\CurrentVersion"
                      "\\\\Run\",\"source\":0,\"machine\":false,\"enabled\":false,\"orphan\":true}"))
      << list;

  EXPECT_EQ("{\"ok\":true,\"name\":\"Tool\",\"enabled\":true}",
            Take(ToggleStartupItem("Tool", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, false, true)));
  // Switching on rewrites all twelve bytes, so the time left by switching off is cleared as well.
  EXPECT_EQ((std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            Value(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"Tool"));
  EXPECT_EQ(before, RegistryFixture::Dump(HKEY_CURRENT_USER, kRun));
  std::string history = History();
  EXPECT_NE(std::string::npos, history.find("禁用启动项: Tool")) << history;
  EXPECT_NE(std::string::npos, history.find("启用启动项: Tool")) << history;
}

// Covers the three choices behind the approved key: hive, 32-bit view and lookup by name alone. An
// item under WOW6432Node belongs to Run32, one under the plain Run key to Run.
TEST_F(StartupToggleWinTest, TheItemsHiveAndViewChooseTheApprovedKey) {
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kRunWow, L"Old", L"C:\\Old\\o.exe");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kRun, L"OnlyMachine", L"C:\\m.exe");
  EXPECT_EQ("{\"ok\":true,\"name\":\"Old\",\"enabled\":false}",
            Take(ToggleStartupItem("Old", "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", 0, true, false)));
  // at() throws on an empty vector, so a value that was not written fails the test instead of
  // being read out of bounds.
  EXPECT_EQ(3, Value(HKEY_LOCAL_MACHINE, std::wstring(kApproved) + L"Run32", L"Old").at(0));
  // Asked as a per-user item without a location: the only item of that name is machine-wide.
  EXPECT_EQ("{\"ok\":true,\"name\":\"onlymachine\",\"enabled\":false}",
            Take(ToggleStartupItem("onlymachine", "", -1, false, false)));
  // The item was planted as OnlyMachine and asked for in lower case. The reply repeats the
  // caller's spelling, and registry value names ignore case, so either spelling finds this value.
  EXPECT_EQ(3, Value(HKEY_LOCAL_MACHINE, std::wstring(kApproved) + L"Run", L"onlymachine").at(0));
  EXPECT_TRUE(Value(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run", L"onlymachine").empty());
}

// Each refusal has its own reply, and the checks at the end cover all the calls together: no
// approved Run key in either hive and no history.
TEST_F(StartupToggleWinTest, RefusalsWriteNothing) {
  RegistryFixture::SetString(HKEY_CURRENT_USER, kRunOnce, L"Once", L"C:\\o.exe");
  EXPECT_EQ("{\"ok\":false,\"error\":\"RunOnce 一次性启动项不支持状态切换\"}", Take(ToggleStartupItem("Once", "", -1, false, false)));
  EXPECT_EQ("{\"ok\":false,\"disabled\":true,\"error\":\"为保障系统稳定，正式版仅支持对标准开机启动项执行无损开关\"}",
            Take(ToggleStartupItem("X", "somewhere", 5, false, false)));
  EXPECT_EQ("{\"ok\":false,\"error\":\"启动项名称为空\"}", Take(ToggleStartupItem("", "", 0, false, false)));
  // A key that cannot be created (its parent is volatile) fails the write, and nothing is recorded.
  ASSERT_TRUE(RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"Tool", L"C:\\t.exe"));
  // Windows does not allow a lasting subkey under a volatile key, so StartupApproved cannot be
  // created below Explorer. The Run key lies beside Explorer and can still be read.
  ASSERT_TRUE(RegistryFixture::MakeVolatileKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"无法打开 StartupApproved 注册表键 (系统级启动项需以管理员身份运行)\"}",
            Take(ToggleStartupItem("Tool", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, false, false)));
  // A name that no startup source lists, or lists elsewhere than where the page says, gets no value.
  const std::string unknown = "{\"ok\":false,\"error\":\"未找到该启动项\"}";
  // Explorer is still volatile, so a per-user switch that got as far as writing would return the
  // cannot-open error. The not-found reply shows that the lookup comes first.
  EXPECT_EQ(unknown, Take(ToggleStartupItem("Ghost", nullptr, -1, false, false)));
  EXPECT_EQ(unknown, Take(ToggleStartupItem("Ghost", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, false, false)));
  // Tool does exist as a per-user Run item. This call and the next two each get one thing wrong:
  // the hive, the location, then the source.
  EXPECT_EQ(unknown, Take(ToggleStartupItem("Tool", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0, true, false)));
  EXPECT_EQ(unknown, Take(ToggleStartupItem("Tool", "x", 0, false, false)));
  EXPECT_EQ(unknown, Take(ToggleStartupItem("Tool", "", kStartupFolder, false, false)));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_LOCAL_MACHINE, std::wstring(kApproved) + L"Run"));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, std::wstring(kApproved) + L"Run"));
  EXPECT_EQ("", History());
}

// One registry value written by a tweak, with its data in each state. A tweak that sets several
// values can have several rows. On is not always 1: HideFileExt is 0 when extensions are shown,
// and Hidden uses 1 and 2.
struct TweakCase {
  const char* id;
  std::wstring key;
  std::wstring name;
  DWORD on;
  DWORD off;
};

TEST_F(StartupToggleWinTest, EveryTweakAppliesAndReturnsToItsOffValues) {
  const TweakCase cases[] = {
      {"show_file_ext", kAdvanced, L"HideFileExt", 0, 1},
      {"show_hidden_files", kAdvanced, L"Hidden", 1, 2},
      {"taskbar_seconds", kAdvanced, L"ShowSecondsInSystemClock", 1, 0},
      {"disable_search_web", L"Software\\Policies\\Microsoft\\Windows\\Explorer", L"DisableSearchBoxSuggestions", 1, 0},
      {"disable_search_web", L"Software\\Microsoft\\Windows\\CurrentVersion\\Search", L"BingSearchEnabled", 0, 1},
      {"disable_system_ads", kCdm, L"SubscribedContent-353696Enabled", 0, 1},
      {"disable_system_ads", kAdvanced, L"ShowSyncProviderNotifications", 0, 1},
      {"disable_telemetry_feedback", L"Software\\Microsoft\\Siuf\\Rules", L"NumberOfSIUFInPeriod", 0, 1},
  };
  // Every row ends switched off, which the enabledCount of 0 further down depends on.
  for (const TweakCase& c : cases) {
    std::string id = c.id;
    EXPECT_EQ("{\"ok\":true,\"id\":\"" + id + "\",\"enabled\":true}", Take(ApplyTweak(c.id, true))) << id;
    EXPECT_TRUE(ReadTweakState(c.id)) << id;
    EXPECT_EQ(c.on, Dword(c.key, c.name)) << id;
    EXPECT_EQ("{\"ok\":true,\"id\":\"" + id + "\",\"enabled\":false}", Take(ApplyTweak(c.id, false))) << id;
    EXPECT_FALSE(ReadTweakState(c.id)) << id;
    EXPECT_EQ(c.off, Dword(c.key, c.name)) << id;
  }
  // This tweak is stored as the presence of a key, so it does not fit the table of DWORDs.
  // Switching it off while the key is absent must also succeed.
  const std::wstring menu = L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}";
  EXPECT_EQ("{\"ok\":true,\"id\":\"win11_classic_menu\",\"enabled\":false}", Take(ApplyTweak("win11_classic_menu", false)));
  // The id is matched without regard to case and returned as the caller spelled it.
  EXPECT_EQ("{\"ok\":true,\"id\":\"WIN11_Classic_Menu\",\"enabled\":true}", Take(ApplyTweak("WIN11_Classic_Menu", true)));
  std::vector<BYTE> value;
  DWORD type = 0;
  ASSERT_TRUE(RegistryFixture::Read(HKEY_CURRENT_USER, menu + L"\\InprocServer32", L"", &value, &type));
  EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
  // Two zero bytes are a single wide terminator: the value exists and holds empty text, which
  // differs from having no value.
  EXPECT_EQ((std::vector<BYTE>{0, 0}), value);
  EXPECT_EQ("{\"ok\":true,\"id\":\"win11_classic_menu\",\"enabled\":false}", Take(ApplyTweak("win11_classic_menu", false)));
  // Switching off removes the whole class key, not just its InprocServer32 subkey.
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, menu));

  std::string list = Take(ListTweaks());
  // The eight rows above name six different tweaks, and the classic menu makes seven. The sandbox
  // tweak is not counted.
  EXPECT_NE(std::string::npos, list.find("],\"count\":7,\"enabledCount\":0}")) << list;
  EXPECT_EQ(0u, list.find("{\"supported\":true,\"items\":[{\"id\":\"win11_classic_menu\",\"category\":\"资源管理器与桌面\","
                          "\"title\":\"恢复经典完整右键菜单 (Windows 11)\","));
  EXPECT_NE(std::string::npos, History().find("恢复系统默认: disable_telemetry_feedback"));
}

TEST_F(StartupToggleWinTest, TweakEdgeCases) {
  // The sandbox tweak: on leaves the value, off leaves no key.
  EXPECT_EQ("{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":true}", Take(ApplyTweak("sandbox_test", true)));
  EXPECT_EQ(1u, Dword(L"Software\\ZephraTidy_ExecTest", L"TweakTest"));
  EXPECT_EQ("{\"ok\":true,\"id\":\"sandbox_test\",\"enabled\":false}", Take(ApplyTweak("sandbox_test", false)));
  EXPECT_FALSE(RegistryFixture::KeyExists(HKEY_CURRENT_USER, L"Software\\ZephraTidy_ExecTest"));
  // Ads read as off while the deciding content value is missing.
  RegistryFixture::SetDword(HKEY_CURRENT_USER, kCdm, L"SystemPaneSuggestionsEnabled", 0);
  EXPECT_FALSE(ReadTweakState("disable_system_ads"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"empty id\"}", Take(ApplyTweak("", true)));
  const std::string failed = "{\"ok\":false,\"error\":\"写入系统调优配置失败\"}";
  // An unknown id gets the same text as a failed write; only an empty id has an error of its own.
  EXPECT_EQ(failed, Take(ApplyTweak("no_such_tweak", true)));
  // A failed deciding write: the error, and no history line.
  ASSERT_TRUE(RegistryFixture::MakeVolatileKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer"));
  // HideFileExt lies in Explorer\Advanced, a key that cannot be created under the volatile parent.
  EXPECT_EQ(failed, Take(ApplyTweak("show_file_ext", true)));
  // Also covers the sandbox tweak, which was switched on and off successfully above and left no
  // line.
  EXPECT_EQ("", History());
}

// A policy value the user cannot change keeps the search suggestions switched off whatever the other
// values say: the writes the system took are not the state, and the reply and the history say what the
// state is. The system refuses the policy write through the registry write stand-in, as a key whose
// access list lets the user only read does (Wine enforces no such list).
TEST_F(StartupToggleWinTest, AWriteThatLeavesTheStateUnchangedIsAFailure) {
  const std::wstring policy = L"Software\\Policies\\Microsoft\\Windows\\Explorer";
  const std::wstring settings = L"Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings";
  ASSERT_TRUE(RegistryFixture::SetDword(HKEY_CURRENT_USER, policy, L"DisableSearchBoxSuggestions", 1));
  // Starts at 0, so the 1 read later can only come from the attempt to switch the tweak off.
  ASSERT_TRUE(RegistryFixture::SetDword(HKEY_CURRENT_USER, settings, L"IsDynamicSearchBoxEnabled", 0));
  RegistryWriteStandInScope standIn;
  // Set after the policy value is planted, so the tweak starts out switched on.
  RefuseRegistryValueWritesForTests(L"DisableSearchBoxSuggestions");
  EXPECT_EQ("{\"ok\":false,\"error\":\"写入系统调优配置失败\"}", Take(ApplyTweak("disable_search_web", false)));
  // Shows that the refusal was really met, so the error is not due to some other cause.
  EXPECT_LT(0, RegistryValueWritesRefusedForTests());
  EXPECT_EQ(1u, Dword(settings, L"IsDynamicSearchBoxEnabled"));  // the write the system took stays
  EXPECT_EQ(1u, Dword(policy, L"DisableSearchBoxSuggestions"));
  EXPECT_TRUE(ReadTweakState("disable_search_web"));
  EXPECT_EQ("", History());
}

}  // namespace
