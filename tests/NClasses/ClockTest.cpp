/*
 * Checks conversion between Unix seconds and civil time in both directions, then the running
 * clocks and the log time text. Fixed cases cover the epoch, a leap day and the end of a year,
 * while the clock tests can only check order, a lower bound and layout.
 */
#include <gtest/gtest.h>

#include "NClasses/NClock.h"

namespace {

TEST(ClockTest, UnixToCivil) {
  struct Case {
    u64 seconds;
    NCivilTime want;  // year, month, day, hour, second, minute
  };
  const Case cases[] = {
      {0, {1970, 1, 1, 0, 0, 0}},
      {951782400, {2000, 2, 29, 0, 0, 0}},           // a leap day
      {1700000000, {2023, 11, 14, 22, 20, 13}},      // 2023-11-14 22:13:20 UTC
      {4102444799ull, {2099, 12, 31, 23, 59, 59}},
  };
  for (const Case& c : cases) {
    NCivilTime t = {};
    UnixToCivil(c.seconds, &t);
    EXPECT_EQ(c.want.year, t.year) << c.seconds;
    EXPECT_EQ(c.want.month, t.month) << c.seconds;
    EXPECT_EQ(c.want.day, t.day) << c.seconds;
    EXPECT_EQ(c.want.hour, t.hour) << c.seconds;
    EXPECT_EQ(c.want.minute, t.minute) << c.seconds;
    EXPECT_EQ(c.want.second, t.second) << c.seconds;
    EXPECT_EQ(CivilToUnix(&c.want), static_cast<i64>(c.seconds));
  }
  UnixToCivil(0, nullptr);
  EXPECT_EQ(CivilToUnix(nullptr), 0);
  // Month 13 carries into January 2024, which starts on day 19723 after the epoch; day 0 is one
  // earlier, so 19722 * 86400 = 1703980800.
  NCivilTime carry = {2023, 13, 0, 0, 0, 0};  // month 13 day 0: the last day of December
  EXPECT_EQ(CivilToUnix(&carry), 1703980800);    // 2023-12-31
  NCivilTime early = {1969, 12, 31, 23, 59, 59};
  EXPECT_EQ(CivilToUnix(&early), -1);
}

TEST(ClockTest, ClocksAndLogTime) {
  u64 a = MonotonicMs();
  u64 b = MonotonicMs();
  EXPECT_LE(a, b);
  EXPECT_GT(NowUnixSeconds(), 1600000000);
  EXPECT_EQ(static_cast<u64>(NowUnixSeconds()), (NowFileTime() - 116444736000000000ull) / 10000000ull);
  char buffer[13];
  // The text takes 12 characters plus the terminator, so 12 bytes are refused with 0, and the 12
  // returned for 13 bytes leaves the terminator out.
  EXPECT_EQ(0, FormatLogTime(buffer, 12));
  ASSERT_EQ(12, FormatLogTime(buffer, 13));
  EXPECT_EQ(':', buffer[2]);
  EXPECT_EQ(':', buffer[5]);
  EXPECT_EQ('.', buffer[8]);
  EXPECT_EQ(0, buffer[12]);
}

}  // namespace
