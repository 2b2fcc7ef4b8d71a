// NScheduler: starts NTasks on one NLoop and keeps them until they finish. Finished tasks are destroyed
// lazily, from loop callbacks outside any task, because a task's own fiber is still running when it
// finishes.
//
// A network job: NLoop and NScheduler on the calling thread's stack, LoopInit, SchedulerInit, Spawn,
// LoopRun (until the job calls LoopStop), SchedulerDestroy, LoopDestroy.
#pragma once
#include "NTask.h"

struct NLoop;

struct NTaskLink {
  NTask* task;
  NScheduler* scheduler;
  NTaskLink* prev;
  NTaskLink* next;  // also links the dead list
  void (*startFailed)(void* argument);
  void* startFailedArgument;
};

struct NScheduler {
  NLoop* loop;
  volatile i32 alive;  // spawned and not yet finished
  NTaskLink* running;  // newest first
  NTaskLink* dead;
};

NScheduler* SchedulerInit(NScheduler* scheduler, NLoop* loop);
// Unfinished tasks are abandoned (their fibers and stacks stay allocated), with a warning.
void SchedulerDestroy(NScheduler* scheduler);
// The task starts on the loop's next drain; false (nothing left allocated) without loop, body or memory.
bool Spawn(NScheduler* scheduler, NTaskBody body, void* argument, u32 stackSize);
i32 SchedulerAliveCount(NScheduler* scheduler);
void SchedulerReapDead(NScheduler* scheduler);
// The running task's scheduler, else the thread's current scheduler.
NScheduler* SchedulerCurrent();
// Sets the thread's current scheduler; returns the previous one.
NScheduler* SchedulerSetCurrent(NScheduler* scheduler);
// Suspends the current task; true after the full time, false when cancelled or when the sleep cannot
// be set up (outside a task, no loop, no memory).
bool SleepFor(u32 ms);
bool SleepForMs(u32 ms);
