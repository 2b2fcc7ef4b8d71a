#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "SelfTestSandbox.h"
#include "TestLinks.h"
#include "TestText.h"

namespace {

bool Exists(const std::string& path) { return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

void Touch(const std::string& path) {
  HANDLE h = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << path;
  CloseHandle(h);
}

TEST(DataFolderWinTest, SandboxReplacesTheDataFolderAndGoesAway) {
  std::string sandbox = Take(CreateSelfTestDataDir("my app/1"));
  ASSERT_FALSE(sandbox.empty());
  std::string temp = Take(TempDir());
  std::string prefix = temp + "my_app_1_selftest_" + std::to_string(GetCurrentProcessId()) + "_";
  EXPECT_EQ(prefix, sandbox.substr(0, prefix.size()));
  EXPECT_EQ(sandbox, Take(CreateSelfTestDataDir("other")));  // one sandbox at a time
  EXPECT_EQ(sandbox, Take(DataDir()));
  EXPECT_EQ(sandbox, Take(LocalAppDataDir()));  // the application-data folders follow it
  EXPECT_EQ(sandbox + "\\data\\excludes.txt", Take(DataFilePath("excludes.txt")));
  EXPECT_TRUE(Exists(sandbox + "\\data"));
  Touch(sandbox + "\\data\\f.txt");
  EXPECT_TRUE(RemoveSelfTestDataDir());
  EXPECT_FALSE(Exists(sandbox));
  EXPECT_EQ("", Take(SelfTestDataDir()));
  EXPECT_TRUE(RemoveSelfTestDataDir());
}

TEST(DataFolderWinTest, PerUserFolderUnderLocalAppData) {
  std::string base = Take(TempDir()) + "zp_local_" + std::to_string(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(Wide(base).c_str(), nullptr));
  ASSERT_TRUE(SetDataDirOverride(base.c_str()));
  std::string dir = Take(DataDir());
  SetDataDirOverride(nullptr);
  EXPECT_EQ(base + "\\Zephra", dir);
  EXPECT_TRUE(Exists(dir));
  EXPECT_TRUE(RemoveTree(base.c_str()));
}

TEST(DataFolderWinTest, RemoveTreeNeverFollowsLinks) {
  std::string root = Take(TempDir()) + "zp_tree_" + std::to_string(GetCurrentProcessId());
  std::string outside = root + "_outside";
  ASSERT_TRUE(CreateDirectoryW(Wide(root).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(outside).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(Wide(root + "\\sub").c_str(), nullptr));
  Touch(root + "\\sub\\a.txt");
  Touch(root + "\\b.txt");
  Touch(outside + "\\keep.txt");
  bool linked = MakeFolderLink(Wide(root + "\\sub\\link"), Wide(outside));
  bool rootLinked = MakeFolderLink(Wide(root + "_link"), Wide(outside));
  if (!linked || !rootLinked) {
    RemoveTreeNoFollow(Wide(root));
    RemoveTreeNoFollow(Wide(outside));
    GTEST_SKIP() << "no folder links on this system";
  }

  // Where the system cannot unlink (Wine cannot remove a Unix link) the tree stays; either way nothing
  // behind a link is touched.
  bool removed = RemoveTree(root.c_str());
  EXPECT_EQ(removed, !Exists(root));
  EXPECT_FALSE(Exists(root + "\\b.txt"));
  EXPECT_FALSE(Exists(root + "\\sub\\a.txt"));
  EXPECT_TRUE(Exists(outside + "\\keep.txt"));
  // A folder that is itself a link is only unlinked.
  RemoveTree((root + "_link").c_str());
  EXPECT_TRUE(Exists(outside + "\\keep.txt"));
  RemoveTreeNoFollow(Wide(root + "_link"));
  RemoveTreeNoFollow(Wide(root));
  RemoveTreeNoFollow(Wide(outside));
}

}  // namespace
