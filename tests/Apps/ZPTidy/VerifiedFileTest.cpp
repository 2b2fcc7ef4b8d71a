#include <gtest/gtest.h>

#include <string>

#include "TestText.h"
#include "VerifiedFile.h"

namespace {

TEST(VerifiedFileTest, LongFormKeepsNamesAsListedAndRefusesWhatItCannotSayExactly) {
  struct Case {
    const char* in;
    const char* want;
  };
  static const Case kCases[] = {
      {"C:\\T\\c.", "\\\\?\\C:\\T\\c."},          // the trailing dot stays part of the name
      {"C:\\T\\d ", "\\\\?\\C:\\T\\d "},
      {"C:/T/x", "\\\\?\\C:\\T\\x"},
      {"C:\\", "\\\\?\\C:\\"},
      {"C:\\T\\", "\\\\?\\C:\\T"},
      {"\\\\?\\C:\\T\\x", "\\\\?\\C:\\T\\x"},
      {"\\\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x"},
      {"C:\\T\\..\\x", ""},
      {"C:\\T\\.\\x", ""},
      {"C:\\T\\\\x", ""},
      {"T\\x", ""},
      {"C:x", ""},
      {"\\\\.\\C:\\x", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, Take(LongFormOf(c.in))) << c.in;
  EXPECT_EQ("", Take(LongFormOf(nullptr)));
}

TEST(VerifiedFileTest, PathsTheSystemWouldCutAreRefused) {
  std::string path = "C:\\" + std::string(32767 - 4 - 3 - 1, 'a');  // one unit below the limit with the prefix
  EXPECT_NE("", Take(LongFormOf(path.c_str())));
  path += "a";
  EXPECT_EQ("", Take(LongFormOf(path.c_str())));
  // Four-byte characters count as two units.
  std::string wide = "C:\\";
  while (wide.size() < 3 + 4 * 16382) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ("", Take(LongFormOf(wide.c_str())));
  EXPECT_EQ(-1, Utf16UnitCount("\xC3"));
}

TEST(VerifiedFileTest, PathTextsBelowAFolderAndVolumeRoots) {
  EXPECT_EQ("a\\b.txt", Take(RelativePathBelow("C:\\Link", "C:\\link\\a\\b.txt")));
  EXPECT_EQ("b", Take(RelativePathBelow("C:\\Link\\", "C:\\Link\\b")));
  EXPECT_EQ("x", Take(RelativePathBelow("C:\\", "c:/x")));
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Linked\\b")));
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Link")));
  EXPECT_EQ("", Take(RelativePathBelow("C:\\Link", "C:\\Link\\")));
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
    EXPECT_EQ(c.ok, SplitVolumeRoot(c.longForm, &root, &rest)) << c.longForm;
    EXPECT_EQ(c.root, Take(root)) << c.longForm;
    EXPECT_EQ(c.rest, Take(rest)) << c.longForm;
  }
}

TEST(VerifiedFileTest, FinalPathForms) {
  EXPECT_TRUE(FinalPathMatches("C:\\T\\X", "c:/t/x"));
  EXPECT_FALSE(FinalPathMatches("C:\\T\\c", "C:\\T\\c."));
  EXPECT_FALSE(FinalPathMatches("", ""));
}

}  // namespace
