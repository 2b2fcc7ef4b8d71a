// test-option: serial
// A portable.flag beside the executable moves the data folder there; serial because the test programs
// share one folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "DataFolder.h"
#include "NClasses/NAppFolders.h"
#include "RunHistory.h"
#include "TestText.h"

namespace {

TEST(DataFolderPortableWinTest, FlagBesideTheExecutable) {
  std::string exeDir = Take(ExeDir());
  ASSERT_FALSE(exeDir.empty());
  std::string flag = exeDir + "portable.flag";
  HANDLE h = CreateFileA(flag.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  std::string dir = Take(DataDir());
  std::string history = Take(HistoryFilePath());
  DeleteFileA(flag.c_str());
  RemoveDirectoryA((exeDir + "data").c_str());
  EXPECT_EQ(exeDir.substr(0, exeDir.size() - 1), dir);
  EXPECT_EQ(exeDir + "data\\history.jsonl", history);
  // A folder of that name counts as well.
  ASSERT_TRUE(CreateDirectoryA(flag.c_str(), nullptr));
  dir = Take(DataDir());
  RemoveDirectoryA(flag.c_str());
  EXPECT_EQ(exeDir.substr(0, exeDir.size() - 1), dir);
}

}  // namespace
