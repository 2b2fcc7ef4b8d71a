// The text rules of the way into the program's own folders: relative paths split into plain names only,
// and the long form of the folder's own path.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NFolderRoot.h"
#include "TestText.h"

namespace {

TEST(FolderRootTest, RelativePathsAreSplitIntoPlainNamesOnly) {
  NString parts[4];
  ASSERT_EQ(3, FolderRootSplit("a\\b/c.txt", parts, 4));
  EXPECT_EQ("a", Take(parts[0]));
  EXPECT_EQ("b", Take(parts[1]));
  EXPECT_EQ("c.txt", Take(parts[2]));
  for (const char* bad : {"", "\\a", "a\\", "a\\\\b", "..", "a\\..\\b", ".\\a", "a:b", "a\\b:s"})
    EXPECT_EQ(-1, FolderRootSplit(bad, parts, 4)) << bad;
  EXPECT_EQ(-1, FolderRootSplit(nullptr, parts, 4));
  EXPECT_EQ(-1, FolderRootSplit("a\\b\\c", parts, 2));  // more segments than asked for
}

TEST(FolderRootTest, TheFolderItselfInItsLongForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"C:\\Users\\me\\AppData", "\\\\?\\C:\\Users\\me\\AppData"},
      {"c:/users/me/", "\\\\?\\c:\\users\\me"},
      {"\\\\?\\D:\\data", "\\\\?\\D:\\data"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\a\\..\\Windows", ""},
      {"C:\\a\\.\\b", ""},
      {"C:\\a\\\\b", ""},
      {"\\\\server\\share\\x", ""},
      {"relative\\x", ""},
      {"C:x", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(FolderRootLongForm(c.in))) << c.in;
  EXPECT_TRUE(FolderRootSamePath("C:\\Users\\ME", "c:/users/me"));
  EXPECT_FALSE(FolderRootSamePath("C:\\Users\\me", "C:\\Users\\me2"));
  EXPECT_FALSE(FolderRootSamePath(nullptr, "C:\\"));
}

}  // namespace
