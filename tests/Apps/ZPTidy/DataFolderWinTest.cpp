#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataFolder.h"
#include "Exclusions.h"
#include "FolderRefusal.h"
#include "NClasses/NAppFolders.h"
#include "RunHistory.h"
#include "SelfTestSandbox.h"
#include "TempTree.h"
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
  EXPECT_EQ(sandbox + "\\data\\excludes.txt", Take(DataFilePath(kExcludesFileName)));
  NHeldFolder root;
  HeldFolderInit(&root);
  ASSERT_EQ(0u, DataFolderOpen(&root));
  EXPECT_EQ(sandbox, Take(StringCopy(&root.path)));
  EXPECT_EQ(0u, HeldFolderReplaceFile(&root, "data\\f.txt", "f", 1));
  HeldFolderRelease(&root);
  EXPECT_TRUE(Exists(sandbox + "\\data\\f.txt"));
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
  NHeldFolder root;
  HeldFolderInit(&root);
  EXPECT_EQ(0u, DataFolderOpen(&root));  // created when missing
  HeldFolderRelease(&root);
  SetDataDirOverride(nullptr);
  EXPECT_EQ(base + "\\Zephra", dir);
  EXPECT_TRUE(Exists(dir));
  EXPECT_TRUE(RemoveTree(base.c_str()));
}

// Every file the program keeps in its data folder, with a link put at each level any program of the user
// can put one: the data folder itself, its "data" folder, and the history and exclusion files (the
// history linked to a batch file, as a planted link would). Each reader and writer refuses; the replies
// say why; what the links point at keeps its bytes and no file appears there.
TEST(DataFolderWinTest, ALinkAtAnyLevelOfTheDataFolderIsRefused) {
  enum Level { kDataFolder, kDataSubfolder, kTheFiles };
  for (Level level : {kDataFolder, kDataSubfolder, kTheFiles}) {
    TempTree t;
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.MakeDir("local") && t.MakeDir("outside") && t.WriteFile("outside/run.bat", "@echo keep") &&
                t.WriteFile("outside/protected.txt", "keep") && t.MakeDir("outside/data"));
    bool made = false;
    if (level == kDataFolder) {
      made = t.MakeHostSymlink("local/Zephra", t.Path("outside"));
    } else if (level == kDataSubfolder) {
      made = t.MakeDir("local/Zephra") && t.MakeHostSymlink("local/Zephra/data", t.Path("outside/data"));
    } else {
      made = t.MakeDir("local/Zephra") && t.MakeDir("local/Zephra/data") &&
             t.MakeHostSymlink("local/Zephra/data/history.jsonl", t.Path("outside/run.bat")) &&
             t.MakeHostSymlink("local/Zephra/data/excludes.txt", t.Path("outside/protected.txt"));
    }
    if (!made) GTEST_SKIP() << "no host links on this system";
    ASSERT_TRUE(SetDataDirOverride(t.Path("local").c_str()));
    CleanTaskResult r = {};
    SetTaskName(&r, "t1_001");
    EXPECT_FALSE(AppendHistory(&r, "x & calc.exe & y")) << level;
    EXPECT_FALSE(ClearHistory()) << level;
    std::string list = Take(ListHistory(50));
    EXPECT_EQ(0u, list.find("{\"items\":[],\"count\":0,")) << list;
    EXPECT_NE(std::string::npos, list.find(",\"error\":\"" + std::string(kRefusedLink))) << list;
    EXPECT_FALSE(AddExclude("C:\\zp-test\\keep")) << level;
    std::string excludes = Take(ListExcludes());
    EXPECT_EQ(0u, excludes.find("{\"items\":[],\"count\":0,\"error\":\"" + std::string(kRefusedLink))) << excludes;
    SetDataDirOverride(nullptr);
    std::string bat, text;
    EXPECT_TRUE(t.ReadFile("outside/run.bat", &bat));
    EXPECT_EQ("@echo keep", bat) << level;
    EXPECT_TRUE(t.ReadFile("outside/protected.txt", &text));
    EXPECT_EQ("keep", text) << level;
    EXPECT_EQ(std::vector<std::string>({"data", "protected.txt", "run.bat"}), t.Names("outside")) << level;
    EXPECT_TRUE(t.Names("outside/data").empty()) << level;
  }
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
