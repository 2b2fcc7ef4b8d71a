// The system-drive table: its shape, the text rules it is read with, and an English pair for every
// text it shows.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AppStrings.h"
#include "CDriveRules.h"
#include "NClasses/NDictionary.h"

namespace {

TEST(CDriveRulesTest, TableShape) {
  const CDriveRule* r = CDriveRuleTable();
  std::set<std::string> ids;
  int perRisk[3] = {0, 0, 0};
  for (int i = 0; i < kCDriveRuleCount; ++i) {
    // A repeated id makes insert report false, so the failure names the duplicate.
    EXPECT_TRUE(ids.insert(r[i].id).second) << r[i].id;
    // Must stop the test here, since risk indexes the three-element perRisk on the next line.
    ASSERT_TRUE(r[i].risk >= 0 && r[i].risk <= 2) << r[i].id;
    perRisk[r[i].risk]++;
    // Only risk-0 and risk-1 rules may act, and only by deleting.
    EXPECT_EQ(r[i].risk == 2 ? 4 : 0, r[i].actionKind) << r[i].id;
  }
  // The counts sum to 13, so r[12] below is the last row; adding or moving a rule means updating
  // both.
  EXPECT_EQ(5, perRisk[0]);
  EXPECT_EQ(1, perRisk[1]);
  EXPECT_EQ(7, perRisk[2]);
  EXPECT_STREQ("cdrive.temp_all", r[0].id);
  EXPECT_STREQ("cdrive.user_folders", r[12].id);
  EXPECT_STREQ(".vhdx", r[11].suffix);
  EXPECT_STREQ("仅诊断与定位", CDriveActionBadge(4));
  // An out-of-range kind is expected to fall back to the same badge as kind 4.
  EXPECT_STREQ("仅诊断与定位", CDriveActionBadge(-1));
  EXPECT_STREQ("移入隔离区", CDriveActionBadge(1));
}

TEST(CDriveRulesTest, PathsSuffixesAndTheTempRule) {
  struct Case {
    const char* paths;
    std::vector<std::string> want;
  };
  // Empty pieces are dropped, blanks are kept (" b "), and the thirteenth path is cut off at the
  // limit.
  const Case kCases[] = {
      {"", {}},
      {";;a;; b ;", {"a", " b "}},
      {"1;2;3;4;5;6;7;8;9;10;11;12;13", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}},
  };
  for (const Case& c : kCases) {
    NString out[kCDriveMaxPaths];
    i32 n = SplitRulePaths(c.paths, out);
    std::vector<std::string> got;
    // The comma keeps both calls in the loop body: the text is copied before its string is
    // released.
    for (i32 i = 0; i < n; ++i) got.push_back(StringData(&out[i])), StringRelease(&out[i]);
    EXPECT_EQ(c.want, got) << c.paths;
  }
  EXPECT_TRUE(NameHasSuffix("ext4.VHDX", ".vhdx"));
  EXPECT_FALSE(NameHasSuffix("ext4.vhdx.bak", ".vhdx"));
  // Four characters cannot end in a five-character suffix; the dot counts.
  EXPECT_FALSE(NameHasSuffix("vhdx", ".vhdx"));
  EXPECT_TRUE(NameHasSuffix("anything", nullptr));
  EXPECT_TRUE(IsCDriveTempRule("CDRIVE.TEMP_ALL"));
  EXPECT_FALSE(IsCDriveTempRule("cdrive.temp_all2"));
}

TEST(CDriveRulesTest, EveryShownTextHasItsEnglishPair) {
  InstallAppStrings();
  SetLanguage(kLangEnglish);
  const CDriveRule* r = CDriveRuleTable();
  for (int i = 0; i < kCDriveRuleCount; ++i) {
    for (const char* text : {r[i].sectionTitle, r[i].title, r[i].reason, r[i].impact, CDriveActionBadge(r[i].actionKind)})
      EXPECT_STRNE(text, Translate(text)) << r[i].id;
  }
  // The table uses only kinds 0 and 4, so this loop also covers 1 to 3.
  for (int k = 0; k < 5; ++k) EXPECT_STRNE(CDriveActionBadge(k), Translate(CDriveActionBadge(k)));
  SetLanguage(kLangAuto);
}

}  // namespace
