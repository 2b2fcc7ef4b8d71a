// Every key the program writes or deletes below the user's hive, with a link at each of its levels in turn
// (any program of the user can make one): the act is refused, naming that level where the reply has room
// for a reason, and the key the link leads to (a scratch key in the machine's hive) stays as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "CleanTestEnv.h"
#include "Quarantine.h"
#include "RegistryFixture.h"
#include "RegistryLink.h"
#include "RunHistory.h"
#include "StartupItems.h"
#include "TestText.h"
#include "Tweaks.h"
#include "UniqueName.h"

namespace {

const wchar_t kAdvanced[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
const wchar_t kMenuServer[] = L"Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32";
const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The level as a reply shows it: "HKCU\Software\..." with JSON's doubled backslashes.
std::string LevelInReply(const std::wstring& level) {
  std::string out = "HKCU\\\\";
  for (wchar_t c : level) out += c == L'\\' ? std::string("\\\\") : std::string(1, char(c));
  return out;
}

// One act of the program on one key: what the key must hold beforehand for the act to find something
// (written through whatever links stand, as the user's own programs would), the act itself, and what its
// reply must say with a link at `level`.
struct KeyAct {
  const char* what;
  std::wstring path;
  std::function<void()> setup;
  std::function<std::string()> act;
  std::function<void(const std::string& reply, const std::wstring& level)> check;
};

void TweakRefused(const std::string& reply, const std::wstring& level) {
  EXPECT_EQ("{\"ok\":false,\"error\":\"写入系统调优配置失败: 注册表键是链接，已拒绝使用 (" + LevelInReply(level) + ")\"}",
            reply);
}

void SandboxRefused(const std::string& reply, const std::wstring& level) {
  EXPECT_EQ("{\"ok\":false,\"error\":\"注册表键是链接，已拒绝使用 (" + LevelInReply(level) + ")\"}", reply);
}

// The toggle first finds the item under its Run key: where the link stands above that key too, no item is
// found; below it, the write to the StartupApproved key is refused.
void ToggleRefused(const std::string& reply, const std::wstring& level) {
  if (std::wstring(kRun).compare(0, level.size(), level) == 0) {
    EXPECT_EQ("{\"ok\":false,\"error\":\"未找到该启动项\"}", reply);
  } else {
    SandboxRefused(reply, level);
  }
}

void NothingRestored(const std::string& reply, const std::wstring&) { EXPECT_EQ("restored 0, failed 1", reply); }

std::function<std::string()> Apply(const char* id, bool enable) {
  return [id, enable] { return Take(ApplyTweak(id, enable)); };
}

std::function<std::string()> Restore(const std::string& record) {
  return [record] {
    i32 fail = 0;
    i32 restored = ApplyRegBackup(record.data(), i64(record.size()), &fail);
    return "restored " + std::to_string(restored) + ", failed " + std::to_string(fail);
  };
}

std::function<void()> Holds(const std::wstring& key, const std::wstring& name, DWORD value) {
  return [key, name, value] { ASSERT_TRUE(RegistryFixture::SetDword(HKEY_CURRENT_USER, key, name, value)); };
}

class RegistryLinkWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(reg_.ok());
    ASSERT_TRUE(env_.ok());
  }

  // The act with a link at each level of its key, one level at a time, each leading to a fresh scratch
  // key of the machine's hive.
  void AtEveryLevel(const KeyAct& a) {
    for (size_t end = a.path.find(L'\\');; end = a.path.find(L'\\', end + 1)) {
      std::wstring level = a.path.substr(0, end);
      {
        std::string unique = UniqueName("ZPTidyLinkTarget");
        ScratchKey target(L"\\REGISTRY\\Machine\\Software\\" + std::wstring(unique.begin(), unique.end()));
        ASSERT_TRUE(target.ok());
        RegistryLink link(HKEY_CURRENT_USER, level, target.name());
        ASSERT_TRUE(link.ok()) << Narrow(level);
        if (a.setup) a.setup();
        std::string before = target.Dump();
        std::string reply = a.act();
        EXPECT_EQ(before, target.Dump()) << a.what << ", link at " << Narrow(level);
        a.check(reply, level);
      }
      RegDeleteTreeW(HKEY_CURRENT_USER, L"Software");
      if (end == std::wstring::npos) break;
    }
  }

  std::string History() {
    std::ifstream in(Take(HistoryFilePath()), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  RegistryFixture reg_;
  CleanTestEnv env_;
};

TEST_F(RegistryLinkWinTest, TweakWritesAndDeletesNeverGoThroughALink) {
  const std::wstring sandbox = L"Software\\ZephraTidy_ExecTest";
  const KeyAct acts[] = {
      {"show_file_ext on", kAdvanced, nullptr, Apply("show_file_ext", true), TweakRefused},
      {"disable_system_ads on", L"Software\\Microsoft\\Windows\\CurrentVersion\\ContentDeliveryManager", nullptr,
       Apply("disable_system_ads", true), TweakRefused},
      {"disable_search_web on (policy)", L"Software\\Policies\\Microsoft\\Windows\\Explorer", nullptr,
       Apply("disable_search_web", true), TweakRefused},
      {"disable_search_web on (settings)", L"Software\\Microsoft\\Windows\\CurrentVersion\\SearchSettings", nullptr,
       Apply("disable_search_web", true), TweakRefused},
      {"disable_search_web on (search)", L"Software\\Microsoft\\Windows\\CurrentVersion\\Search", nullptr,
       Apply("disable_search_web", true), TweakRefused},
      {"disable_telemetry_feedback on (advertising)", L"Software\\Microsoft\\Windows\\CurrentVersion\\AdvertisingInfo",
       nullptr, Apply("disable_telemetry_feedback", true), TweakRefused},
      {"disable_telemetry_feedback on (feedback)", L"Software\\Microsoft\\Siuf\\Rules", nullptr,
       Apply("disable_telemetry_feedback", true), TweakRefused},
      {"win11_classic_menu on", kMenuServer, nullptr, Apply("win11_classic_menu", true), TweakRefused},
      {"win11_classic_menu off", kMenuServer, Holds(kMenuServer, L"Kept", 7), Apply("win11_classic_menu", false),
       TweakRefused},
      {"sandbox_test on", sandbox, nullptr, Apply("sandbox_test", true), SandboxRefused},
      {"sandbox_test off", sandbox, Holds(sandbox, L"TweakTest", 1), Apply("sandbox_test", false), SandboxRefused},
  };
  for (const KeyAct& a : acts) AtEveryLevel(a);
  EXPECT_EQ("", History());
}

TEST_F(RegistryLinkWinTest, StartupToggleAndBackupRestoreNeverWriteThroughALink) {
  const std::string advanced = "Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Advanced";
  const std::string menu = "Software\\\\Classes\\\\CLSID\\\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\\\InprocServer32";
  const KeyAct acts[] = {
      {"startup toggle", L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
       [] {
         ASSERT_TRUE(RegistryFixture::SetString(HKEY_CURRENT_USER, kRun, L"Tool", L"C:\\Tools\\t.exe"));
         // Every profile has them, and the shell makes them when asked for the Startup folder.
         for (const wchar_t* shell : {L"Shell Folders", L"User Shell Folders"}) {
           ASSERT_TRUE(RegistryFixture::MakeKey(
               HKEY_CURRENT_USER, std::wstring(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\") + shell));
         }
       },
       [] { return Take(ToggleStartupItem("Tool", nullptr, -1, false, false)); }, ToggleRefused},
      {"restore of a tweak value", kAdvanced, nullptr,
       Restore("{\"kind\":\"value\",\"hive\":\"HKCU\",\"keyPath\":\"" + advanced +
               "\",\"valueName\":\"HideFileExt\",\"regType\":4,\"dataHex\":\"00000000\"}\n"),
       NothingRestored},
      {"restore of the classic menu", kMenuServer, nullptr,
       Restore("{\"kind\":\"value\",\"hive\":\"HKCU\",\"keyPath\":\"" + menu +
               "\",\"valueName\":\"\",\"regType\":1,\"dataHex\":\"0000\"}\n"),
       NothingRestored},
  };
  for (const KeyAct& a : acts) AtEveryLevel(a);
  EXPECT_EQ("", History());
}

// Windows links the user's classes hive into the user's hive as Software\Classes: that link, and only
// while it leads to the hive named after the user's own, is followed.
TEST_F(RegistryLinkWinTest, TheUsersOwnClassesLinkIsFollowed) {
  ASSERT_TRUE(RegistryFixture::MakeKey(HKEY_CURRENT_USER, L"Software"));
  HKEY software = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software));
  std::wstring softwareName = RegistryFullName(software);
  RegCloseKey(software);
  ASSERT_GT(softwareName.size(), 9u);
  std::wstring root = softwareName.substr(0, softwareName.size() - 9);  // without "\Software"
  ScratchKey classes(root + L"_Classes");
  ASSERT_TRUE(classes.ok());
  {
    RegistryLink link(HKEY_CURRENT_USER, L"Software\\Classes", classes.name());
    ASSERT_TRUE(link.ok());
    EXPECT_EQ("{\"ok\":true,\"id\":\"win11_classic_menu\",\"enabled\":true}", Take(ApplyTweak("win11_classic_menu", true)));
    EXPECT_TRUE(ReadTweakState("win11_classic_menu"));
    EXPECT_NE(std::string::npos, classes.Dump().find("value \\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}"
                                                     "\\InprocServer32 [] type 1 = 0 0"))
        << classes.Dump();
    EXPECT_EQ("{\"ok\":true,\"id\":\"win11_classic_menu\",\"enabled\":false}", Take(ApplyTweak("win11_classic_menu", false)));
    EXPECT_EQ("key \nkey \\CLSID\n", classes.Dump());
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software");
}

}  // namespace
