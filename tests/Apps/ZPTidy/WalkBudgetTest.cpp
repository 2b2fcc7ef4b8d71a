// A walk stops at once when its task is cancelled, and when its time is up only at a clock read, which
// comes every period visits.
#include <gtest/gtest.h>

#include "NClasses/NClock.h"
#include "WalkBudget.h"

TEST(WalkBudgetTest, StopsWhenCancelledOrPastItsDeadlineAndSaysWhich) {
  volatile i32 cancel = 0;
  NWalkBudget budget;
  WalkBudgetStart(&budget, &cancel, NowMonotonicMs() + 3600 * 1000, 4);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(WalkBudgetVisit(&budget));
  cancel = 1;
  EXPECT_FALSE(WalkBudgetVisit(&budget));
  EXPECT_TRUE(budget.cancelled);
  EXPECT_FALSE(budget.overran);

  // A deadline already past is seen at the fourth visit, the first clock read.
  WalkBudgetStart(&budget, nullptr, 0, 4);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(WalkBudgetVisit(&budget)) << i;
  EXPECT_FALSE(WalkBudgetVisit(&budget));
  EXPECT_TRUE(budget.overran);
  EXPECT_FALSE(budget.cancelled);
}
