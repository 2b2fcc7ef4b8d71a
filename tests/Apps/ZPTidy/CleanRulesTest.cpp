/*
 * Checks the thumbnail-cache name filter against accepted and refused names, then the rule table's
 * size, its ids, a few fixed entries and the override. The override is shared state that
 * GetRuleTable reads, so the second test has to take it off again before it ends.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "CleanRules.h"

namespace {

TEST(CleanRulesTest, ThumbnailCacheNames) {
  struct Case {
    const char* name;
    bool want;
  };
  static const Case kCases[] = {
      {"thumbcache_1024.db", true},   {"IconCache_idx.DB", true},  {"thumbcache.db", false},
      {"explorer.log", false},        {"iconcache_.db", false},    {"thumbcache_x.dbx", false},
      {"xthumbcache_1024.db", false}, {"", false},
  };
  for (const Case& c : kCases) EXPECT_EQ(c.want, IsThumbCacheFile(c.name)) << c.name;
  EXPECT_FALSE(IsThumbCacheFile(nullptr));
  // The suffix is the name's own, not that of its first 63 bytes.
  std::string cut = "thumbcache_" + std::string(49, 'x') + ".db";
  // Prefix 11, filler 49 and suffix 3 make 63, so whatever is appended next lies past that mark.
  ASSERT_EQ(63u, cut.size());
  EXPECT_TRUE(IsThumbCacheFile(cut.c_str()));
  EXPECT_FALSE(IsThumbCacheFile((cut + ".exe").c_str()));
  EXPECT_TRUE(IsThumbCacheFile((cut + "x.db").c_str()));
}

TEST(CleanRulesTest, TableAndOverride) {
  i32 count = 0;
  const CleanRule* table = GetRuleTable(&count);
  ASSERT_EQ(37, count);
  std::set<std::string> ids;
  for (i32 i = 0; i < count; ++i) ids.insert(table[i].id);
  // The set drops duplicates, so 37 entries mean 37 distinct ids.
  EXPECT_EQ(37u, ids.size());
  EXPECT_STREQ("windows.temp.user", table[0].id);
  EXPECT_STREQ("user.documents", table[36].id);
  EXPECT_EQ(2, table[35].risk);
  EXPECT_EQ(1, table[2].maxDepth);
  EXPECT_STREQ("%APPDATA%\\LarkShell\\Cache", table[34].pathTemplate);
  static const CleanRule kOne[] = {{"t.q", "c", "d", "%TEMP%", "r", "i", 1, 0, 0}};
  SetRuleTableOverride(kOne, 1);
  EXPECT_EQ(kOne, GetRuleTable(&count));
  EXPECT_EQ(1, count);
  // A null table with count 0 brings the built-in table back, at the same address as before.
  SetRuleTableOverride(nullptr, 0);
  EXPECT_EQ(table, GetRuleTable(&count));
  EXPECT_EQ(37, count);
}

}  // namespace
