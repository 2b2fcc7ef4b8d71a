// The gate's text rules, with a fixed, made-up environment so that they read the same everywhere.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "GatePath.h"
#include "SafetyGate.h"
#include "SelfTestSandbox.h"
#include "SystemFolders.h"
#include "TestText.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// A null value removes the variable on both platforms. An existing value is overwritten, so the
// machine's own folders do not leak into the cases.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// The environment belongs to the process and is set once for the suite, so a test that changed it
// would change the later ones too. The sandbox path is set by single tests and dropped after each.
class SafetyGateTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetEnv("SystemRoot", "C:\\Windows");
    SetEnv("windir", "C:\\Windows");
    SetEnv("ProgramFiles", "C:\\Program Files");
    SetEnv("ProgramFiles(x86)", "C:\\Program Files (x86)");
    SetEnv("ProgramData", "C:\\ProgramData");
    SetEnv("USERPROFILE", "C:\\Users\\me");
    SetEnv("LOCALAPPDATA", "C:\\Users\\me\\AppData\\Local");
    SetEnv("APPDATA", "C:\\Users\\me\\AppData\\Roaming");
    SetEnv("SystemDrive", "C:");
    SetEnv("ZPT_UNDEFINED_VARIABLE", nullptr);
  }
  // Runs even when an ASSERT ended the test early, so a sandbox left set cannot exempt paths in
  // the next test.
  void TearDown() override { SetSelfTestDataDirPath(nullptr); }
};

// What the gate says: "" when the path may be cleaned, else the reason.
std::string Gate(const char* path) {
  // A refusal that gives no reason returns "unset", which matches neither an expected reason nor
  // the "" of an allowed path.
  const char* why = "unset";
  if (CheckCleanTarget(path, &why)) return "";
  return why;
}

// The sense is the reverse of the gate's: CheckTrashTarget returns true when the path is refused.
// The result still reads like Gate's, "" for allowed.
std::string Trash(const char* path) {
  const char* why = "unset";
  if (!CheckTrashTarget(path, &why)) return "";
  return why;
}

// Canonical text loses device prefixes, doubled separators, stream suffixes and the dots and
// spaces at the end of a name, but keeps its letter case. A ".." stops at the root: in
// C:\a\b\..\..\..\c the first two remove b and a, the third has nothing left to remove, and C:\c
// remains. On a network path the share is the floor in the same way.
TEST_F(SafetyGateTest, CanonicalFormFollowsTheSystemsReading) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"C:\\Windows\\System32.", "C:\\Windows\\System32"},
      {"c:/windows//system32/", "c:\\windows\\system32"},
      {"\\\\?\\C:\\Windows\\.\\System32 . ", "C:\\Windows\\System32"},
      {"\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x"},
      {"\\\\srv\\share\\..\\..\\x", "\\\\srv\\share\\x"},
      {"C:\\a\\b\\..\\..\\..\\c", "C:\\c"},
      {"C:\\Windows\\System32::$INDEX_ALLOCATION", "C:\\Windows\\System32"},
      {"C:", "C:\\"},
      {"\\\\.\\C:\\", "C:\\"},
      {"relative\\.\\dir\\", "relative\\dir"},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(GateCanonicalPath(c.in))) << c.in;
}

// The reason matters as much as the refusal, because it shows which check answered first:
// C:\Windows\Temp\..\System32 is refused for its dots, not for where it leads, and D:\data..old\x
// shows that two dots inside a name are enough. A protected root covers the folder itself, so
// C:\Windows\Temp passes, while System32 covers what lies below it as well. Names are compared
// whole: System32x is another folder.
TEST_F(SafetyGateTest, CleanTargetReasons) {
  struct Case {
    const char* path;
    const char* reason;  // "" = allowed
  };
  static const Case kCases[] = {
      {"", kGateEmptyPath},
      {"%TEMP%\\x", kGateUnexpanded},
      {"%ZPT_UNDEFINED_VARIABLE%\\x", kGateUnexpanded},
      {"D:\\data..old\\x", kGateDotDot},
      {"C:\\Windows\\Temp\\..\\System32", kGateDotDot},
      {"C:", kGateVolumeRootLike},
      {"C:\\", kGateVolumeRootLike},
      {"C:/", kGateVolumeRootLike},
      {"C:\\\\\\", kGateVolumeRootLike},
      {"C:\\.", kGateVolumeRootLike},
      {"C:\\Windows", kGateProtectedRoot},
      {"c:/windows/", kGateProtectedRoot},
      {"C:\\Windows.", kGateProtectedRoot},
      {"C:\\Users\\me", kGateProtectedRoot},
      {"C:\\Users\\me\\AppData\\Local\\", kGateProtectedRoot},
      {"C:\\Program Files (x86)", kGateProtectedRoot},
      {"C:\\ProgramData", kGateProtectedRoot},
      {"C:\\Windows\\System32", kGateInsideSystem},
      {"C:\\Windows\\System32\\drivers\\etc", kGateInsideSystem},
      {"C:\\WINDOWS\\sYsTeM32", kGateInsideSystem},
      {"C:/Windows/System32", kGateInsideSystem},
      {"C:\\Windows\\System32.", kGateInsideSystem},
      {"C:\\Windows\\System32 ", kGateInsideSystem},
      {"C:\\Windows\\\\System32", kGateInsideSystem},
      {"C:\\Windows\\.\\System32", kGateInsideSystem},
      {"C:\\Windows\\System32::$INDEX_ALLOCATION", kGateInsideSystem},
      {"C:\\Windows\\WinSxS\\x", kGateInsideSystem},
      {"C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup", kGateInsideSystem},
      {"\\\\server\\share\\dir", kGateNotDrivePath},
      {"relative\\dir", kGateNotDrivePath},
      // The text as written decides the reason first: a device prefix, or a drive letter without its
      // root, is no plain drive path, whatever it stands for.
      {"\\\\?\\C:\\Windows\\Temp", kGateNotDrivePath},
      {"\\\\?\\C:\\Windows\\System32", kGateNotDrivePath},
      {"\\\\?\\C:\\Windows", kGateNotDrivePath},
      {"\\\\?\\C:\\", kGateNotDrivePath},
      {"\\\\?\\C:", kGateNotDrivePath},
      {"C:foo", kGateNotDrivePath},
      {"C: \\x", kGateNotDrivePath},
      {"C:\\Windows\\Temp", ""},
      {"C:\\Windows\\System32x", ""},
      {"C:\\Users\\me\\AppData\\Local\\Temp", ""},
      {"D:\\Build\\out", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.reason, Gate(c.path)) << c.path;
  // A null path is refused, and the null reason pointer shows that a caller may leave the reason
  // out.
  EXPECT_FALSE(CheckCleanTarget(nullptr, nullptr));
}

TEST_F(SafetyGateTest, ProtectedPathStage) {
  struct Case {
    const char* path;
    const char* reason;
  };
  static const Case kCases[] = {
      {"C:\\", kGateVolumeRoot},       {"9:/", kGateVolumeRoot},
      {"C:", kGateNotDrivePath},       {"1:\\x", kGateNotDrivePath},
      {"C:\\Program Files\\", kGateSystemUserRoot}, {"c:/users/ME", kGateSystemUserRoot},
      {"C:\\Windows\\SysWOW64\\x", kGateInsideSystem}, {"C:\\Program Files\\App", ""},
  };
  for (const Case& c : kCases) {
    const char* why = "";
    bool allowed = CheckProtectedPath(c.path, &why);
    // Wrapped in std::string so that the texts are compared, not the addresses of two char
    // pointers.
    EXPECT_EQ(c.reason, std::string(allowed ? "" : why)) << c.path;
  }
}

// Two kinds of rule meet here. A user's top folder is refused itself while its contents may go, so
// Downloads is kept and Downloads\setup.exe is not. A program or system folder is refused with its
// whole subtree, which makes C:\Windows\Temp\x stricter here than the clean gate is with
// C:\Windows\Temp. Both match whole names: MicrosoftEdgeOld is not Microsoft.
TEST_F(SafetyGateTest, RecycleBinRules) {
  struct Case {
    const char* path;
    const char* reason;
  };
  static const Case kCases[] = {
      {"C:\\Users\\me\\Downloads", kTrashUserTopFolder},
      {"c:/users/me/downloads", kTrashUserTopFolder},
      {"C:\\Users\\me\\Downloads.", kTrashUserTopFolder},
      {"C:\\Users\\me\\Downloads\\setup.exe", ""},
      {"C:\\Users\\me\\Desktop", kTrashUserTopFolder},
      {"C:\\Users\\me\\AppData\\Local", kTrashUserTopFolder},
      {"C:\\Users\\me\\AppData\\Local\\OldApp", ""},
      {"C:\\ProgramData", kTrashUserTopFolder},
      {"C:\\ProgramData\\OldApp", ""},
      {"C:\\Program Files\\App\\x.dll", kTrashProgramFolder},
      {"C:\\Program Files", kTrashProgramFolder},
      {"C:\\Program Files.\\App", kTrashProgramFolder},
      {"C:\\Windows\\Temp\\x", kTrashProgramFolder},
      {"C:\\Program Filesx\\App", ""},
      // The profiles folder, AppData itself and the system's data under ProgramData\Microsoft.
      {"C:\\Users", kTrashUserTopFolder},
      {"C:\\Users\\", kTrashUserTopFolder},
      {"C:\\Users\\me\\AppData", kTrashUserTopFolder},
      {"C:\\ProgramData\\Microsoft", kTrashProgramFolder},
      {"C:\\ProgramData\\Microsoft\\Crypto\\RSA\\MachineKeys", kTrashProgramFolder},
      {"C:\\ProgramData\\MicrosoftEdgeOld", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.reason, Trash(c.path)) << c.path;
}

// A text the system would cut down to another path is refused before anything asks the system about
// it, the sandbox's own long-name lookup included.
TEST_F(SafetyGateTest, RecycleBinRefusesAnOverlongPathFirst) {
  // The long paths below lie inside this sandbox, so being in it must not spare them the length
  // check.
  ASSERT_TRUE(SetSelfTestDataDirPath("C:\\Users\\me\\zp_selftest_1"));
  const std::string base = "C:\\Users\\me\\zp_selftest_1\\";
  EXPECT_EQ(kGatePathTooLong, Trash((base + std::string(40000, 'a')).c_str()));
  // The boundary from both sides: base is 26 characters, so 32741 more make 32767 and are refused,
  // while 32740 more make 32766 and pass.
  EXPECT_EQ(kGatePathTooLong, Trash((base + std::string(32767 - base.size(), 'a')).c_str()));
  EXPECT_EQ("", Trash((base + std::string(32766 - base.size(), 'a')).c_str()));
  // A lone 0xC3 starts a two-byte UTF-8 sequence that never ends, so the text is not valid UTF-8
  // and is refused although its beginning is a good sandbox path.
  EXPECT_EQ(kGateNotDrivePath, Trash((base + "\xC3").c_str()));
}

// The sandbox is set with a trailing backslash and still matches the folder written without one.
// It is matched by whole name, so zp_selftest_10 gets no exemption from sharing the first
// characters.
TEST_F(SafetyGateTest, SandboxPassesRecycleBinRules) {
  ASSERT_TRUE(SetSelfTestDataDirPath("C:\\Program Files\\zp_selftest_1\\"));
  EXPECT_EQ("", Trash("C:\\Program Files\\zp_selftest_1\\data\\x"));
  EXPECT_EQ("", Trash("C:\\Program Files\\zp_selftest_1"));
  EXPECT_EQ(kTrashProgramFolder, Trash("C:\\Program Files\\zp_selftest_10"));
  // The same path is refused once the sandbox is gone: the exemption follows the current setting
  // and is not remembered.
  SetSelfTestDataDirPath(nullptr);
  EXPECT_EQ(kTrashProgramFolder, Trash("C:\\Program Files\\zp_selftest_1\\data\\x"));
}

// Which profile-list entries stand for another user: every account but this one (and the copy the
// system keeps of its entry) and the system's service accounts, whose profiles hold caches a rule cleans.
TEST_F(SafetyGateTest, ProfileListEntriesOfOtherUsers) {
  const char* own = "S-1-5-21-1-2-3-1000";
  struct Case {
    const char* key;
    const char* own;
    bool other;
  };
  // The key ending in 10001 begins with the whole of own, so a plain prefix comparison would take
  // it for this user; the .bak key has to be told apart from it. With own empty, no account can be
  // recognised as this user's, so even the 1000 key counts as another's. An empty key stands for
  // nobody.
  const Case kCases[] = {
      {"S-1-5-21-1-2-3-1001", own, true},     {"S-1-5-21-1-2-3-10001", own, true},
      {"S-1-12-1-5-6-7-8", own, true},        {"S-1-5-21-1-2-3-1000", own, false},
      {"S-1-5-21-1-2-3-1000.bak", own, false}, {"S-1-5-18", own, false},
      {"S-1-5-19", own, false},               {"S-1-5-20", own, false},
      {"S-1-5-21-1-2-3-1000", "", true},      {"", own, false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.other, IsOtherUsersProfileKey(c.key, c.own)) << c.key << " / " << c.own;
}

}  // namespace
