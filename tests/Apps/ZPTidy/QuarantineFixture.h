// The quarantine tests' private world: one rule folder (%LOCALAPPDATA%\Q) and a data folder of their own.
#pragma once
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
  CleanTestEnv env_;
};
