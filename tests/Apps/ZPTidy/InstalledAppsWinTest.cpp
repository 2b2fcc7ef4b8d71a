// The installed-applications backends against an exact registry written by the test, a private user
// world and probe programs that stand in for uninstallers.
// test-option: serial
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "CleanTestEnv.h"
#include "InstalledApps.h"
#include "NClasses/NAppFolders.h"
#include "NClasses/NOs.h"
#include "ProbeProcess.h"
#include "RegistryFixture.h"
#include "RunHistory.h"
#include "TestLinks.h"
#include "ShellActions.h"
#include "TestText.h"
#include "TestWait.h"
#include "UserShellStandIn.h"

namespace {

// The trailing backslash lets a test append the key name directly. The same path is used below
// HKEY_CURRENT_USER for per-user registrations.
const wchar_t kNative[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
const wchar_t kWow[] = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// A file that cannot be opened reads as "", which the tests use to show that no probe wrote its
// log. Binary mode keeps line ends as they were written.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a registry and a user world of its own, places probes where uninstallers would
// lie, registers them and calls the backend. A probe that runs leaves a line in the log and sets
// the event, so a test waits for the event before it reads the log.
class InstalledAppsWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing may be written to the registry or to disk until both fixtures report success; a
    // failed assertion here skips the test body.
    ASSERT_TRUE(reg_.ok());
    ASSERT_TRUE(env_.ok());
    apps_ = env_.Base() + "\\apps";
    // The world's profiles live in a folder of their own: apps_ is a folder only administrators write.
    ASSERT_TRUE(RegistryFixture::SetString(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory",
                                           Wide(env_.Base() + "\\users"), REG_EXPAND_SZ));
    log_ = env_.Base() + "\\probe.log";
    std::string event = "zp_uninst_" + std::to_string(GetCurrentProcessId());
    // The event is manual-reset and starts unset. It stays set once a probe has run, so a test
    // that starts several must reset it between runs. The process id keeps the name apart from
    // that of another test process.
    event_ = CreateEventW(nullptr, TRUE, FALSE, Wide(event).c_str());
    // The probe finds its log and event through these variables, so they must be set before an
    // uninstaller is started.
    SetEnvironmentVariableW(L"ZP_PROBE_LOG", Wide(log_).c_str());
    SetEnvironmentVariableW(L"ZP_PROBE_EVENT", Wide(event).c_str());
  }
  void TearDown() override {
    // A null value removes the variable, so that programs started later do not inherit it.
    SetEnvironmentVariableW(L"ZP_PROBE_LOG", nullptr);
    SetEnvironmentVariableW(L"ZP_PROBE_EVENT", nullptr);
    if (event_) CloseHandle(event_);
  }
  // A copy of the logging probe at path.
  void PlaceProbe(const std::string& path) {
    // The folder is the part before the last backslash, so path has to be a full path. A failed
    // assertion leaves only this helper, not the test that called it.
    std::string dir = path.substr(0, path.find_last_of('\\'));
    ASSERT_TRUE(CleanTestEnv::MakeDirs(dir));
    ASSERT_TRUE(CopyFileW(Wide(TestBinaryDir() + "UninstallLogWinProbe.exe").c_str(), Wide(path).c_str(), FALSE)) << path;
  }
  // The log line of the probe that ran (waits for its signal), or "" when nothing ran.
  std::string RanLine(bool expectRun) {
    if (expectRun) {
      // The uninstall call does not stand for the end of the probe, so reading the log before this
      // wait could find it still empty.
      EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event_, DWORD(CaseLimitMs())));
    }
    return ReadAll(log_);
  }
  // With -1 for scope and view the key alone picks the registration; other values narrow the
  // choice to one hive or registry view.
  std::string Uninstall(const char* key, int scope = -1, int wow64 = -1) {
    NAppRef ref = {key, scope, wow64};
    return Take(UninstallApp(&ref));
  }

  // The members are built in this order before SetUp and destroyed in reverse after TearDown, so
  // the registry fixture outlives the user world.
  RegistryFixture reg_;
  CleanTestEnv env_;
  std::string apps_, log_;
  HANDLE event_ = nullptr;
};

TEST_F(InstalledAppsWinTest, AnUnquotedCommandRunsTheRegisteredUninstallerNotADecoy) {
  std::string real = apps_ + "\\My App\\unins.exe";
  PlaceProbe(real);
  PlaceProbe(apps_ + "\\My.exe");  // what process creation would find first for the unquoted text
  std::wstring key = std::wstring(kNative) + L"MyApp";
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"My App");
  // The command has a blank in its path and no quotes around it, while a quoted parameter follows;
  // both have to survive the split.
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"UninstallString", Wide(real + " /S /x=\"a b\""));
  EXPECT_EQ("{\"ok\":true,\"name\":\"My App\"}", Uninstall("MyApp"));
  std::string line = RanLine(true);
  // The log line is the image path, a bar and the command line. The path arrives quoted although
  // the registration had no quotes, and the parameters are passed on unchanged.
  EXPECT_EQ(real + "|\"" + real + "\" /S /x=\"a b\"\n", line);
  // A started uninstall also leaves a history record, which carries the task and the display name.
  std::string history = ReadAll(Take(HistoryFilePath()));
  EXPECT_NE(std::string::npos, history.find("\"task\":\"uninstall\"")) << history;
  EXPECT_NE(std::string::npos, history.find("拉起卸载程序: My App")) << history;
}

TEST_F(InstalledAppsWinTest, QuotedWithoutClosingQuoteRunsWithoutParameters) {
  std::string real = apps_ + "\\Q App\\u.exe";
  PlaceProbe(real);
  std::wstring key = std::wstring(kNative) + L"Q";
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"Q");
  // Only an opening quote is written, so everything after it is taken as the path, blank included.
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"UninstallString", Wide("\"" + real));
  EXPECT_EQ("{\"ok\":true,\"name\":\"Q\"}", Uninstall("Q"));
  // The command line ends right after the closing quote: without parameters no trailing blank is
  // added.
  EXPECT_EQ(real + "|\"" + real + "\"\n", RanLine(true));
}

TEST_F(InstalledAppsWinTest, RefusalsStartNothing) {
  // A bare name is never taken from this program's folder, where the system would look first.
  PlaceProbe(TestBinaryDir() + "zp_bare_decoy.exe");
  std::wstring bare = std::wstring(kNative) + L"Bare";
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, bare, L"DisplayName", L"Bare");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, bare, L"UninstallString", L"zp_bare_decoy.exe /x");
  std::wstring missing = std::wstring(kNative) + L"Missing";
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, missing, L"DisplayName", L"Missing");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, missing, L"UninstallString", Wide(apps_ + "\\gone\\u.exe /S"));
  std::wstring component = std::wstring(kNative) + L"Comp";
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, component, L"DisplayName", L"Comp");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, component, L"UninstallString", L"C:\\x.exe");
  RegistryFixture::SetDword(HKEY_LOCAL_MACHINE, component, L"SystemComponent", 1);
  // This key gets a display name and no UninstallString, which leads to a refusal of its own
  // below.
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kNative) + L"NoCmd", L"DisplayName", L"NoCmd");

  // A bare name that is not found and a full path whose file is gone give the same reply. The
  // other refusals each have their own text, so they show which check stopped the call.
  const std::string notStarted = "{\"ok\":false,\"error\":\"无法启动卸载程序 (可能被取消或权限不足)\"}";
  EXPECT_EQ(notStarted, Uninstall("Bare"));
  EXPECT_EQ(notStarted, Uninstall("Missing"));
  // The component has a command too, so this reply shows that the SystemComponent flag is what
  // refuses it.
  EXPECT_EQ("{\"ok\":false,\"error\":\"系统组件不允许在此卸载\"}", Uninstall("Comp"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"该应用未提供卸载命令\"}", Uninstall("NoCmd"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"未找到该应用登记项\"}", Uninstall("Nobody"));
  EXPECT_EQ("{\"ok\":false,\"error\":\"缺少应用标识\"}", Uninstall(""));
  // The decoy lies beside the test binaries and not below the test's own base folder, so it is
  // removed by hand.
  DeleteFileW(Wide(TestBinaryDir() + "zp_bare_decoy.exe").c_str());
  EXPECT_EQ("", ReadAll(log_));
}

// Wine's desktop process, found by its name and by the desktop window it owns: the process a real
// shell window would belong to. 0 when there is none.
DWORD WineDesktopProcess(HWND* window) {
  *window = GetDesktopWindow();
  // Stays 0 if the window has no owner to report. The window itself has been handed out by then,
  // even when the function goes on to return 0.
  DWORD owner = 0;
  GetWindowThreadProcessId(*window, &owner);
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry = {};
  // The size has to be set first, or Process32FirstW fails.
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    // Both conditions must hold: the id ties the process to the desktop window, and the name tells
    // that it is explorer.exe and not some other owner.
    if (entry.th32ProcessID == owner && _wcsicmp(entry.szExeFile, L"explorer.exe") == 0) found = owner;
  }
  CloseHandle(snapshot);
  return found;
}

// An uninstaller that any program of the user can replace (a per-user registration's, which HKCU holds,
// or a machine-wide one's lying in the user's profile) starts for the user: under the desktop shell,
// and only when the shell's token is the user's own, in this session and not elevated; a machine-wide
// one elsewhere starts as before. Wine has no shell window and runs every process elevated, as one user:
// the stand-ins name the desktop process as the shell and give its token each answer, and the parent
// each uninstaller was started under shows the way it took.
TEST_F(InstalledAppsWinTest, AnUninstallerTheUserCanReplaceStartsOnlyUnderTheUsersOwnShell) {
  // The rows are about what an elevated program does when it starts something for the user, so the
  // test has to be elevated itself.
  ASSERT_TRUE(OsProcessElevated());
  ASSERT_EQ(nullptr, GetShellWindow()) << "Wine now has a shell window: the first row no longer shows its branch";
  HWND desktop = nullptr;
  const DWORD shell = WineDesktopProcess(&desktop);
  ASSERT_NE(0u, shell);
  const std::string parentLog = env_.Base() + "\\parent.txt";
  // The probe writes the id of its parent process to this file; that id tells a start under the
  // shell from a direct one.
  SetEnvironmentVariableW(L"ZP_PROBE_PARENT", Wide(parentLog).c_str());
  const std::string userRefused =
      "{\"ok\":false,\"error\":\"无法以当前用户的普通权限启动仅登记在当前用户下的卸载程序 "
      "(未找到以当前用户普通权限运行的桌面外壳)\"}";
  const std::string writableRefused =
      "{\"ok\":false,\"error\":\"卸载程序位于普通用户可写的文件夹中, 只能以当前用户的普通权限启动 "
      "(未找到以当前用户普通权限运行的桌面外壳)\"}";
  // kWine: no stand-in. kNoWindow: no shell window, while the desktop window's process would fit.
  enum Shell { kWine, kNoWindow, kElevated, kFits, kOtherUser, kOtherSession, kChangesHands };
  // kApps is the folder that only administrators write, and kProfile lies inside the user's own
  // profile. For a machine-wide registration this difference decides whether the shell is needed.
  enum Place { kApps, kProfile };
  // The first two outcomes run the probe and differ in its parent. The other two run nothing and
  // differ in the reason given: a per-user registration, or a folder that ordinary users can
  // write.
  enum Outcome { kUnderShell, kDirect, kUserRefused, kWritableRefused };
  struct Case {
    const char* name;
    HKEY hive;
    Place place;
    Shell shell;
    Outcome outcome;
  };
  // Each refused shell differs from the accepted kFits in one answer, so a failing row points at
  // one check. MachineElsewhere is given an elevated shell on purpose: it would be refused if the
  // shell were consulted, yet it has to start directly.
  const Case kCases[] = {
      {"AsWineIs", HKEY_CURRENT_USER, kApps, kWine, kUserRefused},
      {"NoShellWindow", HKEY_CURRENT_USER, kApps, kNoWindow, kUserRefused},
      {"ElevatedShell", HKEY_CURRENT_USER, kApps, kElevated, kUserRefused},
      {"UsersShell", HKEY_CURRENT_USER, kApps, kFits, kUnderShell},
      {"OtherUsersShell", HKEY_CURRENT_USER, kApps, kOtherUser, kUserRefused},
      {"OtherSessionShell", HKEY_CURRENT_USER, kApps, kOtherSession, kUserRefused},
      {"ShellChangedHands", HKEY_CURRENT_USER, kApps, kChangesHands, kUserRefused},
      {"MachineInProfile", HKEY_LOCAL_MACHINE, kProfile, kFits, kUnderShell},
      {"MachineInProfileElevatedShell", HKEY_LOCAL_MACHINE, kProfile, kElevated, kWritableRefused},
      {"MachineElsewhere", HKEY_LOCAL_MACHINE, kApps, kElevated, kDirect},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The case name serves as folder, key and display name, so registrations left by earlier rows
    // do not get in the way.
    std::string real = (c.place == kProfile ? env_.Profile() : apps_) + "\\" + c.name + "\\u.exe";
    PlaceProbe(real);
    std::wstring key = std::wstring(kNative) + Wide(c.name);
    RegistryFixture::SetString(c.hive, key, L"DisplayName", Wide(c.name));
    RegistryFixture::SetString(c.hive, key, L"UninstallString", Wide("\"" + real + "\""));
    // The event and both logs still hold the result of the row before; without this a refused row
    // would read an old line, and a started one would not wait.
    ResetEvent(event_);
    DeleteFileW(Wide(parentLog).c_str());
    DeleteFileW(Wide(log_).c_str());
    UserShellAnswers answers;
    answers.shellWindow = c.shell == kNoWindow ? nullptr : desktop;
    answers.shellProcess = shell;
    answers.elevated = c.shell == kElevated ? 1 : 0;
    answers.otherUser = c.shell == kOtherUser;
    answers.otherSession = c.shell == kOtherSession;
    // The later answer names this test process as the owner of the shell window, as if the window
    // had passed to another process between two queries.
    answers.laterProcess = c.shell == kChangesHands ? GetCurrentProcessId() : 0;
    if (c.shell != kWine) SetUserShellForTests(answers);
    std::string reply = Uninstall(c.name);
    UserShellQueries asked = UserShellQueriesForTests();
    ResetUserShellForTests();
    if (c.outcome == kUserRefused || c.outcome == kWritableRefused) {
      EXPECT_EQ(c.outcome == kUserRefused ? userRefused : writableRefused, reply);
      EXPECT_EQ("", ReadAll(log_));
    } else {
      EXPECT_EQ("{\"ok\":true,\"name\":\"" + std::string(c.name) + "\"}", reply);
      EXPECT_NE("", RanLine(true));
      // The leading "0" makes an empty file parse as 0, where stoul would throw. It does not
      // change a real id: "01234" is read as decimal 1234. The wait in RanLine comes first, so the
      // probe has had its turn to write.
      u32 parent = static_cast<u32>(std::stoul("0" + ReadAll(parentLog)));
      EXPECT_EQ(c.outcome == kUnderShell ? shell : GetCurrentProcessId(), parent);
    }
    // Which checks ran: the token is asked about only once the window is known to be the shell's.
    bool tokenAsked = c.shell == kElevated || c.shell == kFits || c.shell == kOtherUser || c.shell == kOtherSession;
    // A direct start does not depend on the shell, so its token is not asked about even though
    // this row has an elevated one.
    if (c.outcome == kDirect) tokenAsked = false;
    if (c.shell != kWine) {
      EXPECT_EQ(tokenAsked, asked.shellToken > 0);
    }
    if (c.shell == kChangesHands) {
      // The owner is asked twice and the two answers differ. The token was not asked about in this
      // row, so the start is given up before that step.
      EXPECT_EQ(2, asked.windowOwner);
    }
    if (c.shell == kNoWindow) {
      // Shows that the refusal came from asking for the shell window; the desktop window's process
      // would have fitted but must not be used in its place.
      EXPECT_GT(asked.shellWindow, 0);
    }
  }
  SetEnvironmentVariableW(L"ZP_PROBE_PARENT", nullptr);
}

// Three registrations can answer to "Same": the native key, the 32-bit key, and a key named "Aaa"
// whose display name is "Same". Each has its own probe, so the image path in the log tells which
// one was picked.
TEST_F(InstalledAppsWinTest, TheExactKeyAndTheGivenViewPickTheRegistration) {
  std::string native = apps_ + "\\native\\u.exe";
  std::string wow = apps_ + "\\wow\\u.exe";
  std::string byName = apps_ + "\\byname\\u.exe";
  PlaceProbe(native);
  PlaceProbe(wow);
  PlaceProbe(byName);
  // An earlier registration whose display name equals the key asked for.
  std::wstring other = std::wstring(kNative) + L"Aaa";
  // "Aaa" sorts before "Same", so a search that took the first match by key or display name would
  // stop here.
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, other, L"DisplayName", L"Same");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, other, L"UninstallString", Wide("\"" + byName + "\""));
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kNative) + L"Same", L"DisplayName", L"Same native");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kNative) + L"Same", L"UninstallString",
                             Wide("\"" + native + "\""));
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kWow) + L"Same", L"DisplayName", L"Same 32-bit");
  RegistryFixture::SetString(HKEY_LOCAL_MACHINE, std::wstring(kWow) + L"Same", L"UninstallString",
                             Wide("\"" + wow + "\""));

  // Scope 0 with view 1 selects the machine-wide 32-bit registration, although the native one has
  // the same key.
  EXPECT_EQ("{\"ok\":true,\"name\":\"Same 32-bit\"}", Uninstall("Same", 0, 1));
  // Offset 0 means that the log line starts with this path; the bar ends it, so a longer path
  // would not match.
  EXPECT_EQ(0u, RanLine(true).find(wow + "|"));
  ResetEvent(event_);
  DeleteFileW(Wide(log_).c_str());
  // With no view given the native key wins over the 32-bit one, and an exact key wins over the
  // display name of "Aaa".
  EXPECT_EQ("{\"ok\":true,\"name\":\"Same native\"}", Uninstall("Same"));
  EXPECT_EQ(0u, RanLine(true).find(native + "|"));
  ResetEvent(event_);
  DeleteFileW(Wide(log_).c_str());
  // The text differs from the key "Same" only in case, so keys are compared exactly here while
  // display names are matched regardless of case.
  EXPECT_EQ("{\"ok\":true,\"name\":\"Same\"}", Uninstall("same"));  // no such key: the display name
  EXPECT_EQ(0u, RanLine(true).find(byName + "|"));
}

TEST_F(InstalledAppsWinTest, TheListFlagsEntriesAndOrphans) {
  std::string present = apps_ + "\\present\\u.exe";
  PlaceProbe(present);
  struct Row {
    const wchar_t* key;
    std::wstring location, uninstall;
    bool component;
  } rows[] = {
      {L"A_Msi", L"", L"MsiExec.exe /X{00000000-0000-0000-0000-000000000000}", false},
      {L"B_Gone", L"", Wide("\"" + apps_ + "\\gone\\u.exe\" /S"), false},
      {L"C_Present", L"", Wide("\"" + present + "\""), false},
      {L"D_GoneDir", Wide(apps_ + "\\nowhere"), L"msiexec /x{1}", false},
      {L"E_Share", L"", L"\\\\zp-no-such-host\\share\\u.exe /S", false},
      {L"F_Component", Wide(apps_ + "\\nowhere"), L"", true},
  };
  // The key doubles as display name. Empty columns are not written at all, so the backend meets
  // absent values and not empty ones.
  for (const Row& r : rows) {
    std::wstring key = std::wstring(kNative) + r.key;
    RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"DisplayName", r.key);
    if (!r.location.empty()) RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"InstallLocation", r.location);
    if (!r.uninstall.empty()) RegistryFixture::SetString(HKEY_LOCAL_MACHINE, key, L"UninstallString", r.uninstall);
    if (r.component) RegistryFixture::SetDword(HKEY_LOCAL_MACHINE, key, L"SystemComponent", 1);
  }
  // EstimatedSize counts kilobytes: 2048 * 1024 gives the 2097152 bytes, shown as "2.0 MB", that
  // are expected below.
  RegistryFixture::SetDword(HKEY_LOCAL_MACHINE, std::wstring(kNative) + L"A_Msi", L"EstimatedSize", 2048);
  std::string list = Take(ListApps());
  // Looks at one entry only, from its key to the next closing brace, which works because entries
  // hold no nested objects. A key that is not listed makes substr throw, so a false answer cannot
  // come from an absent entry.
  auto orphan = [&](const std::string& key) {
    size_t at = list.find("\"key\":\"" + key + "\"");
    size_t end = list.find('}', at);
    return list.substr(at, end - at).find("\"orphan\":true") != std::string::npos;
  };
  EXPECT_FALSE(orphan("A_Msi"));
  EXPECT_TRUE(orphan("B_Gone"));
  EXPECT_FALSE(orphan("C_Present"));
  EXPECT_TRUE(orphan("D_GoneDir"));
  // The host does not exist, and a share is not judged, so the entry stays unflagged.
  EXPECT_FALSE(orphan("E_Share"));
  // Its folder is as absent as that of D_GoneDir; the component flag alone keeps it from being an
  // orphan.
  EXPECT_FALSE(orphan("F_Component"));
  // Offset 0 fixes the field order and also that A_Msi comes first in the list.
  EXPECT_EQ(0u, list.find("{\"apps\":[{\"key\":\"A_Msi\",\"name\":\"A_Msi\",\"publisher\":\"\",\"version\":\"\","
                          "\"date\":\"\",\"location\":\"\",\"size\":2097152,\"sizeText\":\"2.0 MB\",\"scope\":0,"
                          "\"wow64\":false,\"systemComponent\":false,\"update\":false,\"hasUninstall\":true,"
                          "\"orphan\":false},"))
      << list;
  EXPECT_NE(std::string::npos, list.find("\"key\":\"F_Component\",\"name\":\"F_Component\",\"publisher\":\"\","
                                         "\"version\":\"\",\"date\":\"\",\"location\":"));
  EXPECT_NE(std::string::npos, list.find("\"sizeText\":\"未登记\""));
  // The count of 6 includes the system component: it is listed and flagged, not dropped.
  EXPECT_NE(std::string::npos,
            list.find("],\"count\":6,\"note\":\"来源: Uninstall 注册表键。Store/MSIX 应用不在其中。"
                      "点击条目可查看目录真实占用与残留数据。\"}"));
}

TEST_F(InstalledAppsWinTest, DetailMeasuresTheFolderAndFindsLeftoversButNeverTheOwnDataFolder) {
  // The names are chosen so that each leftover is reached by a different candidate: Roaming by the
  // short name "Foo", Local by publisher and short name, and ProgramData by the full name.
  ASSERT_TRUE(CleanTestEnv::WriteFile(apps_ + "\\Foo\\foo.dat", std::string(5000, 'x')));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Roaming() + "\\Foo\\settings.ini", "abc"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Acme\\Foo\\cache.bin", std::string(100, 'c')));
  // This candidate is a plain file and not a folder. It is still listed, with a reported size of
  // 0.
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.ProgramData() + "\\Foo (64-bit)", "a file"));
  // An empty key refers to no registration, so the name, publisher and location come from the
  // arguments.
  NAppRef none = {"", -1, -1};
  // The location is passed with a trailing backslash, and the reply is expected to report it
  // without one.
  std::string reply = Take(AppDetail(&none, "", "Foo (64-bit)", "Acme", (apps_ + "\\Foo\\").c_str()));
  std::string roaming = env_.Roaming() + "\\Foo";
  std::string local = env_.Local() + "\\Acme\\Foo";
  std::string programData = env_.ProgramData() + "\\Foo (64-bit)";
  // Doubles each backslash, as the JSON reply does, so that paths can be searched for in it.
  auto esc = [](std::string s) {
    std::string o;
    for (char c : s) o += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return o;
  };
  EXPECT_EQ(0u, reply.find("{\"ok\":true,\"key\":\"\",\"name\":\"Foo (64-bit)\",\"publisher\":\"Acme\",\"version\":\"\","
                           "\"path\":\"" + esc(apps_ + "\\Foo") + "\",\"hasUninstall\":false,\"systemComponent\":false,"))
      << reply;
  EXPECT_NE(std::string::npos, reply.find("\"running\":false,\"leftovers\":[{\"path\":\"" + esc(roaming) +
                                          "\",\"what\":\"AppData\\\\Roaming 配置与数据\",\"size\":"))
      << reply;
  size_t l = reply.find(esc(local));
  size_t p = reply.find(esc(programData) + "\",\"what\":\"ProgramData 公共数据\",\"size\":0,\"sizeText\":\"0 B\"}");
  EXPECT_NE(std::string::npos, l) << reply;
  EXPECT_NE(std::string::npos, p) << reply;
  // Leftovers follow the order of the base folders, with Local before ProgramData.
  EXPECT_LT(l, p);
  EXPECT_NE(std::string::npos, reply.find("\"leftoverCount\":3,")) << reply;

  // The program's own data folder, found under its own name, is never offered as a leftover.
  ASSERT_TRUE(CleanTestEnv::MakeDirs(env_.Roaming() + "\\ZPTidyData\\data"));
  // Makes a folder that matches the app name the program's data folder, so that only the exclusion
  // can keep it off the list.
  ASSERT_TRUE(SetDataDirOverride((env_.Roaming() + "\\ZPTidyData").c_str()));
  std::string own = Take(AppDetail(&none, "", "ZPTidyData", "", ""));
  // The data folder is put back before the check, so it is restored whether or not the check
  // passes.
  SetDataDirOverride((env_.Base() + "\\data").c_str());
  EXPECT_NE(std::string::npos, own.find("\"leftovers\":[],\"leftoverCount\":0,")) << own;
}

// A per-user registration speaks for its own user: its install location and leftovers are taken only
// inside this user's profile (reached without a link), never from the folders shared by all users or
// inside another user's profile. The same names in a machine-wide registration reach the shared folders.
TEST_F(InstalledAppsWinTest, APerUserRegistrationNamesFoldersOfItsOwnUserOnly) {
  // SetUp names this users folder as the profiles directory, which makes bob's folder another
  // user's profile and not just a folder elsewhere.
  const std::string other = env_.Base() + "\\users\\bob";
  ASSERT_TRUE(CleanTestEnv::WriteFile(other + "\\Apps\\Foo\\foo.exe", "x"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(other + "\\AppData\\Local\\Foo\\secret.txt", "bob's"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.ProgramData() + "\\Foo\\shared.dat", "s"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.ProgramData() + "\\Acme\\Foo\\shared.dat", "s"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Roaming() + "\\Foo\\own.ini", "o"));
  ASSERT_TRUE(CleanTestEnv::WriteFile(env_.Local() + "\\Programs\\Foo\\foo.exe", "x"));
  // A leftover name in this user's profile that leads into the other user's.
  ASSERT_TRUE(MakeFolderLink(Wide(env_.Local() + "\\Foo"), Wide(other + "\\AppData\\Local\\Foo")));
  struct Row {
    HKEY hive;
    const char* key;
    std::string location;
    std::string path;  // reported
    int leftovers;
  };
  // All rows share the name Foo and the publisher Acme. The per-user rows find just Roaming\Foo.
  // The machine-wide row finds that one, the linked Local\Foo, ProgramData\Foo and
  // ProgramData\Acme\Foo, which makes 4.
  const Row rows[] = {
      {HKEY_CURRENT_USER, "UserForeign", other + "\\Apps\\Foo", "", 1},
      {HKEY_CURRENT_USER, "UserShared", env_.ProgramData() + "\\Foo", "", 1},
      {HKEY_CURRENT_USER, "UserOwn", env_.Local() + "\\Programs\\Foo", env_.Local() + "\\Programs\\Foo", 1},
      {HKEY_LOCAL_MACHINE, "MachineForeign", other + "\\Apps\\Foo", other + "\\Apps\\Foo", 4},
  };
  auto esc = [](std::string s) {
    std::string o;
    for (char c : s) o += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return o;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    std::wstring key = std::wstring(kNative) + Wide(r.key);
    RegistryFixture::SetString(r.hive, key, L"DisplayName", L"Foo");
    RegistryFixture::SetString(r.hive, key, L"Publisher", L"Acme");
    RegistryFixture::SetString(r.hive, key, L"InstallLocation", Wide(r.location));
    NAppRef ref = {r.key, -1, -1};
    // The arguments are empty, so name, publisher and location must come from the registration.
    std::string reply = Take(AppDetail(&ref, "", "", "", ""));
    // For a foreign or shared location the path is reported empty; the call itself still answers
    // with the leftovers.
    EXPECT_NE(std::string::npos, reply.find("\"path\":\"" + esc(r.path) + "\",")) << reply;
    EXPECT_NE(std::string::npos, reply.find("\"leftoverCount\":" + std::to_string(r.leftovers) + ",")) << reply;
    // The closing quote in the searched text makes the path end there, so a longer path that
    // begins the same does not count.
    EXPECT_NE(std::string::npos, reply.find(esc(env_.Roaming() + "\\Foo\""))) << reply;
    bool machine = r.hive == HKEY_LOCAL_MACHINE;
    EXPECT_EQ(machine, reply.find(esc(env_.ProgramData() + "\\Foo\"")) != std::string::npos) << reply;
    EXPECT_EQ(machine, reply.find(esc(env_.ProgramData() + "\\Acme\\Foo\"")) != std::string::npos) << reply;
    // Local\Foo lies in the user's own profile but is a link into bob's, so a per-user
    // registration must not offer it.
    EXPECT_EQ(machine, reply.find(esc(env_.Local() + "\\Foo\"")) != std::string::npos) << reply;
  }
  // Without a registration the arguments stand for the one the list showed, with its scope.
  std::string location = other + "\\Apps\\Foo";
  // No such key is registered, and scope 1 marks it as per-user. The location in bob's profile is
  // therefore dropped, and Roaming\Foo is the one leftover, as in the rows above.
  NAppRef gone = {"Gone", 1, 0};
  std::string reply = Take(AppDetail(&gone, "", "Foo", "Acme", location.c_str()));
  EXPECT_NE(std::string::npos, reply.find("\"path\":\"\",")) << reply;
  EXPECT_NE(std::string::npos, reply.find("\"leftoverCount\":1,")) << reply;
}

TEST_F(InstalledAppsWinTest, RunningMeansAnImageBelowTheFolderAtASeparator) {
  std::string dir = TestBinaryDir();  // ends in a separator
  // The same folder without its separator, since both spellings have to give the same answer.
  std::string folder = dir.substr(0, dir.size() - 1);
  // The running test is itself the image below the folder, so no other program has to be started.
  EXPECT_TRUE(IsAppRunning(folder.c_str()));
  EXPECT_TRUE(IsAppRunning(dir.c_str()));
  // For a folder C:\bin this asks about C:\bi: the image path starts with that text, but the next
  // character is "n" and not a separator.
  EXPECT_FALSE(IsAppRunning(folder.substr(0, folder.size() - 1).c_str()));  // a prefix of the folder's name
  EXPECT_FALSE(IsAppRunning("C:\\"));  // three bytes or fewer
}

}  // namespace
