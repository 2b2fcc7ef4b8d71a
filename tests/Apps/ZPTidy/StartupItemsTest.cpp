// The portable rules of startup items and tweaks.
#include <gtest/gtest.h>
#include <string.h>

#include "StartupItems.h"
#include "Tweaks.h"

namespace {

// Checks the pure rules behind startup items and tweaks, with no registry involved: text search,
// the bytes and key that hold an item's enabled state, and tweak lookup. An empty or null part is
// never found.
TEST(StartupItemsTest, ContainsNoCase) {
  struct Case {
    const char* text;
    const char* part;
    bool found;
  } cases[] = {
      {"SOFTWARE\\WOW6432Node\\Run", "wow6432node", true}, {"abc", "ABC", true}, {"abc", "abcd", false},
      {"abc", "", false}, {nullptr, "a", false}, {"abc", nullptr, false}, {"xAbCx", "abc", true}, {"ab", "b", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.found, ContainsNoCase(c.text, c.part)) << (c.text ? c.text : "null");
}

TEST(StartupItemsTest, ApprovedValuesAndKeys) {
  const u8 three[] = {3}, two[] = {2}, six[] = {6};
  EXPECT_FALSE(StartupApprovedEnabled(three, 1));
  EXPECT_TRUE(StartupApprovedEnabled(two, 1));
  EXPECT_TRUE(StartupApprovedEnabled(six, 1));
  // With a length of 0 the byte 3 is not looked at, and an item without a stored state counts as
  // enabled.
  EXPECT_TRUE(StartupApprovedEnabled(three, 0));
  u8 value[12];
  // Disabling stores 3, three zero bytes and then the time with its lowest byte first, hence 8
  // down to 1.
  StartupApprovedValue(false, 0x0102030405060708ull, value);
  const u8 off[12] = {3, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(0, memcmp(off, value, 12));
  // Enabling leaves no time behind: a 2 and eleven zeros.
  StartupApprovedValue(true, 0x0102030405060708ull, value);
  const u8 on[12] = {2};
  EXPECT_EQ(0, memcmp(on, value, 12));
  EXPECT_STREQ("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run32",
               StartupApprovedKey(0, "SOFTWARE\\wow6432node\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_STREQ("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run", StartupApprovedKey(0, ""));
  // For source 2 the folder key wins, even though the path contains the text that selects Run32
  // for source 0.
  EXPECT_STREQ("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\StartupFolder",
               StartupApprovedKey(2, "C:\\x\\WOW6432Node"));
}

TEST(StartupItemsTest, TweakIdsIgnoreCaseAndSeparators) {
  EXPECT_EQ(0, FindTweak("WIN11_CLASSIC_MENU"));
  EXPECT_EQ(6, FindTweak("disable_telemetry_feedback"));
  EXPECT_EQ(-1, FindTweak("sandbox_test"));
  EXPECT_EQ(-1, FindTweak(""));
  EXPECT_EQ(-1, FindTweak("show_file"));
}

}  // namespace
