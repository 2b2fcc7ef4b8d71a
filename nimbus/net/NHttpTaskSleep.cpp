/*
 * Puts the current task to sleep; outside a task it returns at once.
 */
#include "NClasses/Async/NScheduler.h"
#include "NClasses/Async/NTask.h"
#include "NHttpClient.h"

void TaskSleepMs(NLoop* loop, i32 ms) {
  if (!loop || ms <= 0 || !CurrentTask()) return;
  SleepForMs(static_cast<u32>(ms));
}
