/*
 * Checks that an init table calls its functions in the order added, stops at the first nonzero
 * result and returns it, and refuses entries beyond its capacity. The stub functions log their
 * numbers in shared globals.
 */
#include <gtest/gtest.h>

#include "NClasses/NInitTable.h"

namespace {

// One slot past the capacity, so one call too many still lands inside the array.
int g_order[kInitCapacity + 1];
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

// Each case runs a table of its own; the process's table is the same record.
class InitTableTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls = 0; }
  NInitTable table = {};
};

TEST_F(InitTableTest, RunsOnceInOrderAndStopsAtTheFirstFailure) {
  ASSERT_TRUE(InitTableAdd(&table, First));
  ASSERT_TRUE(InitTableAdd(&table, Fails));
  ASSERT_TRUE(InitTableAdd(&table, NeverRuns));
  EXPECT_EQ(5, InitTableRun(&table));
  EXPECT_EQ(2, g_calls);
  EXPECT_EQ(1, g_order[0]);
  EXPECT_EQ(2, g_order[1]);
  // Gives 0 here, not the 5 of the failed first run.
  EXPECT_EQ(0, InitTableRun(&table));  // once only
  EXPECT_FALSE(InitTableAdd(&table, First));
  EXPECT_LT(ClockBaseElapsedMs(), 60000u);
}

TEST_F(InitTableTest, HoldsAtMostItsCapacity) {
  for (i32 i = 0; i < kInitCapacity; ++i) ASSERT_TRUE(InitTableAdd(&table, First)) << i;
  EXPECT_FALSE(InitTableAdd(&table, First));
  EXPECT_FALSE(InitTableAdd(&table, nullptr));
  EXPECT_EQ(0, InitTableRun(&table));
  EXPECT_EQ(kInitCapacity, g_calls);
}

}  // namespace
