// What one walk of a rule's folder may spend: it stops when its task is cancelled, or once its time is up,
// so that one huge folder never holds up the rest of a scan or a clean. The clock is read only every
// `period` visits: a read costs about as much as a visit that passes an entry over.
#pragma once
#include "NClasses/NTypes.h"

struct NWalkBudget {
  const volatile i32* cancel;
  u64 deadline;  // monotonic milliseconds
  u32 period;
  u32 visits;
  bool cancelled;
  bool overran;
};

void WalkBudgetStart(NWalkBudget* budget, const volatile i32* cancel, u64 deadline, u32 period);
// Counts a visit; false once the walk must stop, with cancelled or overran saying why.
bool WalkBudgetVisit(NWalkBudget* budget);
