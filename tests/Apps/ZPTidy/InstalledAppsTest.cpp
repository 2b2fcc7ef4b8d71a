// The portable rules of the installed-applications backends, fed with synthetic file systems.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CommandExePath.h"
#include "InstalledApps.h"
#include "MissingPath.h"
#include "TestText.h"
#include "UninstallEntries.h"

namespace {

// A release type counts when it contains "Update" or "Hotfix" in that exact case: "xUpdatex"
// passes, "update" and "HOTFIX" do not. A non-empty parent is enough by itself, and null is
// accepted for both arguments.
TEST(InstalledAppsTest, UpdateRegistrations) {
  struct Case {
    const char* releaseType;
    const char* parent;
    bool update;
  } cases[] = {
      {"Security Update", "", true}, {"Hotfix", nullptr, true}, {"xUpdatex", "", true},
      {"update", "", false},         {"HOTFIX", "", false},     {"", "Parent", true},
      {nullptr, nullptr, false},     {"Product", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.update, IsUpdateRegistration(c.releaseType, c.parent)) << (c.releaseType ? c.releaseType : "null");
}

TEST(InstalledAppsTest, GenericNamesAndShortNames) {
  // These cover the separate grounds for refusal: too short a name, a well-known shared folder in
  // whatever case, and a separator, colon or ".." that would lead a joined path elsewhere.
  for (const char* generic : {"ab", "", "MICROSOFT", "common files", "Start Menu", "a/b", "a\\b", "C:x", "x..y"})
    EXPECT_TRUE(IsGenericFolderName(generic)) << generic;
  // "Microsoft Teams" passes although "MICROSOFT" is refused, so the known names are compared
  // whole and not as prefixes.
  for (const char* own : {"Foo", "Microsoft Teams", "Tempo"}) EXPECT_FALSE(IsGenericFolderName(own)) << own;
  EXPECT_EQ("Foo Editor", Take(ShortAppName("Foo Editor (x64)")));
  EXPECT_EQ("Foo", Take(ShortAppName("Foo [beta]")));
  // A name that is nothing but a bracketed part shortens to an empty one, so callers must be ready
  // for that.
  EXPECT_EQ("", Take(ShortAppName("(x)")));
}

TEST(InstalledAppsTest, LeftoverCandidatesInOrder) {
  NString out[3] = {};
  // The order is full name, short name, then publisher and short name. The array needs room for
  // these three.
  ASSERT_EQ(3, LeftoverCandidates("R:\\Roaming", "Foo (64-bit)", "Foo", "Acme", out));
  EXPECT_EQ("R:\\Roaming\\Foo (64-bit)", Take(out[0]));
  EXPECT_EQ("R:\\Roaming\\Foo", Take(out[1]));
  EXPECT_EQ("R:\\Roaming\\Acme\\Foo", Take(out[2]));
  // A generic name yields nothing from the name; a generic publisher nothing from the publisher.
  ASSERT_EQ(0, LeftoverCandidates("R:\\Roaming", "Microsoft", "Microsoft", "Microsoft", out));
  // The name and the short name are both "Tool", and the repeated path is given once.
  ASSERT_EQ(1, LeftoverCandidates("R:\\Roaming", "Tool", "Tool", "ab", out));
  EXPECT_EQ("R:\\Roaming\\Tool", Take(out[0]));
}

// A synthetic machine: C: and D: fixed, E: a CD drive, N: a network drive; files listed by full path.
struct FakeDisk {
  // The lookup compares exact text, so a path with forward slashes or another case is found only
  // if the code under test rewrote it first.
  std::set<std::string> files;
  // FakeIsFile and FakeState note each path here before they answer, which lets a test prove that
  // a path was not touched.
  std::vector<std::string> probed;
};

bool FakeIsFile(const char* path, void* user) {
  auto* d = static_cast<FakeDisk*>(user);
  d->probed.push_back(path);
  return d->files.count(path) > 0;
}
// The launch probe passes its user pointer first and the command parser passes it last; this swaps
// the order so both share one lookup.
bool FakeLaunchIsFile(void* user, const char* path) { return FakeIsFile(path, user); }
// Only names listed under system32 resolve; others give a null string. The lookup is not noted in
// probed.
NString FakeSystemFile(void* user, const char* name) {
  std::string path = std::string("C:\\Windows\\system32\\") + name;
  return static_cast<FakeDisk*>(user)->files.count(path) ? StringFromCStr(path.c_str()) : StringNull();
}
// The lower-case c lets the "c:\gone" row pass whether or not the caller changes the case of the
// letter first.
bool FakeFixed(void*, char letter) { return letter == 'C' || letter == 'D' || letter == 'c'; }
i32 FakeState(void* user, const char* path) {
  auto* d = static_cast<FakeDisk*>(user);
  d->probed.push_back(path);
  return d->files.count(path) ? kPathPresent : kPathNotFound;
}

TEST(InstalledAppsTest, ExecutableOfACommandLine) {
  FakeDisk disk;
  // "C:\Other" is listed as a file so that a command can stop at it. For the My App row the
  // prefixes "C:\Program" and "C:\Program Files\My" do not exist, and the one ending in app.exe
  // does.
  disk.files = {"C:\\Program Files\\My App\\app.exe", "C:\\Other"};
  struct Case {
    const char* command;
    const char* exe;
  } cases[] = {
      {"\"C:\\Program Files\\X\\x.exe\" /S", "C:\\Program Files\\X\\x.exe"},
      {"  \t\"C:\\a b\\x.exe", "C:\\a b\\x.exe"},
      {"\"", ""},
      {"C:\\Program Files\\My App\\app.exe --run now", "C:\\Program Files\\My App\\app.exe"},
      {"C:\\Other x\\o.exe -x", "C:\\Other"},  // the first existing prefix wins
      {"C:\\Nowhere\\n.exe -x", "C:\\Nowhere\\n.exe"},
      {"C:\\Tab\there.exe", "C:\\Tab\there.exe"},
      {"", ""},
  };
  // When no prefix exists, the text before the blank is returned, as for "C:\Nowhere\n.exe". The
  // tab inside "C:\Tab\there.exe" does not end the path; only leading tabs are skipped.
  for (const Case& c : cases) EXPECT_EQ(c.exe, Take(ExePathOfCommand(c.command, FakeIsFile, &disk))) << c.command;
  // Cleared so that the check below sees just the probes made for the share.
  disk.probed.clear();
  EXPECT_EQ("\\\\host\\share\\u.exe", Take(ExePathOfCommand("\\\\host\\share\\u.exe /S /Q", FakeIsFile, &disk)));
  EXPECT_TRUE(disk.probed.empty()) << "a share was probed: " << disk.probed[0];
}

TEST(InstalledAppsTest, MissingOnlyOnFixedDrives) {
  FakeDisk disk;
  disk.files = {"C:\\present\\a.exe"};
  NPathProbe probe = {&disk, FakeFixed, FakeState};
  struct Case {
    const char* path;
    bool missing;
  } cases[] = {
      {"C:\\gone\\a.exe", true},   {"C:/gone/a.exe", true},       {"C:\\present\\a.exe", false},
      {"C:/present/a.exe", false}, {"E:\\gone.exe", false},       {"N:\\gone.exe", false},
      {"\\\\host\\s\\x", false},   {"C:\\", false},               {"C:x\\y", false},
      {"gone.exe", false},         {"c:\\gone", true},
  };
  // "C:/present/a.exe" is found only because the path reaches FakeState with backslashes. Roots,
  // shares, relative paths and drives that are not fixed are not reported missing, since nothing
  // certain can be said of them.
  for (const Case& c : cases) EXPECT_EQ(c.missing, IsMissingOnFixedDriveWith(c.path, &probe)) << c.path;
}

TEST(InstalledAppsTest, UninstallCommandsResolveToExistingFilesOnly) {
  FakeDisk disk;
  // "C:\Program Files\My.exe" is the file that splitting the unquoted My App command at its second
  // blank could hit; the expected result is still the full unins.exe path.
  disk.files = {"C:\\Program Files\\My App\\unins.exe", "C:\\Program Files\\My.exe",
                "C:\\Windows\\system32\\msiexec.exe", "C:\\Apps\\u.exe"};
  NLaunchProbe probe = {&disk, FakeLaunchIsFile, FakeSystemFile};
  struct Case {
    const char* command;
    bool ok;
    const char* exe;
    const char* params;
  } cases[] = {
      {"C:\\Program Files\\My App\\unins.exe /S", true, "C:\\Program Files\\My App\\unins.exe", "/S"},
      {"\"C:\\Program Files\\My App\\unins.exe\"   /x y", true, "C:\\Program Files\\My App\\unins.exe", "/x y"},
      {"\"C:\\Apps\\u.exe", true, "C:\\Apps\\u.exe", ""},
      {"msiexec.exe /X{1}", true, "C:\\Windows\\system32\\msiexec.exe", "/X{1}"},
      {"\"msiexec.exe\" /X{1}", true, "C:\\Windows\\system32\\msiexec.exe", "/X{1}"},
      {"decoy.exe /x", false, "", ""},             // a bare name outside the system folders
      {"sub\\u.exe /x", false, "", ""},            // relative: would resolve against the current folder
      {"C:\\Program Files\\Gone\\g.exe", false, "", ""},
      {"\"C:\\Apps\\missing.exe\" /S", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    // Both outputs start null, and a refused command must leave both reading as empty.
    NString exe = StringNull();
    NString params = StringNull();
    EXPECT_EQ(c.ok, ResolveUninstallCommand(c.command, &probe, &exe, &params)) << c.command;
    EXPECT_EQ(c.exe, Take(exe)) << c.command;
    EXPECT_EQ(c.params, Take(params)) << c.command;
  }
}

// Both callbacks get one user pointer, so it has to reach the file list and the path probe. The
// probe points back into disk, so a copy of this struct would still refer to the first one's
// files.
struct OrphanDisk {
  FakeDisk disk;
  NPathProbe path;
};
bool OrphanMissing(void* user, const char* path) {
  auto* o = static_cast<OrphanDisk*>(user);
  return IsMissingOnFixedDriveWith(path, &o->path);
}
NString OrphanExe(void* user, const char* command) {
  return ExePathOfCommand(command, FakeIsFile, &static_cast<OrphanDisk*>(user)->disk);
}

TEST(InstalledAppsTest, OrphanRegistrations) {
  OrphanDisk o;
  o.disk.files = {"C:\\Present", "C:\\Present\\u.exe"};
  o.path = {&o.disk, FakeFixed, FakeState};
  NAppProbe probe = {&o, OrphanMissing, OrphanExe};
  struct Case {
    const char* location;
    const char* uninstall;
    bool component;
    bool orphan;
  } cases[] = {
      {"", "MsiExec.exe /X{1}", false, false},       {"", "\"C:\\Gone\\u.exe\" /S", false, true},
      {"", "\"E:\\Gone\\u.exe\" /S", false, false},  {"C:\\Gone", "msiexec /x", false, true},
      {"C:\\Gone", "", true, false},                 {"C:\\Present", "\"C:\\Present\\u.exe\"", false, false},
      {"", "abc", false, false},                     {"", "", false, false},
  };
  for (const Case& c : cases) {
    // The entry is initialised before its strings are set and released in each round, because it
    // holds the strings made here.
    NUninstallEntry e;
    UninstallEntryInit(&e);
    e.installLocation = StringFromCStr(c.location);
    e.uninstallString = StringFromCStr(c.uninstall);
    e.systemComponent = c.component;
    // A missing location or a missing uninstaller is enough to make an orphan. System components
    // are exempt, and "MsiExec.exe" or "abc" has no drive that could be checked.
    EXPECT_EQ(c.orphan, IsOrphanRegistration(&e, &probe)) << c.location << " | " << c.uninstall;
    UninstallEntryRelease(&e);
  }
}

}  // namespace
