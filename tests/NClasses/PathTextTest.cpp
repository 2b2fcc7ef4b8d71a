// The text rules every held folder is reached by: the long form, checked segment by segment, the volume
// root it opens from, the split of relative paths, the one same-path comparison and the one separator cut.
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NPathText.h"
#include "TestText.h"

namespace {

TEST(PathTextTest, LongFormKeepsNamesAsWrittenAndRefusesWhatItCannotSayExactly) {
  const std::string longName(256, 'n');
  const std::string tooLong = "C:\\T\\" + longName;
  const std::string longest = "C:\\T\\" + longName.substr(1);
  const std::string longestWant = "\\\\?\\" + longest;
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"C:\\Users\\me\\AppData", "\\\\?\\C:\\Users\\me\\AppData"},
      {"C:\\T\\c.", "\\\\?\\C:\\T\\c."},  // the trailing dot stays part of the name
      {"C:\\T\\d ", "\\\\?\\C:\\T\\d "},
      {"c:/users/me/", "\\\\?\\c:\\users\\me"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\\\", "\\\\?\\C:\\"},
      {"\\\\?\\D:\\data", "\\\\?\\D:\\data"},
      {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {longest.c_str(), longestWant.c_str()},
      // A segment the long form would look up as written, or that is no name of this folder at all.
      {"C:\\a\\..\\Windows", ""},
      {"C:\\a\\.\\b", ""},
      {"C:\\a\\\\b", ""},
      {"C:\\T\\x:stream", ""},
      {"C:\\T\\x::$DATA\\y", ""},
      {tooLong.c_str(), ""},
      {"C:\\T\\\xC3", ""},
      {"\\\\?\\\\\\srv\\share", ""},
      {"\\\\?\\UNC\\srv\\share", ""},
      {"\\\\.\\C:\\x", ""},
      {"relative\\x", ""},
      {"C:x", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(PathTextLongForm(c.in))) << c.in;
  EXPECT_EQ("", Take(PathTextLongForm(nullptr)));
}

TEST(PathTextTest, PathsTheSystemWouldCutAreRefused) {
  // Segments of 200 units up to one unit below the limit with the prefix.
  std::string path = "C:";
  while (path.size() + 201 <= 32767 - 4 - 1) path += "\\" + std::string(200, 'a');
  path += "\\" + std::string(32767 - 4 - 1 - path.size() - 1, 'a');
  EXPECT_NE("", Take(PathTextLongForm(path.c_str())));
  path += "a";
  EXPECT_EQ("", Take(PathTextLongForm(path.c_str())));
  // Four-byte characters count as two units.
  EXPECT_EQ(2, PathTextUtf16Units("\xF0\x9F\x98\x80"));
  EXPECT_EQ(3, PathTextUtf16Units("\xEF\xBF\xBD" "ab"));  // U+FFFD written as itself is text
  EXPECT_EQ(-1, PathTextUtf16Units("\xC3"));
  EXPECT_EQ(-1, PathTextUtf16Units(nullptr));
}

TEST(PathTextTest, VolumeRootsAndRelativeSegments) {
  struct Case {
    const char* longForm;
    const char* root;
    const char* rest;
    bool ok;
  };
  static const Case kCases[] = {
      {"\\\\?\\C:\\T\\x", "\\\\?\\C:\\", "T\\x", true},
      {"\\\\?\\C:\\", "\\\\?\\C:\\", "", true},
      {"\\\\?\\UNC\\srv\\share\\x\\y", "\\\\?\\UNC\\srv\\share\\", "x\\y", true},
      {"\\\\?\\UNC\\srv\\share", "\\\\?\\UNC\\srv\\share\\", "", true},
      {"\\\\?\\UNC\\srv", "", "", false},
      {"\\\\?\\UNC\\\\share", "", "", false},
      {"C:\\T", "", "", false},
      {"\\\\?\\C:T", "", "", false},
  };
  for (const Case& c : kCases) {
    NString root = StringNull(), rest = StringNull();
    EXPECT_EQ(c.ok, PathTextSplitVolume(c.longForm, &root, &rest)) << c.longForm;
    EXPECT_EQ(c.root, Take(root)) << c.longForm;
    EXPECT_EQ(c.rest, Take(rest)) << c.longForm;
  }
  NString parts[4];
  ASSERT_EQ(3, PathTextSplit("a\\b/c.txt", parts, 4));
  EXPECT_EQ("a", Take(parts[0]));
  EXPECT_EQ("b", Take(parts[1]));
  EXPECT_EQ("c.txt", Take(parts[2]));
  for (const char* bad : {"", "\\a", "a\\", "a\\\\b", "..", "a\\..\\b", ".\\a", "a:b", "a\\b:s"})
    EXPECT_EQ(-1, PathTextSplit(bad, parts, 4)) << bad;
  EXPECT_EQ(-1, PathTextSplit(nullptr, parts, 4));
  EXPECT_EQ(-1, PathTextSplit("a\\b\\c", parts, 2));  // more segments than asked for
}

TEST(PathTextTest, OneComparisonAndOneCut) {
  EXPECT_TRUE(PathTextSame("C:\\Users\\ME", "c:/users/me"));
  EXPECT_FALSE(PathTextSame("C:\\Users\\me", "C:\\Users\\me2"));
  EXPECT_FALSE(PathTextSame("C:\\T\\c", "C:\\T\\c."));
  EXPECT_FALSE(PathTextSame("C:\\\xc3\x84", "C:\\\xc3\xa4"));  // only ASCII letters fold
  EXPECT_FALSE(PathTextSame("", ""));                          // an unknown final path matches nothing
  EXPECT_FALSE(PathTextSame(nullptr, "C:\\"));
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"C:\\x\\\\", "C:\\x"}, {"C:\\\\\\", "C:\\"}, {"C:/", "C:/"}, {"", ""}, {"/", "/"}, {"\\\\s\\h\\", "\\\\s\\h"},
  };
  for (const Case& c : kCases) {
    NString out = StringNull();
    EXPECT_EQ(c.want[0] != 0, PathTextTrim(c.in, &out)) << c.in;
    EXPECT_EQ(c.want, Take(out)) << c.in;
    NString in = StringFromCStr(c.in);
    PathTextTrimIn(&in);
    EXPECT_EQ(c.want, Take(in)) << c.in;
  }
}

}  // namespace
