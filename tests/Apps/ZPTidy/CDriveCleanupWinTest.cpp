// test-option: serial
// The system-drive cleanup under Wine in a private world: CleanTestEnv's user folders, with SystemRoot
// and SystemDrive pointed into the same scratch tree, so every one of the 13 rules meets a fixture and
// nothing of the machine's own is walked or cleaned.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CDriveCleanup.h"
#include "CleanExec.h"
#include "CleanScan.h"
#include "CleanTestEnv.h"
#include "Exclusions.h"
#include "ExpectedSkip.h"
#include "NClasses/NClock.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NJsonReader.h"
#include "NimbusUI/UIWeb/NWebView.h"
#include "ProbeProcess.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

// Two days in seconds, old enough for the temp rules; the one-hour-old fixtures are too young for
// them.
const long long kOld = 48 * 3600;

// Owns the parsed tree and frees it only if parsing succeeded. Values taken from root point into
// that tree, so they must not be used after the Json is gone. Pass it by reference: a copy would
// free the same tree a second time.
struct Json {
  NJsonValue root = {};
  bool ok = false;
  explicit Json(const std::string& text) { ok = JsonParse(&root, text.c_str()) == 0; }
  ~Json() {
    if (ok) JsonFree(&root);
  }
};

std::string Text(const NJsonValue* v, const char* key) { return JsonString(JsonObjectGet(v, key)); }
double Number(const NJsonValue* v, const char* key) { return JsonNumber(JsonObjectGet(v, key)); }

// SystemRoot and SystemDrive of the test, put back afterwards.
class CDriveCleanupWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both variables are saved before the first assertion. GoogleTest calls TearDown even when
    // SetUp fails, and it must not restore from values that were never read.
    for (int i = 0; i < 2; ++i) {
      wchar_t old[1024];
      DWORD n = GetEnvironmentVariableW(kNames[i], old, 1024);
      // The call returns 0 for a variable that is not set, and the size needed, 1024 or more here,
      // when the value does not fit; in both cases the buffer holds nothing to keep.
      had_[i] = n > 0 && n < 1024;
      saved_[i] = had_[i] ? std::wstring(old, n) : std::wstring();
    }
    ASSERT_TRUE(env_.ok());
    ASSERT_TRUE(CleanTestEnv::MakeDirs(SysRoot()) && CleanTestEnv::MakeDirs(SysDrive()));
    // The environment is redirected along with the known folders below, so code that reads these
    // variables also lands in the scratch tree.
    SetEnvironmentVariableW(kNames[0], Wide(SysRoot()).c_str());
    SetEnvironmentVariableW(kNames[1], Wide(SysDrive()).c_str());
    env_.Folders()->Set(kKnownWindows, SysRoot());  // the rules take these from the system, never the environment
    env_.Folders()->Set(kKnownSystemDrive, SysDrive());
  }
  void TearDown() override {
    // A null value removes the variable, which is right for one that SetUp did not find.
    for (int i = 0; i < 2; ++i) SetEnvironmentVariableW(kNames[i], had_[i] ? saved_[i].c_str() : nullptr);
  }
  std::string SysRoot() const { return env_.Base() + "\\windows"; }
  std::string SysDrive() const { return env_.Base() + "\\sysdrive"; }
  // Returns the item with this rule id, or null when the reply has none. The pointer is valid only
  // as long as j.
  const NJsonValue* Find(const Json& j, const std::string& id) const {
    const NJsonValue* items = JsonObjectGet(&j.root, "items");
    for (u64 i = 0; i < JsonArraySize(items); ++i)
      if (Text(JsonArrayItem(items, i), "id") == id) return JsonArrayItem(items, i);
    return nullptr;
  }

  // The index ties the parts together: 0 is SystemRoot with SysRoot(), 1 is SystemDrive with
  // SysDrive(), and had_ and saved_ follow the same order.
  static constexpr const wchar_t* kNames[2] = {L"SystemRoot", L"SystemDrive"};
  bool had_[2] = {};
  std::wstring saved_[2];
  CleanTestEnv env_;
};

// The modified time is in Unix seconds. A failed ASSERT_TRUE leaves only this helper: the failure
// is recorded, but the calling test goes on.
void Write(const std::string& path, size_t bytes, long long modified = 0) {
  ASSERT_TRUE(CleanTestEnv::WriteFile(path, std::string(bytes, 'z'), modified)) << path;
}

TEST_F(CDriveCleanupWinTest, EveryRuleMeasuredInItsFolders) {
  const long long now = NowUnixSeconds();
  const std::string local = env_.Local(), roaming = env_.Roaming(), profile = env_.Profile();
  // The sizes are chosen so that a wrongly counted file shows in the sum. Temp must give 100 + 200
  // = 300; the young file would make it 307, the one without a usable time 303.
  Write(local + "\\Temp\\old.tmp", 100, now - kOld);
  Write(local + "\\Temp\\young.tmp", 7, now - 3600);
  Write(local + "\\Temp\\notime.tmp", 3, -1);
  Write(SysRoot() + "\\Temp\\sys.tmp", 200, now - kOld);
  Write(SysRoot() + "\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache\\b", 50);
  // Two of the three logs count, 40 + 4 = 44 bytes; going one level too deep would give 444.
  Write(SysRoot() + "\\Logs\\CBS\\cbs.log", 40);
  Write(SysRoot() + "\\Logs\\CBS\\a\\deep.log", 4);
  Write(SysRoot() + "\\Logs\\CBS\\a\\b\\deeper.log", 400);  // below the rule's depth
  Write(local + "\\D3DSCache\\s", 10);
  Write(local + "\\NVIDIA\\GLCache\\g", 20);
  Write(roaming + "\\DingTalk\\globalStorage\\cefCache\\c", 5);
  Write(roaming + "\\LarkShell\\Cache\\l", 9);
  // An excluded folder is left out of its rule's sum while the rule itself still runs: the social
  // cache reports 5 bytes, not 14.
  ASSERT_TRUE(AddExclude((roaming + "\\LarkShell\\Cache").c_str()));
  Write(local + "\\CrashDumps\\app.dmp", 60);
  Write(env_.ProgramData() + "\\Microsoft\\Windows\\WER\\ReportArchive\\r.wer", 8);
  Write(SysDrive() + "\\Windows.old\\Windows\\System32\\big.dll", 70);
  Write(SysDrive() + "\\hiberfil.sys", 80);
  Write(SysDrive() + "\\pagefile.sys", 90);
  Write(SysDrive() + "\\swapfile.sys", 95);
  Write(profile + "\\Documents\\WeChat Files\\wxid\\f.jpg", 11);
  Write(local + "\\npm-cache\\_cacache\\x", 12);
  Write(profile + "\\.cargo\\registry\\cache\\c.crate", 13);
  // Only virtual disks count here, whatever the case of their extension: 30 + 300 = 330, without
  // the 31 bytes of the text file beside them or the disk that lies too deep.
  Write(local + "\\Docker\\wsl\\data\\small.vhdx", 30);
  Write(local + "\\Docker\\wsl\\data\\other.txt", 31);
  Write(local + "\\Packages\\Distro\\LocalState\\ext4.VHDX", 300);
  Write(local + "\\Packages\\A\\B\\C\\D\\deep.vhdx", 500);  // five levels down
  Write(profile + "\\Downloads\\d.bin", 14);
  Write(profile + "\\Desktop\\e.bin", 15);

  std::string reply = Take(CDriveScan(nullptr, nullptr));
  Json j(reply);
  ASSERT_TRUE(j.ok) << reply;
  EXPECT_EQ(0u, reply.find("{\"supported\":true,\"cancelled\":false,\"volume\":{\"root\":\"C:\\\\\",\"label\":"));
  // Expected figures of one rule. locate is the place holding the most bytes among those the rule
  // found: for the temp rule the system folder with 200 bytes rather than the user's with 100, for
  // the crash rule CrashDumps with 60 rather than the report archive with 8.
  struct Want {
    const char* id;
    double files, bytes;
    std::string locate;
  };
  const Want kWant[] = {
      {"cdrive.temp_all", 2, 300, SysRoot() + "\\Temp"},
      {"cdrive.do_cache", 1, 50, SysRoot() + "\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache"},
      {"cdrive.cbs_logs", 2, 44, SysRoot() + "\\Logs\\CBS"},
      {"cdrive.gpu_thumb", 2, 30, local + "\\NVIDIA\\GLCache"},
      {"cdrive.social_cache", 1, 5, roaming + "\\DingTalk\\globalStorage\\cefCache"},
      {"cdrive.crash_wer", 2, 68, local + "\\CrashDumps"},
      {"cdrive.windows_old", 1, 70, SysDrive() + "\\Windows.old"},
      {"cdrive.hiberfil", 1, 80, SysDrive() + "\\hiberfil.sys"},
      {"cdrive.pagefile", 2, 185, SysDrive() + "\\swapfile.sys"},
      {"cdrive.social_userdata", 1, 11, profile + "\\Documents\\WeChat Files"},
      {"cdrive.dev_pkg_cache", 2, 25, profile + "\\.cargo\\registry\\cache"},
      {"cdrive.wsl_docker", 2, 330, local + "\\Packages\\Distro\\LocalState\\ext4.VHDX"},
      {"cdrive.user_folders", 2, 29, profile + "\\Desktop"},
  };
  const NJsonValue* items = JsonObjectGet(&j.root, "items");
  ASSERT_EQ(13u, JsonArraySize(items));
  EXPECT_EQ(13, Number(&j.root, "count"));
  // Items are matched by position, so the order of the rules in the reply is checked as well as
  // their content.
  for (int i = 0; i < 13; ++i) {
    const NJsonValue* item = JsonArrayItem(items, u64(i));
    EXPECT_EQ(kWant[i].id, Text(item, "id"));
    EXPECT_EQ("ok", Text(item, "status")) << kWant[i].id;
    EXPECT_EQ(kWant[i].files, Number(item, "files")) << kWant[i].id;
    EXPECT_EQ(kWant[i].bytes, Number(item, "bytes")) << kWant[i].id;
    EXPECT_EQ(kWant[i].locate, Text(item, "locatePath")) << kWant[i].id;
  }
  // path lists the rule's folders joined by a separator, while locatePath above names a single
  // one.
  EXPECT_EQ(local + "\\Temp ; " + SysRoot() + "\\Temp", Text(JsonArrayItem(items, 0), "path"));
  EXPECT_EQ("temp_dump", Text(JsonArrayItem(items, 0), "sectionId"));
  EXPECT_EQ("直接清理", Text(JsonArrayItem(items, 0), "actionBadge"));
  // The first five rules: 300 + 50 + 44 + 30 + 5 = 429. The crash rule alone makes up the deep
  // sum, and the last seven give 70 + 80 + 185 + 11 + 25 + 330 + 29 = 730. Reclaimable is safe
  // plus deep, 429 + 68 = 497; the info rules are measured but not offered for cleaning.
  EXPECT_EQ(429, Number(&j.root, "safeBytes"));
  EXPECT_EQ(68, Number(&j.root, "deepBytes"));
  EXPECT_EQ(730, Number(&j.root, "infoBytes"));
  EXPECT_EQ(497, Number(&j.root, "reclaimableBytes"));
  const NJsonValue* volume = JsonObjectGet(&j.root, "volume");
  // The volume is the real C: drive, not the scratch tree, so its figures differ between machines
  // and only their relation can be tested.
  EXPECT_EQ(Number(volume, "total"), Number(volume, "used") + Number(volume, "free"));

  // An excluded rule id is reported as such and not measured.
  ASSERT_TRUE(AddExclude("cdrive.windows_old"));
  Json again(Take(CDriveScan(nullptr, nullptr)));
  const NJsonValue* old = Find(again, "cdrive.windows_old");
  ASSERT_NE(nullptr, old);
  EXPECT_EQ("excluded", Text(old, "status"));
  EXPECT_EQ(0, Number(old, "bytes"));
  // The 70 bytes of Windows.old are gone from the sum: 730 - 70 = 660.
  EXPECT_EQ(660, Number(&again.root, "infoBytes"));
}

TEST_F(CDriveCleanupWinTest, MissingFoldersAndAFolderWithoutDisks) {
  // Makes the Docker folder exist without any virtual disk in it. That must read as ok with 0
  // bytes, unlike a path that does not exist, which reads as missing. Both still give a
  // locatePath.
  Write(env_.Local() + "\\Docker\\wsl\\notes.txt", 10);
  Json j(Take(CDriveScan(nullptr, nullptr)));
  ASSERT_TRUE(j.ok);
  const NJsonValue* wsl = Find(j, "cdrive.wsl_docker");
  ASSERT_NE(nullptr, wsl);
  EXPECT_EQ("ok", Text(wsl, "status"));
  EXPECT_EQ(0, Number(wsl, "bytes"));
  EXPECT_EQ(env_.Local() + "\\Docker\\wsl", Text(wsl, "locatePath"));
  const NJsonValue* hiber = Find(j, "cdrive.hiberfil");
  EXPECT_EQ("missing", Text(hiber, "status"));
  EXPECT_EQ(SysDrive() + "\\hiberfil.sys", Text(hiber, "locatePath"));
  // A cancel raised before the first rule measures nothing and says so.
  volatile i32 cancel = 1;
  Json cancelled(Take(CDriveScan(nullptr, &cancel)));
  EXPECT_EQ(kJsonTrue, JsonType(JsonObjectGet(&cancelled.root, "cancelled")));
  EXPECT_EQ(0, Number(&cancelled.root, "count"));
}

TEST_F(CDriveCleanupWinTest, CleanActsOnlyOnCleanableRulesAndOldEnoughFiles) {
  const long long now = NowUnixSeconds();
  const std::string local = env_.Local();
  Write(local + "\\Temp\\old.tmp", 100, now - kOld);
  Write(local + "\\Temp\\young.tmp", 7, now - 3600);
  Write(SysRoot() + "\\Temp\\sys.tmp", 200, now - kOld);
  Write(local + "\\D3DSCache\\s", 10);
  Write(local + "\\D3DSCache\\held", 10);
  Write(local + "\\NVIDIA\\GLCache\\g", 20);
  Write(local + "\\CrashDumps\\app.dmp", 60);
  Write(SysDrive() + "\\hiberfil.sys", 80);
  Write(env_.Profile() + "\\Downloads\\d.bin", 14);
  // A file open without sharing counts as locked, not as denied.
  HANDLE held = CreateFileW(Wide("\\\\?\\" + local + "\\D3DSCache\\held").c_str(), GENERIC_READ, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // Without this handle the locked count below would have no cause, so the test stops here if the
  // open fails.
  ASSERT_NE(INVALID_HANDLE_VALUE, held);
  // Asks for three cleanable rules, two that are only reported, and one id that does not exist.
  // The unknown id does not add to failOther, which stays at 2 for the refused rules.
  CleanTaskResult r = CDriveCleanRun(
      "{\"ids\":[\"cdrive.temp_all\",\"cdrive.gpu_thumb\",\"cdrive.crash_wer\",\"cdrive.hiberfil\","
      "\"cdrive.user_folders\",\"cdrive.nonsense\"]}",
      nullptr, nullptr);
  // Closed before the scratch tree is taken down, since Windows does not delete a file that is
  // held open without sharing.
  CloseHandle(held);
  // Counts files, not rules: old.tmp, sys.tmp, s, g and app.dmp.
  EXPECT_EQ(5u, r.ok);
  EXPECT_EQ(1u, r.failLocked);
  EXPECT_EQ(0u, r.failDenied);
  EXPECT_EQ(2u, r.failOther);  // hiberfil and user_folders are refused
  EXPECT_EQ(0u, r.failChanged);
  EXPECT_EQ(0u, r.quarantined);
  // The bytes of the five deleted files: 100 + 200 + 10 + 20 + 60 = 390. The held file's 10 are
  // not included.
  EXPECT_EQ(u64(390), r.processed);
  EXPECT_EQ(0, strncmp(r.task, "cdrive_", 7)) << r.task;
  for (const char* gone : {"\\Temp\\old.tmp", "\\D3DSCache\\s", "\\NVIDIA\\GLCache\\g", "\\CrashDumps\\app.dmp"})
    EXPECT_FALSE(CleanTestEnv::Exists(local + gone)) << gone;
  EXPECT_FALSE(CleanTestEnv::Exists(SysRoot() + "\\Temp\\sys.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(local + "\\Temp\\young.tmp"));
  EXPECT_TRUE(CleanTestEnv::Exists(local + "\\D3DSCache\\held"));
  EXPECT_TRUE(CleanTestEnv::Exists(SysDrive() + "\\hiberfil.sys"));
  EXPECT_TRUE(CleanTestEnv::Exists(env_.Profile() + "\\Downloads\\d.bin"));

  // The reply and its history line.
  std::string reply = Take(CDriveClean("{\"ids\":\"cdrive.hiberfil\"}", nullptr, nullptr));
  // A refused rule still gives a complete reply, with the refusal counted once in failOther. Here
  // ids is a plain string instead of an array; both forms are accepted.
  EXPECT_NE(std::string::npos, reply.find("\"ok\":0,\"quarantined\":0,\"failLocked\":0,\"failDenied\":0,"
                                          "\"failGone\":0,\"failChanged\":0,\"failOther\":1,\"cancelled\":false}"))
      << reply;
}

// The program's own folders under a temporary folder that the temp rules clean: the web view's data
// folder (while the program runs its profile is in use there), another instance's, and the data folder
// of a copy whose data lives there. No clean, no scan and no system-drive clean touches them; a folder of
// another program with a like name is cleaned as usual. The web view's folder is taken once per process,
// from the temporary folder of that moment, so the case runs in a process of its own (this program,
// running the child case below) whose first use of it is under the case's temporary folder.
TEST_F(CDriveCleanupWinTest, TheProgramsOwnFoldersAreNeverCleaned) {
  // The child inherits this variable, which is what lets its case run. It is removed right after
  // the child ends, so that the same case skips itself in this process.
  SetEnvironmentVariableW(L"ZP_OWN_FOLDERS_CHILD", L"1");
  // The filter holds the full name of the case below; renaming that case means changing it here
  // too.
  ProbeResult child = RunProbe("app_tests", "--gtest_filter=CDriveCleanupWinTest.OwnFoldersInAProcessOfTheirOwn");
  SetEnvironmentVariableW(L"ZP_OWN_FOLDERS_CHILD", nullptr);
  ASSERT_TRUE(child.started);
  EXPECT_EQ(0, child.exitCode) << child.out << child.err;
  // The exit code is not enough, because a skipped case also ends with 0. The summary line shows
  // that one case really ran and passed.
  EXPECT_NE(std::string::npos, child.out.find("[  PASSED  ] 1 test")) << child.out;
}

TEST_F(CDriveCleanupWinTest, OwnFoldersInAProcessOfTheirOwn) {
  wchar_t flag[8];
  // A return of 0 means the variable is not set; its value does not matter.
  if (GetEnvironmentVariableW(L"ZP_OWN_FOLDERS_CHILD", flag, 8) == 0) {
    EXPECTED_SKIP("run only as the child of TheProgramsOwnFoldersAreNeverCleaned");
  }
  const long long old = NowUnixSeconds() - kOld;
  const std::string temp = env_.Local() + "\\Temp";
  ASSERT_TRUE(CleanTestEnv::MakeDirs(temp));
  // Both variables are set because Windows looks at TMP before TEMP. This has to come before the
  // first call for the web view's folder, which keeps the temporary folder of that moment for the
  // rest of the process.
  SetEnvironmentVariableW(L"TEMP", Wide(temp).c_str());
  SetEnvironmentVariableW(L"TMP", Wide(temp).c_str());
  const std::string web = Take(DefaultWebViewDataDir());
  // Stops the case before anything is cleaned if the folder was taken from another temporary
  // folder, as the checks below would then prove nothing.
  ASSERT_EQ(0u, web.find(temp + "\\NimbusWebView_")) << web;
  ASSERT_TRUE(SetDataDirOverride((temp + "\\portable").c_str()));
  // What must survive: the data folder, the web view's profile, and the folder of another
  // instance, which has an underscore and a number added. All are written as old files, so their
  // age cannot be what spares them.
  const std::vector<std::string> own = {temp + "\\portable\\Zephra\\data\\history.jsonl",
                                        web + "\\EBWebView\\Default\\Cache\\c.dat", web + "_4242\\lockfile"};
  // What must go. The last path begins with the web view's whole folder name but continues with a
  // plain letter, so comparing the beginning of the name alone would wrongly spare it.
  const std::vector<std::string> others = {temp + "\\old.tmp", temp + "\\NimbusWebView_OtherApp\\x.dat",
                                           web + "x\\y.dat"};
  const u32 cleaned = static_cast<u32>(others.size());
  // One round per way in: the general scan and clean, the system-drive clean, then the
  // system-drive scan. The files are written anew at the start of a round because the clean before
  // it removed the others.
  for (int round = 0; round < 3; ++round) {
    for (const std::string& path : own) Write(path, 5, old);
    for (const std::string& path : others) Write(path, 5, old);
    if (round == 0) {
      std::string scan = Take(CleanScan(nullptr, nullptr));
      size_t group = scan.find("{\"id\":\"windows.temp.user\"");
      ASSERT_NE(std::string::npos, group) << scan.substr(0, 200);
      const std::string bytes = "\"bytes\":" + std::to_string(5 * cleaned) + ",";
      // The first bytes member after the group's id must be the one with the expected number,
      // hence the comparison of positions. Three files of 5 bytes give 15, and the comma in the
      // searched text keeps 150 from matching.
      EXPECT_EQ(scan.find("\"bytes\":", group), scan.find(bytes, group)) << scan.substr(group, 400);
      CleanTaskResult r = CleanExecute("windows.temp.user", nullptr, nullptr);
      EXPECT_EQ(cleaned, r.ok);
    } else if (round == 1) {
      CleanTaskResult r = CDriveCleanRun("{\"ids\":[\"cdrive.temp_all\"]}", nullptr, nullptr);
      EXPECT_EQ(cleaned, r.ok);
    } else {
      Json j(Take(CDriveScan(nullptr, nullptr)));
      ASSERT_TRUE(j.ok);
      EXPECT_EQ(5.0 * cleaned, Number(Find(j, "cdrive.temp_all"), "bytes"));
      // A scan deletes nothing, so the checks below, which expect the other files to be gone, do
      // not apply to this round.
      break;
    }
    for (const std::string& path : own) EXPECT_TRUE(CleanTestEnv::Exists(path)) << path;
    for (const std::string& path : others) EXPECT_FALSE(CleanTestEnv::Exists(path)) << path;
  }
  SetDataDirOverride((env_.Base() + "\\data").c_str());
}

TEST_F(CDriveCleanupWinTest, SelectedIds) {
  struct Case {
    const char* args;
    std::vector<std::string> want;
  };
  // A string is split at commas: empty parts are dropped, but blanks are kept, so the part after a
  // comma and a space becomes an id with a leading space. A missing or empty list selects nothing.
  const Case kCases[] = {
      {"{\"ids\":[\"cdrive.temp_all\",\"cdrive.do_cache\"]}", {"cdrive.temp_all", "cdrive.do_cache"}},
      {"{\"ids\":\"cdrive.temp_all,cdrive.do_cache\"}", {"cdrive.temp_all", "cdrive.do_cache"}},
      {"{\"ids\":\",,a, b,\"}", {"a", " b"}},
      {"{}", {}},
      {"{\"ids\":[]}", {}},
  };
  for (const Case& c : kCases) {
    NString ids[64];
    i32 n = CDriveSelectedIds(c.args, ids);
    std::vector<std::string> got;
    // Only the first n entries are read; this test leaves the rest of the array uninitialised.
    for (i32 i = 0; i < n; ++i) got.push_back(Take(ids[i]));
    EXPECT_EQ(c.want, got) << c.args;
  }
}

}  // namespace
