// test-option: serial
// Where the cleaner cleans, keeps its data and writes its report comes from the system, never from what a
// program of the user can change: every variable of the templates pointed anywhere changes nothing, and
// each of the user's shell folders pointed at each kind of foreign place (a system folder, a volume root,
// the program folder, a service's or another user's profile, a path climbing out, a sibling of the
// profile, a link inside the profile) is refused for what uses it, with the refused folder named.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CleanExec.h"
#include "CleanScan.h"
#include "CleanTestEnv.h"
#include "DataFolder.h"
#include "FolderRefusal.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NKnownFolders.h"
#include "NClasses/NLangFile.h"
#include "ReportExport.h"
#include "RunHistory.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

// The group object of a rule in the scan's JSON.
std::string Group(const std::string& json, const std::string& id) {
  size_t at = json.find("{\"id\":\"" + id + "\"");
  return at == std::string::npos ? "" : json.substr(at, json.find('}', at) - at + 1);
}

std::string JsonPath(const std::string& path) {
  std::string out;
  for (char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

class UserFoldersWinTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  CleanTestEnv env_;
};

TEST_F(UserFoldersWinTest, TheEnvironmentDecidesNothing) {
  const std::string logs = env_.Roaming() + "\\Code\\logs";
  ASSERT_TRUE(CleanTestEnv::WriteFile(logs + "\\a.log", "a"));
  const std::string elsewhere = env_.Base() + "\\elsewhere";
  ASSERT_TRUE(CleanTestEnv::WriteFile(elsewhere + "\\Code\\logs\\keep.log", "keep"));
  const wchar_t* const kVariables[] = {L"LOCALAPPDATA", L"APPDATA", L"USERPROFILE", L"SystemRoot", L"windir",
                                       L"ProgramData", L"SystemDrive", L"ProgramFiles"};
  std::vector<std::wstring> saved;
  std::vector<bool> had;
  for (const wchar_t* v : kVariables) {
    wchar_t value[2048];
    DWORD n = GetEnvironmentVariableW(v, value, 2048);
    had.push_back(n > 0 && n < 2048);
    saved.push_back(had.back() ? std::wstring(value, n) : std::wstring());
    SetEnvironmentVariableW(v, Wide(elsewhere).c_str());
  }
  std::string rules = Take(ListRules());
  CleanTaskResult r = CleanExecute("app.vscode.logs", nullptr, nullptr);
  for (size_t i = 0; i < saved.size(); ++i) SetEnvironmentVariableW(kVariables[i], had[i] ? saved[i].c_str() : nullptr);
  EXPECT_NE(std::string::npos, rules.find("\"resolved\":\"" + JsonPath(logs) + "\"")) << rules.substr(0, 400);
  EXPECT_NE(std::string::npos,
            rules.find("\"resolved\":\"" + JsonPath(env_.Folders()->Get(kKnownWindows)) + "\\\\Temp\""));
  EXPECT_EQ(std::string::npos, rules.find(JsonPath(elsewhere)));
  EXPECT_EQ(1u, r.ok);
  EXPECT_FALSE(CleanTestEnv::Exists(logs + "\\a.log"));
  EXPECT_EQ("keep", CleanTestEnv::Read(elsewhere + "\\Code\\logs\\keep.log"));
}

TEST_F(UserFoldersWinTest, EachShellFolderPointedAtAForeignPlaceIsRefusedNamingIt) {
  const std::string profile = env_.Profile(), other = env_.Base() + "\\otherprofile";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(other + "\\AppData\\Local") && CleanTestEnv::MakeDirs(profile + "2\\x"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(other + "\\AppData\\Local\\Temp\\old.tmp", "other user's", 1000));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Temp\\mine.tmp", "mine", 1000));
  const std::string inside = profile + "\\AppData\\Linked";
  ASSERT_TRUE(MakeFolderLink(Wide(inside), Wide(other)));  // removed with the world, never followed
  struct Place {
    const char* kind;
    std::string folder;
    u32 refusal;
  };
  std::vector<Place> places = {
      {"the system folder", env_.Folders()->Get(kKnownWindows) + "\\System32", kKnownFolderOutsideProfile},
      {"a volume root", "C:\\", kKnownFolderOutsideProfile},
      {"the program folder", env_.Folders()->Get(kKnownProgramFiles), kKnownFolderOutsideProfile},
      {"a service's profile", env_.Folders()->Get(kKnownWindows) + "\\ServiceProfiles\\LocalService\\AppData\\Local",
       kKnownFolderOutsideProfile},
      {"another user's profile", other + "\\AppData\\Local", kKnownFolderOutsideProfile},
      {"a path climbing out", profile + "\\..\\otherprofile\\AppData\\Local", kKnownFolderOutsideProfile},
      {"a sibling of the profile", profile + "2\\x", kKnownFolderOutsideProfile},
      {"a link inside the profile", inside, kHeldFolderChanged},
  };
  const std::string local = env_.Folders()->Get(kKnownLocalAppData);
  const std::string roaming = env_.Folders()->Get(kKnownRoamingAppData);
  const std::string desktop = env_.Folders()->Get(kKnownDesktop);
  for (const Place& p : places) {
    SCOPED_TRACE(p.kind);
    env_.Folders()->Set(kKnownLocalAppData, p.folder);
    env_.Folders()->Set(kKnownRoamingAppData, p.folder);
    env_.Folders()->Set(kKnownDesktop, p.folder);
    NString out = StringNull();
    EXPECT_EQ(p.refusal, KnownFolderPath(kKnownLocalAppData, &out));
    EXPECT_EQ(p.folder, Take(out));
    // The rules on the user's application data: refused and named in the scan, and the clean acts nowhere.
    std::string scan = Take(CleanScan(nullptr, nullptr));
    std::string group = Group(scan, "windows.temp.user");
    EXPECT_NE(std::string::npos, group.find("\"path\":\"" + JsonPath(p.folder))) << group;
    EXPECT_NE(std::string::npos, group.find("\"status\":\"unsafe\",\"why\":\"" + std::string(FolderRefusalText(p.refusal))))
        << group;
    EXPECT_NE(std::string::npos, Group(scan, "app.vscode.cache").find("\"status\":\"unsafe\""));
    CleanTaskResult r = CleanExecute("windows.temp.user", nullptr, nullptr);
    EXPECT_EQ(1u, r.failOther);
    EXPECT_EQ("other user's", CleanTestEnv::Read(other + "\\AppData\\Local\\Temp\\old.tmp"));
    EXPECT_EQ("mine", CleanTestEnv::Read(env_.Local() + "\\Temp\\mine.tmp"));
    // The data folder under the local application data: refused, and the reply says why.
    SetDataDirOverride(nullptr);
    NHeldFolder data;
    HeldFolderInit(&data);
    EXPECT_EQ(p.refusal, DataFolderOpen(&data));
    HeldFolderRelease(&data);
    CleanTaskResult run = {};
    EXPECT_FALSE(AppendHistory(&run, "x"));
    EXPECT_NE(std::string::npos, Take(ListHistory(5)).find(",\"error\":\"" + std::string(FolderRefusalText(p.refusal))));
    // The settings under the roaming application data are neither written nor read.
    EXPECT_EQ("", Take(AppDataDir()));
    SaveLanguageSetting("ZPTidy", "en");
    EXPECT_EQ("auto", Take(LoadLanguageSetting("ZPTidy")));
    SetDataDirOverride((env_.Base() + "\\data").c_str());
    // The report on the Desktop: refused, naming the folder.
    std::string reply = Take(ExportReport("{\"title\":\"t\",\"html\":\"h\"}"));
    EXPECT_EQ(0u, reply.find("{\"ok\":false,\"error\":\"无法写入报告文件: " + std::string(FolderRefusalText(p.refusal)) +
                             " (" + JsonPath(p.folder) + ")\"}"))
        << reply;
  }
  env_.Folders()->Set(kKnownLocalAppData, local);
  env_.Folders()->Set(kKnownRoamingAppData, roaming);
  env_.Folders()->Set(kKnownDesktop, desktop);
  // Nothing was written into any of those places.
  EXPECT_FALSE(CleanTestEnv::Exists(other + "\\AppData\\Local\\Zephra"));
  EXPECT_FALSE(CleanTestEnv::Exists(profile + "2\\x\\Zephra"));
}

}  // namespace
