#include <gtest/gtest.h>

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

// The table is process-wide: each case starts with an empty table that has not run.
class InitTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTableResetForTests();
    g_calls = 0;
  }
  void TearDown() override { InitTableResetForTests(); }
};

TEST_F(InitTableTest, RunsOnceInOrderAndStopsAtTheFirstFailure) {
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
