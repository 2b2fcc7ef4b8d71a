/*
 * Keeps up to sixteen started runs in a fixed ring: a lookup compares the task in each slot, and
 * taking a new slot releases the run it held.
 */
#include "Quarantine.h"

#include "QuarantineInternal.h"
#include "crypto/NWipe.h"

namespace {
constexpr i32 kStartedRuns = 16;
StartedRun gRuns[kStartedRuns];
i32 gNextRun;
}  // namespace

void ReleaseRun(StartedRun* r) {
  if (r->task.data) StringRelease(&r->task);
  WipeBytes(r, sizeof(*r));
  // The wipe covered task too, so it is made a null string again.
  r->task = StringNull();
}

StartedRun* FindStartedRun(const char* task) {
  for (StartedRun& r : gRuns)
    if (r.task.data && StringLength(&r.task) > 0 && StringCompareCStr(&r.task, task) == 0) return &r;
  return nullptr;
}

StartedRun* NextRunSlot() {
  StartedRun* r = &gRuns[gNextRun];
  gNextRun = (gNextRun + 1) % kStartedRuns;
  ReleaseRun(r);
  return r;
}
