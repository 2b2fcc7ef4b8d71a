// The portable rules of the installed-applications backends.
#include <gtest/gtest.h>

#include "UninstallEntries.h"

namespace {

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

}  // namespace
