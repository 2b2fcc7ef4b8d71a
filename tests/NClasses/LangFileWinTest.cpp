#include <gtest/gtest.h>

#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "NClasses/NAppFolders.h"
#include "NClasses/NLangFile.h"
#include "TempTree.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

// Points the application-data folder at a fresh temporary folder (given without a trailing separator)
// and removes everything below it afterwards.
class LangFileWinTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = Take(TempDir()) + "nimbus_lang_" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(root_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(SetDataDirOverride(root_.c_str()));
    dir_ = root_ + "/ZPTidy";
    file_ = dir_ + "/lang.txt";
  }
  void TearDown() override {
    SetDataDirOverride(nullptr);
    DeleteFileA(file_.c_str());
    DeleteFileA((file_ + ".tmp").c_str());
    RemoveDirectoryA((file_ + ".tmp").c_str());
    RemoveDirectoryA(dir_.c_str());
    RemoveDirectoryA(root_.c_str());
  }
  void WriteRaw(const std::string& bytes) {
    CreateDirectoryA(dir_.c_str(), nullptr);
    FILE* f = fopen(file_.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string ReadRaw() {
    FILE* f = fopen(file_.c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buffer[64];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) out.append(buffer, n);
    fclose(f);
    return out;
  }
  bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

  std::string root_, dir_, file_;
};

TEST_F(LangFileWinTest, SaveThenLoad) {
  EXPECT_EQ("auto", Take(LoadLanguageSetting("ZPTidy")));  // no file yet
  for (const char* value : {"en", "zh", "auto"}) {
    SaveLanguageSetting("ZPTidy", value);
    EXPECT_EQ(value, ReadRaw());  // no line end
    EXPECT_EQ(value, Take(LoadLanguageSetting("ZPTidy")));
    EXPECT_FALSE(Exists(file_ + ".tmp"));
  }
  EXPECT_EQ("auto", Take(LoadLanguageSetting("")));
  EXPECT_EQ("auto", Take(LoadLanguageSetting(nullptr)));
}

TEST_F(LangFileWinTest, LoadChecksSizeAndToken) {
  struct Case {
    std::string bytes;
    const char* want;
  };
  const Case kCases[] = {
      {" en\r\n", "en"},
      {"EN", "auto"},
      {"", "auto"},
      {"en" + std::string(14, ' '), "en"},
      {"en" + std::string(15, ' '), "auto"},  // 17 bytes: too large to be a setting
  };
  for (const Case& c : kCases) {
    WriteRaw(c.bytes);
    EXPECT_EQ(c.want, Take(LoadLanguageSetting("ZPTidy"))) << c.bytes.size();
  }
}

// Any program of the user can write the settings folder: a link there, in the file's place or in the
// program's folder's place, is neither read nor written through, and what it points at keeps its bytes.
TEST_F(LangFileWinTest, ALinkInTheFilesOrTheFoldersPlaceIsNeitherReadNorWritten) {
  TempTree outside;
  ASSERT_TRUE(outside.ok());
  ASSERT_TRUE(outside.WriteFile("victim.txt", "zh"));
  ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr));
  std::string unixFile = UnixPathOf(Wide(file_)), unixTarget = UnixPathOf(Wide(outside.Path("victim.txt")));
  if (unixFile.empty() || !RunUnixCommand("ln -s '" + unixTarget + "' '" + unixFile + "'", 30)) {
    GTEST_SKIP() << "no host links on this system";
  }
  EXPECT_EQ("auto", Take(LoadLanguageSetting("ZPTidy")));  // the linked file's "zh" is not read
  SaveLanguageSetting("ZPTidy", "en");
  std::string kept;
  EXPECT_TRUE(outside.ReadFile("victim.txt", &kept));
  EXPECT_EQ("zh", kept);
  RunUnixCommand("rm -f '" + unixFile + "'", 30);

  // The program's folder itself a link to the outside folder: nothing is created there.
  ASSERT_TRUE(RemoveDirectoryA(dir_.c_str()));
  ASSERT_TRUE(RunUnixCommand("ln -s '" + UnixPathOf(Wide(outside.Root())) + "' '" + UnixPathOf(Wide(dir_)) + "'", 30));
  SaveLanguageSetting("ZPTidy", "en");
  EXPECT_EQ("auto", Take(LoadLanguageSetting("ZPTidy")));
  EXPECT_EQ(std::vector<std::string>({"victim.txt"}), outside.Names(""));
  RunUnixCommand("rm -f '" + UnixPathOf(Wide(dir_)) + "'", 30);
}

}  // namespace
