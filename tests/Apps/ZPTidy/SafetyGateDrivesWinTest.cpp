// test-option: serial
// Drive letters mapped onto protected folders themselves (the system folder, the Windows folder, the
// profile): every spelling through such a letter is a root form ("V:\...") whose text says nothing of
// what it is, and while the letter exists Wine names the folder through it everywhere. The gate compares
// what the folders are (volume and file index of the target and of each folder above it), so each is
// refused for what it is. Serial: while a letter is mapped onto the system folder, every other program of
// the prefix sees system paths named through it. Each mapping is taken away again, even on failure.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "AppText.h"
#include "SafetyGate.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

std::string Expand(const char* text) {
  char buffer[2048];
  DWORD n = ExpandEnvironmentStringsA(text, buffer, sizeof(buffer));
  return n > 0 && n <= sizeof(buffer) ? std::string(buffer) : std::string();
}

// A drive letter mapped onto a folder for one scope; the prefix is as it was once the scope ends, and
// the folder is named by its own drive again before the next test runs.
class MappedLetter {
 public:
  MappedLetter(char letter, const std::string& folder) : letter_(letter), folder_(folder) {
    ok_ = MapDriveLetter(letter, Wide(folder));
  }
  ~MappedLetter() {
    MapDriveLetter(letter_, std::wstring());
    WaitForFinalLetter(Wide(folder_), static_cast<wchar_t>(folder_[0]));
  }
  bool ok() const { return ok_; }

 private:
  char letter_;
  std::string folder_;
  bool ok_ = false;
};

std::string Gate(const std::string& path) {
  const char* why = "";
  return CheckCleanTarget(path.c_str(), &why) ? std::string() : std::string(why);
}

std::string Trash(const std::string& path) {
  const char* why = "";
  return CheckTrashTarget(path.c_str(), &why) ? std::string(why) : std::string();
}

struct Case {
  std::string path;
  std::string gate;   // the gate's reason, "" when allowed
  std::string trash;  // the Recycle Bin's reason, "" when allowed
};

void Expect(const Case& c) {
  EXPECT_EQ(c.gate, Gate(c.path)) << c.path;
  EXPECT_EQ(c.trash, Trash(c.path)) << c.path;
}

const std::string kRoot = kGateProtectedRoot;
const std::string kInside = kGateInsideSystem;

TEST(SafetyGateDrivesWinTest, ALetterOnTheSystemFolder) {
  const std::string system32 = Expand("%SystemRoot%") + "\\System32";
  MappedLetter v('v', system32);
  if (!v.ok()) GTEST_SKIP() << "no drive letter could be mapped";
  const std::string program = AppTranslate(kTrashProgramFolder);
  const Case kCases[] = {
      {"V:\\drivers", kInside, program},
      {"v:/drivers/etc/", kInside, program},
      {"V:\\new folder\\x", kInside, program},  // below the letter's root, existing or not
      {system32 + "\\drivers", kInside, program},
      {system32 + "x\\y", "", program},
  };
  for (const Case& c : kCases) Expect(c);
  EXPECT_EQ(std::string(kGateVolumeRootLike), Gate("V:\\"));
}

TEST(SafetyGateDrivesWinTest, ALetterOnTheWindowsFolder) {
  const std::string windows = Expand("%SystemRoot%");
  MappedLetter w('w', windows);
  if (!w.ok()) GTEST_SKIP() << "no drive letter could be mapped";
  const std::string program = AppTranslate(kTrashProgramFolder);
  CreateDirectoryW(Wide(windows + "\\Temp").c_str(), nullptr);
  const Case kCases[] = {
      {"W:\\System32", kInside, program},
      {"W:\\System32\\drivers\\x", kInside, program},
      {"W:\\winsxs\\a", kInside, program},
      {"W:\\Temp", "", program},  // the Windows folder's Temp may be cleaned, never recycled
      {"W:\\Temp\\x", "", program},
  };
  for (const Case& c : kCases) Expect(c);
}

TEST(SafetyGateDrivesWinTest, ALetterOnTheProfile) {
  const std::string profile = Expand("%USERPROFILE%");
  ASSERT_GT(profile.size(), 3u);
  MappedLetter u('u', profile);
  if (!u.ok()) GTEST_SKIP() << "no drive letter could be mapped";
  const std::string top = AppTranslate(kTrashUserTopFolder);
  CreateDirectoryW(Wide(profile + "\\AppData").c_str(), nullptr);
  CreateDirectoryW(Wide(profile + "\\AppData\\Local").c_str(), nullptr);
  const std::string local = Expand("%LOCALAPPDATA%");
  const Case kCases[] = {
      // The local application-data folder itself is a protected root; what it holds is not.
      {"U:" + local.substr(profile.size()), kRoot, top},
      {"U:" + local.substr(profile.size()) + "\\Temp\\x", "", ""},
      {"U:\\AppData", "", top},
  };
  for (const Case& c : kCases) Expect(c);
}

}  // namespace
