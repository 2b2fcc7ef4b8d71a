// The quarantine tests' private world: one rule folder (%LOCALAPPDATA%\Q) and a data folder of their own.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "CleanRules.h"
#include "CleanTestEnv.h"
#include "NClasses/NAppFolders.h"
#include "Quarantine.h"
#include "TestText.h"

class QuarantineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    static const CleanRule kRules[] = {
        {"q.rule", "c", "d", "%LOCALAPPDATA%\\Q", "r", "i", 1, 0, 0},
    };
    SetRuleTableOverride(kRules, 1);
  }
  void TearDown() override { SetRuleTableOverride(nullptr, 0); }
  std::string RunDir(const char* task) { return ::Take(QuarantineDir()) + "\\" + task; }
  // The files directly in a folder, copied into another (made when missing): a run copied aside or back.
  static void CopyFiles(const std::string& from, const std::string& to) {
    CreateDirectoryW(Wide(to).c_str(), nullptr);
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(from + "\\*").c_str(), &fd);
    ASSERT_NE(INVALID_HANDLE_VALUE, find);
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      std::wstring name = fd.cFileName;
      ASSERT_TRUE(CopyFileW((Wide(from) + L"\\" + name).c_str(), (Wide(to) + L"\\" + name).c_str(), FALSE));
    } while (FindNextFileW(find, &fd));
    FindClose(find);
  }
  CleanTestEnv env_;
};
