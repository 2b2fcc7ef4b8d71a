/*
 * Ends a walk on cancellation, tested at every visit, or past its deadline; WalkBudgetStart must
 * run first, as visits build on its zeroed count.
 */
#include "WalkBudget.h"

#include "NClasses/NClock.h"
#include "TaskProgress.h"

void WalkBudgetStart(NWalkBudget* budget, const volatile i32* cancel, u64 deadline, u32 period) {
  budget->cancel = cancel;
  budget->deadline = deadline;
  // A period of 0 would make the remainder in WalkBudgetVisit divide by zero.
  budget->period = period > 0 ? period : 1;
  budget->visits = 0;
  budget->cancelled = false;
  budget->overran = false;
}

bool WalkBudgetVisit(NWalkBudget* budget) {
  if (TaskCancelled(budget->cancel)) {
    budget->cancelled = true;
    return false;
  }
  if ((++budget->visits % budget->period) == 0 && NowMonotonicMs() > budget->deadline) {
    budget->overran = true;
    return false;
  }
  return true;
}
