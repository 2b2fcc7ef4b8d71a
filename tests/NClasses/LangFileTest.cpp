// The language file in a folder given whole, in every tree; the application-data folder around it is
// tested in LangFileWinTest.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NLangFile.h"
#include "TempTree.h"
#include "TestText.h"

namespace {

TEST(LangFileTest, SaveThenLoad) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string dir = tree.Path("app");
  EXPECT_EQ("auto", Take(LoadLanguageSettingAt(dir.c_str())));  // no folder, no file yet
  for (const char* value : {"en", "zh", "auto"}) {
    SaveLanguageSettingAt(dir.c_str(), value);
    std::string raw;
    ASSERT_TRUE(tree.ReadFile("app/lang.txt", &raw));
    EXPECT_EQ(value, raw);  // no line end
    EXPECT_EQ(value, Take(LoadLanguageSettingAt(dir.c_str())));
    EXPECT_FALSE(tree.Exists("app/lang.txt.tmp"));
  }
  // With or without a trailing separator, the same file.
  SaveLanguageSettingAt((dir + TempTree::Separator()).c_str(), "zh");
  EXPECT_EQ("zh", Take(LoadLanguageSettingAt(dir.c_str())));
  EXPECT_EQ("auto", Take(LoadLanguageSettingAt("")));
  EXPECT_EQ("auto", Take(LoadLanguageSettingAt(nullptr)));
}

TEST(LangFileTest, LoadChecksSizeAndToken) {
  TempTree tree;
  ASSERT_TRUE(tree.ok() && tree.MakeDir("app"));
  std::string dir = tree.Path("app");
  struct Case {
    std::string bytes;
    const char* want;
  };
  const Case kCases[] = {
      {" en\r\n", "en"},
      {"EN", "auto"},
      {"", "auto"},
      {"zh\0en", "zh"},
      {"en" + std::string(14, ' '), "en"},
      {"en" + std::string(15, ' '), "auto"},  // 17 bytes: too large to be a setting
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(tree.WriteFile("app/lang.txt", c.bytes));
    EXPECT_EQ(c.want, Take(LoadLanguageSettingAt(dir.c_str()))) << c.bytes.size();
  }
}

TEST(LangFileTest, FailedSaveKeepsTheOldFile) {
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string dir = tree.Path("app");
  SaveLanguageSettingAt(dir.c_str(), "zh");
  // A folder in the temporary file's place makes the write fail.
  ASSERT_TRUE(tree.MakeDir("app/lang.txt.tmp"));
  SaveLanguageSettingAt(dir.c_str(), "en");
  std::string raw;
  ASSERT_TRUE(tree.ReadFile("app/lang.txt", &raw));
  EXPECT_EQ("zh", raw);
  SaveLanguageSettingAt(dir.c_str(), nullptr);
  SaveLanguageSettingAt("", "en");
  ASSERT_TRUE(tree.ReadFile("app/lang.txt", &raw));
  EXPECT_EQ("zh", raw);
}

}  // namespace
