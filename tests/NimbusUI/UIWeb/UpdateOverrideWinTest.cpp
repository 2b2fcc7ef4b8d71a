// The override file lies where any program of the user can write, and its text reaches the page: a link
// at any level below the application-data folder (the file itself, the named folder, a folder on the
// way) must not make the check read what the link leads to.
#include <gtest/gtest.h>

#include <string>

#include "NimbusUI/UIWeb/NUpdateCheck.h"
#include "TempTree.h"
#include "TestText.h"

namespace {

const char kLinked[] = "{\"version\":\"7.7.7\",\"notes\":\"only behind the link\"}";

TEST(UpdateOverrideWinTest, ALinkAtAnyLevelIsRefusedAndAPlainFileRead) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  for (const char* dir : {"roaming", "local", "elsewhere", "elsewhere/Tidy", "roaming/FileLink", "roaming/Plain"})
    ASSERT_TRUE(tree.MakeDir(dir)) << dir;
  ASSERT_TRUE(tree.WriteFile("elsewhere/update_override.json", kLinked));
  ASSERT_TRUE(tree.WriteFile("elsewhere/Tidy/update_override.json", kLinked));
  ASSERT_TRUE(tree.WriteFile("roaming/Plain/update_override.json", "{\"version\":\"2.0.0\"}"));
  const std::string roaming = tree.Path("roaming"), local = tree.Path("local");
  EXPECT_EQ("{\"version\":\"2.0.0\"}", Take(ReadUpdateOverride(roaming.c_str(), "Plain")));

  struct Case {
    const char* link;    // made as a link ...
    const char* target;  // ... to this
    const std::string* base;
    const char* folder;  // what the check asks for below base
  };
  const Case kCases[] = {
      {"roaming/FileLink/update_override.json", "elsewhere/update_override.json", &roaming, "FileLink"},
      {"roaming/FolderLink", "elsewhere", &roaming, "FolderLink"},
      {"local/Zephra", "elsewhere", &local, "Zephra\\Tidy"},  // a level above the named folder
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(tree.MakeHostSymlink(c.link, tree.Path(c.target))) << c.link;
    EXPECT_EQ("", Take(ReadUpdateOverride(c.base->c_str(), c.folder))) << c.link;
  }
}

}  // namespace
