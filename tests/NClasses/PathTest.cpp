/*
 * Pins down how paths are joined, split, handed out as C strings and redirected by the data
 * directory override. The join, append and split cases are tables of literal inputs and exact
 * results, so a changed separator or a dropped byte shows up as a text difference. Take turns each
 * returned NString into a std::string and releases it, which leaves the loops nothing to clean up
 * but their own inputs. The override is state that outlives a call, so its test ends with it
 * cleared.
 */
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NAppFolders.h"
#include "NClasses/NPath.h"

namespace {

// Copies by stored length rather than up to a NUL, then drops the reference it was handed. A
// string passed here must not be used or released again by the caller.
std::string Take(NString s) {
  std::string out(StringData(&s), static_cast<size_t>(StringLength(&s)));
  StringRelease(&s);
  return out;
}

TEST(PathTest, JoinInsertsOneSeparatorOfTheFoldersKindAndLetsAbsoluteSecondPartsWin) {
  struct Case {
    const char* a;
    const char* b;
    const char* want;
  };
  // The inserted separator follows the folder: "C:\dir" gets a backslash, "C:/Users/x" a slash,
  // and "a", which has no separator at all, a slash. A folder that already ends in either kind
  // gets none.
  const Case cases[] = {
      {"a", "b", "a/b"},
      {"C:\\dir\\", "f.txt", "C:\\dir\\f.txt"},
      {"C:\\dir/", "f.txt", "C:\\dir/f.txt"},
      {"C:\\dir", "D:/x", "D:/x"},        // a drive, a colon and a slash wins
      {"C:\\dir", "D:\\", "D:\\"},
      {"C:\\dir", "D:", "C:\\dir\\D:"},   // a bare drive is not absolute
      {"C:\\Users\\x", "Desktop", "C:\\Users\\x\\Desktop"},  // a Windows folder gets a backslash
      {"C:/Users/x", "Desktop", "C:/Users/x/Desktop"},
      {"/home/x", "a.txt", "/home/x/a.txt"},
      {"C:\\dir", "\\root", "\\root"},
      {"C:\\dir", "/root", "/root"},
      {"", "b", "b"},
      {"a", "", "a"},
      {nullptr, "b", "b"},
      {"a", nullptr, "a"},
      {"a", "../b", "a/../b"},            // never normalised
  };
  for (const Case& c : cases) {
    // Streaming a null const char* is undefined, so the null cases print a placeholder.
    EXPECT_EQ(c.want, Take(PathJoin(c.a, c.b))) << (c.a ? c.a : "(null)") << " + " << (c.b ? c.b : "(null)");
  }
}

// An entry's name is appended as it is, whatever it looks like: it never replaces the folder.
TEST(PathTest, AppendNameAddsABackslashOnlyWhereTheFolderHasNoSeparatorAtItsEnd) {
  struct Case {
    const char* folder;
    const char* name;
    const char* want;
  };
  // Unlike PathJoin, an empty name still gets the separator ("a" becomes "a\"), and a name's own
  // leading backslash does not suppress it, hence the doubled one before "root". An empty folder
  // adds nothing.
  const Case cases[] = {
      {"C:\\dir", "f.txt", "C:\\dir\\f.txt"},
      {"C:\\dir\\", "f.txt", "C:\\dir\\f.txt"},
      {"C:\\dir/", "f.txt", "C:\\dir/f.txt"},
      {"C:\\dir", "D:\\x", "C:\\dir\\D:\\x"},
      {"C:\\dir", "\\root", "C:\\dir\\\\root"},
      {"C:\\dir", "data\\history.jsonl", "C:\\dir\\data\\history.jsonl"},
      {"", "b", "b"},
      {"a", "", "a\\"},
  };
  for (const Case& c : cases) {
    NString folder = StringFromCStr(c.folder);
    EXPECT_EQ(c.want, Take(PathAppendName(&folder, c.name))) << c.folder << " + " << c.name;
    StringRelease(&folder);
  }
}

TEST(PathTest, BaseAndDirNameSplitAtTheLastSeparatorOfEitherKind) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  };
  // The directory part keeps its trailing separator, so directory plus base gives back the input
  // in each row.
  const Case cases[] = {
      {"C:\\a\\b.txt", "b.txt", "C:\\a\\"},
      {"C:\\a/b\\c", "c", "C:\\a/b\\"},
      {"file.txt", "file.txt", ""},
      {"C:\\a\\", "", "C:\\a\\"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.base, Take(PathBaseName(c.path))) << c.path;
    EXPECT_EQ(c.dir, Take(PathDirName(c.path))) << c.path;
  }
}

TEST(PathTest, PathCStrRefusesTextWithAnEmbeddedNul) {
  NString clean = StringFromCStr("C:\\a\\b");
  // The explicit length 7 carries the text past the NUL at index 4; a C-string constructor would
  // stop there and hide the case.
  NString cut = StringFromData("C:\\a\0\\b", 7);
  EXPECT_STREQ("C:\\a\\b", PathCStr(&clean));
  EXPECT_EQ(nullptr, PathCStr(&cut));
  EXPECT_EQ(nullptr, PathCStr(nullptr));
  StringRelease(&clean);
  StringRelease(&cut);
}

TEST(PathTest, DataDirOverrideTakesUpTo1023BytesAndKeepsTheOldValueOtherwise) {
  std::string longest(1023, 'x'), tooLong(1024, 'y');
  EXPECT_TRUE(SetDataDirOverride("D:\\sandbox\\"));
  EXPECT_STREQ("D:\\sandbox\\", DataDirOverride());
  EXPECT_TRUE(SetDataDirOverride(longest.c_str()));
  EXPECT_FALSE(SetDataDirOverride(tooLong.c_str()));
  // The refused 1024-byte value must leave the 1023 x's in place, neither cleared nor truncated.
  EXPECT_EQ(longest, DataDirOverride());
  EXPECT_TRUE(SetDataDirOverride(""));
  EXPECT_EQ(nullptr, DataDirOverride());
  // A value is set again first so that clearing through null is seen to have an effect.
  EXPECT_TRUE(SetDataDirOverride("x"));
  EXPECT_TRUE(SetDataDirOverride(nullptr));
  EXPECT_EQ(nullptr, DataDirOverride());
}

}  // namespace
