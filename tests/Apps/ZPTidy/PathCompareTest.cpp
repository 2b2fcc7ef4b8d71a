/*
 * Runs each pair of paths through three comparisons from one table, so a row shows where their
 * treatment of case, separators and path ends differs.
 */
#include <gtest/gtest.h>

#include <string>

#include "PathCompare.h"

namespace {

TEST(PathCompareTest, EqualityAndPrefixFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equals;     // PathEqualsNoCase(a, b)
    // The prefix must end at a component boundary: "C:\Data" covers "C:\Data\x" but not
    // "C:\Database". Equal paths count, an empty prefix never does.
    bool hasPrefix;  // PathHasPrefix(a, b)
    bool exact;      // PathEqualsNoCaseSep(a, b)
  };
  static const Case kCases[] = {
      {"C:\\Data", "c:/data/", true, true, false},
      {"C:\\Data\\x", "C:\\Data", false, true, false},
      {"c:/data/x", "C:\\Data", false, true, false},
      {"C:\\Database", "C:\\Data", false, false, false},
      {"C:\\Data", "C:\\Data\\x", false, false, false},
      {"C:\\DATA", "c:\\data", true, true, true},
      {"", "", true, false, true},
      {"C:\\x", "", false, false, false},
      // Only ASCII letters fold: the bytes of other characters compare as they are.
      {"C:\\\xc3\x84", "C:\\\xc3\xa4", false, false, false},
      {"C:\\x", "C:\\", false, true, false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(c.equals, PathEqualsNoCase(c.a, c.b)) << c.a << " | " << c.b;
    EXPECT_EQ(c.hasPrefix, PathHasPrefix(c.a, c.b)) << c.a << " | " << c.b;
    EXPECT_EQ(c.exact, PathEqualsNoCaseSep(c.a, c.b)) << c.a << " | " << c.b;
  }
  // A null path differs from an empty one, though two empty paths are equal above.
  EXPECT_FALSE(PathEqualsNoCaseSep(nullptr, ""));
}

}  // namespace
