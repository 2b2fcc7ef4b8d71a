// The exclusion list on disk, inside a self-test sandbox.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "DataFolder.h"
#include "Exclusions.h"
#include "TestText.h"

namespace {

// Binary mode keeps line endings as they are on disk, so the comparisons are exact to the byte.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own data folder. path_ is asked for after the sandbox exists, because the
// location of the list follows the current data folder.
class ExclusionsWinTest : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_ = Take(CreateSelfTestDataDir("excludes test"));
    ASSERT_FALSE(sandbox_.empty());
    path_ = Take(ExcludesFilePath());
  }
  void TearDown() override { EXPECT_TRUE(RemoveSelfTestDataDir()); }

  // Puts the file as the test wants it. A save through the list invalidates the cache, so the next query
  // reads the file as written here.
  void WriteFile(const std::string& data) {
    SaveExcludes(nullptr, 0);
    // The temporary stream closes at the end of the statement, so the data is on file before the
    // next query. Binary mode keeps the byte counts exact.
    std::ofstream(path_.c_str(), std::ios::binary | std::ios::trunc) << data;
  }
  int Count() {
    NString out[kMaxExcludes];
    int n = LoadExcludes(out, kMaxExcludes);
    for (int i = 0; i < n; ++i) StringRelease(&out[i]);
    return n;
  }

  std::string sandbox_, path_;
};

TEST_F(ExclusionsWinTest, AddRemoveAndList) {
  EXPECT_EQ(sandbox_ + "\\data\\excludes.txt", path_);
  EXPECT_EQ("{\"items\":[],\"count\":0}", Take(ListExcludes()));
  EXPECT_TRUE(AddExclude("  C:\\Data  "));
  EXPECT_TRUE(AddExclude("windows.temp.user"));
  EXPECT_TRUE(IsPathExcluded("c:/data/x"));
  EXPECT_FALSE(IsPathExcluded("C:\\Database"));
  EXPECT_TRUE(IsRuleExcluded("windows.temp.user"));
  // Already listed, regardless of ASCII case: true without a write.
  EXPECT_TRUE(AddExclude("WINDOWS.TEMP.USER"));
  EXPECT_TRUE(AddExclude("c:/data/"));
  EXPECT_EQ("C:\\Data\nwindows.temp.user\n", ReadAll(path_));
  // A line break would turn one entry into two when the file is read back, and a leading # would
  // turn it into a comment, so both are refused.
  EXPECT_FALSE(AddExclude("C:\\x\ny"));
  EXPECT_FALSE(AddExclude("#C:\\x"));
  EXPECT_FALSE(AddExclude("   "));
  EXPECT_FALSE(AddExclude(std::string(513, 'a').c_str()));
  EXPECT_TRUE(AddExclude(std::string(512, 'a').c_str()));
  EXPECT_EQ(3, Count());
  // Removal accepts another spelling of the same folder, just as adding recognised one.
  EXPECT_TRUE(RemoveExclude("c:/DATA"));
  EXPECT_FALSE(IsPathExcluded("C:\\Data\\x"));
  EXPECT_EQ(
      "{\"items\":[{\"value\":\"windows.temp.user\",\"isRule\":true},{\"value\":\"" + std::string(512, 'a') +
          "\",\"isRule\":true}],\"count\":2}",
      Take(ListExcludes()));
}

TEST_F(ExclusionsWinTest, FileAndEntryLimits) {
  std::string full;
  for (int i = 0; i < 256; ++i) full += "rule" + std::to_string(i) + "\n";
  WriteFile(full);
  EXPECT_EQ(256, Count());
  // A full list refuses a new entry, while one already listed still succeeds because it needs no
  // room.
  EXPECT_FALSE(AddExclude("one.more"));
  EXPECT_TRUE(AddExclude("rule7"));

  // The first line takes 7 bytes and the # filler, itself a comment, the other 262137, which makes
  // exactly 262144. With one byte more the whole file is ignored, not just its end, so even C:\Big
  // is gone.
  std::string exact = "C:\\Big\n" + std::string(262144 - 7, '#');
  ASSERT_EQ(262144u, exact.size());
  WriteFile(exact);
  EXPECT_EQ(1, Count());
  WriteFile(exact + "#");
  EXPECT_EQ(0, Count());
}

TEST_F(ExclusionsWinTest, RemovingRewritesWithoutComments) {
  WriteFile("# my list\n\nC:\\Keep\r\nC:\\Keep\n");
  // Removing an entry that is not listed succeeds and still rewrites the file, which loses the
  // comment, the blank line, the carriage return and the repeat.
  EXPECT_TRUE(RemoveExclude("C:\\NotListed"));
  EXPECT_EQ("C:\\Keep\n", ReadAll(path_));
  EXPECT_FALSE(RemoveExclude(" \t"));
}

TEST_F(ExclusionsWinTest, CacheFollowsTheDataFolder) {
  ASSERT_TRUE(AddExclude("C:\\InSandbox"));
  EXPECT_TRUE(IsPathExcluded("C:\\InSandbox\\x"));
  // No save happens between the two queries, so only the change of folder can make the cached
  // entry go away.
  ASSERT_TRUE(RemoveSelfTestDataDir());
  std::string other = Take(CreateSelfTestDataDir("excludes other"));
  ASSERT_FALSE(other.empty());
  EXPECT_FALSE(IsPathExcluded("C:\\InSandbox\\x"));
}

TEST_F(ExclusionsWinTest, ScanSetIsTakenOnce) {
  ASSERT_TRUE(AddExclude("C:\\Skip"));
  ASSERT_TRUE(AddExclude("windows.temp.user"));
  NExcludeSet set;
  ExcludeSetLoad(&set);
  // The data folder goes away: queries on the set must neither touch the disk nor bring it back.
  std::string data = sandbox_ + "\\data";
  // The file goes first because RemoveDirectoryA fails on a folder that is not empty.
  ASSERT_TRUE(DeleteFileA(path_.c_str()));
  ASSERT_TRUE(RemoveDirectoryA(data.c_str()));
  for (int i = 0; i < 1000; ++i) {
    std::string visited = "C:\\Skip\\f" + std::to_string(i);
    ASSERT_TRUE(ExcludeSetHasPath(&set, visited.c_str()));
    ASSERT_FALSE(ExcludeSetHasPath(&set, "C:\\Other\\f"));
  }
  EXPECT_TRUE(ExcludeSetHasRule(&set, "windows.temp.user"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(data.c_str()));
  ExcludeSetRelease(&set);
}

}  // namespace
