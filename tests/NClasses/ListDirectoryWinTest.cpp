/*
 * Builds small trees in a temporary folder and compares what ListDirectory returns for them: which
 * kinds are listed, how deep recursion goes and what happens at links. Results pass through Items,
 * which turns the property list into plain strings and frees it, and through Sorted where the
 * order of siblings is left open.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NClasses/NListDirectory.h"
#include "TempTree.h"

namespace {

// Takes over the list: it is released here together with the strings read from it, so a caller
// must not use it afterwards.
std::vector<std::string> Items(NPropList* list) {
  std::vector<std::string> out;
  // The marker keeps a null list apart from an empty one, so the empty() checks on bad paths also
  // prove that a list came back.
  if (!list) return {"(null list)"};
  for (u32 i = 0; i < PropListCount(list); ++i) {
    NString s = PropListGetString(list, i);
    out.push_back(StringData(&s));
    StringRelease(&s);
  }
  PropListRelease(list);
  return out;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(ListDirectoryWinTest, ModesRecursionAndDotNames) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.WriteFile("a.txt", "1"));
  ASSERT_TRUE(t.WriteFile(".hidden", "1"));
  ASSERT_TRUE(t.MakeDir("sub"));
  ASSERT_TRUE(t.WriteFile("sub/b.txt", "1"));
  ASSERT_TRUE(t.MakeDir(".git"));
  ASSERT_TRUE(t.WriteFile(".git/config", "1"));
  const char* root = t.Root().c_str();

  // Neither .hidden nor .git/config may turn up, although both exist; a name with a leading dot is
  // left out and its folder is not entered.
  EXPECT_EQ(Sorted({"a.txt", "sub\\b.txt"}), Sorted(Items(ListDirectory(root, kListFiles, true))));
  EXPECT_EQ((std::vector<std::string>{"sub"}), Items(ListDirectory(root, kListDirectories, true)));
  EXPECT_EQ((std::vector<std::string>{"a.txt"}), Items(ListDirectory(root, kListFiles, false)));
  // The trailing backslash must not change the relative names.
  std::vector<std::string> both = Items(ListDirectory((t.Root() + "\\").c_str(), kListBoth, true));
  EXPECT_EQ(Sorted({"a.txt", "sub", "sub\\b.txt"}), Sorted(both));
  auto sub = std::find(both.begin(), both.end(), "sub");
  ASSERT_TRUE(sub != both.end() && sub + 1 != both.end());
  EXPECT_EQ("sub\\b.txt", *(sub + 1));  // a directory's items follow it

  EXPECT_TRUE(Items(ListDirectory(t.Path("missing").c_str(), kListBoth, true)).empty());
  EXPECT_TRUE(Items(ListDirectory("", kListBoth, true)).empty());
  EXPECT_TRUE(Items(ListDirectory(static_cast<const char*>(nullptr), kListBoth, true)).empty());
}

TEST(ListDirectoryWinTest, RecursionStopsSixtyFourLevelsDown) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  std::string relative;
  for (int i = 0; i < 66; ++i) {
    relative += relative.empty() ? "x" : "/x";
    ASSERT_TRUE(t.MakeDir(relative));
  }
  std::vector<std::string> items = Items(ListDirectory(t.Root().c_str(), kListDirectories, true));
  // 66 nested folders exist. The root's listing names level 1, and the folder 64 levels down is
  // still read and names level 65; that one is listed but not entered, so level 66 is missing.
  EXPECT_EQ(65u, items.size());
}

TEST(ListDirectoryWinTest, LinksAreListedButNotFollowed) {
  TempTree t;
  ASSERT_TRUE(t.ok());
  ASSERT_TRUE(t.MakeDir("tree"));
  ASSERT_TRUE(t.WriteFile("tree/own.txt", "1"));
  ASSERT_TRUE(t.MakeDir("outside"));
  ASSERT_TRUE(t.WriteFile("outside/secret.txt", "1"));
  if (!t.MakeHostSymlink("tree/out", t.Path("outside")) || !t.MakeHostSymlink("tree/loop", t.Path("tree"))) {
    GTEST_SKIP() << "no host symbolic links on this system";
  }
  // Followed, the loop alone would add 64 levels of "loop\loop\..." and the other link the outside files.
  EXPECT_EQ(Sorted({"loop", "out", "own.txt"}), Sorted(Items(ListDirectory(t.Path("tree").c_str(), kListBoth, true))));
}

}  // namespace
