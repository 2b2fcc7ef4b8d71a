/*
 * Exercises the text rules and the matching of exclusions in memory, with no list file involved.
 * Raw text is trimmed and filtered into entries, each entry counts as a path or a rule, and a set
 * built from entries answers for both kinds. Paths match by folder and in any equivalent spelling,
 * rules only by their exact name. A set is initialised, filled, queried and then released, in that
 * order.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "ExcludeList.h"
#include "TestText.h"
#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// The array has the full kMaxExcludes entries because the parser is given no capacity. Only the
// first n are filled and taken.
std::vector<std::string> Parse(const std::string& file) {
  NString out[kMaxExcludes];
  int n = ParseExcludeText(file.data(), static_cast<int>(file.size()), out);
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(Take(out[i]));
  return v;
}

TEST(ExcludeListTest, TrimAndKind) {
  EXPECT_EQ("C:\\Data", Take(TrimEntry(" \tC:\\Data\r\n", 11)));
  EXPECT_EQ("", Take(TrimEntry(" \r\n", 3)));
  // The limit of 512 bytes applies after trimming: 2 + 512 + 1 = 515 bytes go in and 512 come out.
  // One byte too many gives an empty result, not a shortened entry.
  EXPECT_EQ(512u, Take(TrimEntry(("  " + std::string(512, 'a') + " ").c_str(), 515)).size());
  EXPECT_EQ("", Take(TrimEntry(std::string(513, 'a').c_str(), 513)));
  // A backslash, percent sign, slash, colon or tilde marks a path. Dotted names without them are
  // rules, and so is the empty text.
  for (const char* path : {"C:\\x", "%TEMP%", "a/b", "D:", "~x"}) EXPECT_TRUE(IsPathEntry(path)) << path;
  for (const char* rule : {"windows.temp.user", "cdrive.temp_all", ""}) EXPECT_FALSE(IsPathEntry(rule)) << rule;
}

TEST(ExcludeListTest, ReadingRules) {
  // The second C:\Data is dropped as a repeat, but Windows.Temp.User stays, since repeats are
  // compared here with case. An indented # still starts a comment, and the last line needs no
  // newline.
  EXPECT_EQ((std::vector<std::string>{"C:\\Data", "windows.temp.user", "Windows.Temp.User", "last"}),
            Parse("# comment\n\n  C:\\Data  \r\nwindows.temp.user\nC:\\Data\n  # also comment\nWindows.Temp.User\n"
                  "last"));
  std::string longLines = std::string(512, 'a') + "\n" + std::string(513, 'b') + "\n";
  std::vector<std::string> kept = Parse(longLines);
  ASSERT_EQ(1u, kept.size());
  EXPECT_EQ(512u, kept[0].size());
  std::string many;
  // The first 256 entries win, rule0 to rule255; the rest are ignored without an error.
  for (int i = 0; i < 300; ++i) many += "rule" + std::to_string(i) + "\n";
  std::vector<std::string> capped = Parse(many);
  ASSERT_EQ(256u, capped.size());
  EXPECT_EQ("rule255", capped.back());
}

TEST(ExcludeListTest, ListJson) {
  NString entries[2] = {StringFromCStr("C:\\a\"b"), StringFromCStr("windows.temp.user")};
  EXPECT_EQ(
      "{\"items\":[{\"value\":\"C:\\\\a\\\"b\",\"isRule\":false},{\"value\":\"windows.temp.user\",\"isRule\":true}],"
      "\"count\":2}",
      Take(ExcludeListJson(entries, 2)));
  EXPECT_EQ("{\"items\":[],\"count\":0}", Take(ExcludeListJson(nullptr, 0)));
  for (NString& s : entries) StringRelease(&s);
}

TEST(ExcludeListTest, SetMatching) {
#ifdef _WIN32
  SetEnvironmentVariableA("ZPT_EXCLUDE_BASE", "C:\\Users\\me\\AppData\\Local");
#else
  setenv("ZPT_EXCLUDE_BASE", "C:\\Users\\me\\AppData\\Local", 1);
#endif
  NExcludeSet set;
  ExcludeSetInit(&set);
  for (const char* e : {"C:\\Data", "%ZPT_EXCLUDE_BASE%\\Temp", "%ZPT_NOT_DEFINED_ANYWHERE%\\x", "windows.temp.user"}) {
    ASSERT_TRUE(ExcludeSetAdd(&set, e));
  }
  struct Case {
    const char* path;
    bool excluded;
  };
  // A folder covers itself and what lies below it, so the match has to end at a separator or at
  // the end of the path. That is why C:\Database is not covered by C:\Data.
  static const Case kCases[] = {
      {"C:\\Data", true},
      {"C:\\Data\\x", true},
      {"c:/data/x", true},
      {"C:\\Database", false},
      {"C:\\Users\\me\\AppData\\Local\\Temp\\a.tmp", true},
      {"C:\\Users\\me\\AppData\\Local\\Temporary", false},
      {"%ZPT_NOT_DEFINED_ANYWHERE%\\x\\y", true},  // matched as written
      {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.excluded, ExcludeSetHasPath(&set, c.path)) << c.path;
  EXPECT_TRUE(ExcludeSetHasRule(&set, "windows.temp.user"));
  EXPECT_FALSE(ExcludeSetHasRule(&set, "Windows.Temp.User"));
  EXPECT_FALSE(ExcludeSetHasRule(&set, "windows.temp"));
  ExcludeSetRelease(&set);
  // A released set can still be asked and matches nothing.
  EXPECT_FALSE(ExcludeSetHasPath(&set, "C:\\Data"));
}

}  // namespace

namespace {

// Entries are read the way the gate reads paths, so a spelling that the system reads as the same folder
// excludes that folder.
TEST(ExcludeListTest, EntriesNormalisedLikeTheGate) {
  for (const char* entry : {"C:\\Data.", "\\\\?\\C:\\Data", "C:\\\\Data\\\\", "C:/Data/", "C:\\Data\\.\\"}) {
    NExcludeSet set;
    ExcludeSetInit(&set);
    ASSERT_TRUE(ExcludeSetAdd(&set, entry));
    EXPECT_TRUE(ExcludeSetHasPath(&set, "C:\\Data\\x.tmp")) << entry;
    EXPECT_FALSE(ExcludeSetHasPath(&set, "C:\\Database\\x.tmp")) << entry;
    ExcludeSetRelease(&set);
  }
  NString out[4] = {};
  // The literal is split after \xBF because the 'e' that follows is a hex digit and would be read
  // as part of the escape. The byte order mark must not end up in the first entry.
  const char text[] = "\xEF\xBB\xBF" "edge.cache\nC:\\Keep\n";
  ASSERT_EQ(2, ParseExcludeText(text, static_cast<i32>(sizeof(text) - 1), out));
  EXPECT_STREQ("edge.cache", StringData(&out[0]));
  for (NString& s : out) StringRelease(&s);
}

}  // namespace
