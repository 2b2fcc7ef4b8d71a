#include <gtest/gtest.h>

#include "NClasses/NClock.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NEnv.h"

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
  }
  UnixToCivil(0, nullptr);
}

TEST(ClockTest, ClocksAndLogTime) {
  u64 a = MonotonicMs();
  u64 b = MonotonicMs();
  EXPECT_LE(a, b);
  EXPECT_GT(NowUnixSeconds(), 1600000000);
  EXPECT_EQ(static_cast<u64>(NowUnixSeconds()), (NowFileTime() - 116444736000000000ull) / 10000000ull);
  char buffer[13];
  EXPECT_EQ(0, FormatLogTime(buffer, 12));
  ASSERT_EQ(12, FormatLogTime(buffer, 13));
  EXPECT_EQ(':', buffer[2]);
  EXPECT_EQ(':', buffer[5]);
  EXPECT_EQ('.', buffer[8]);
  EXPECT_EQ(0, buffer[12]);
}

TEST(ClockTest, CpuFeatureBounds) {
  EXPECT_FALSE(HasCpuFeature(0));
  EXPECT_FALSE(HasCpuFeature(16));
  for (i32 bit = -1; bit < 20; ++bit) EXPECT_FALSE(HasAltCpuFeature(bit));
  EXPECT_EQ(1u, DetectCpuFeatures() & 1u);
  SetCpuFeatureMask(0);
  EXPECT_FALSE(HasCpuFeature(kCpuSsse3));
  SetCpuFeatureMask(0xFFFFFFFFu);
}

TEST(ClockTest, EnvGet) {
  EXPECT_EQ(nullptr, EnvGet(nullptr));
  EXPECT_EQ(nullptr, EnvGet(""));
  EXPECT_EQ(nullptr, EnvGet("NIMBUS_SURELY_NOT_SET_4711"));
  const char* path = EnvGet("PATH");
  ASSERT_NE(nullptr, path);
  EXPECT_EQ(path, EnvGet("PATH"));  // the same value is kept once
}

}  // namespace

#include "NClasses/NInitTable.h"

namespace {

int g_order[4];
int g_calls;
i32 First() {
  g_order[g_calls++] = 1;
  return 0;
}
i32 Fails() {
  g_order[g_calls++] = 2;
  return 5;
}
i32 NeverRuns() {
  g_order[g_calls++] = 3;
  return 0;
}

TEST(InitTableTest, RunsOnceInOrderAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(AddInitialiser(First));
  ASSERT_TRUE(AddInitialiser(Fails));
  ASSERT_TRUE(AddInitialiser(NeverRuns));
  EXPECT_EQ(5, RunInitialisers());
  EXPECT_EQ(2, g_calls);
  EXPECT_EQ(1, g_order[0]);
  EXPECT_EQ(2, g_order[1]);
  EXPECT_EQ(0, RunInitialisers());  // once only
  EXPECT_FALSE(AddInitialiser(First));
  EXPECT_LT(ClockBaseElapsedMs(), 60000u);
}

}  // namespace
