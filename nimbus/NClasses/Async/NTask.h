// NTask: one coroutine of an NScheduler, running on a fiber of its own on the loop's thread. A task
// that has to wait registers a loop callback and yields; the callback resumes it.
#pragma once
#include "NClasses/NTypes.h"

struct NCancelToken;
struct NFiber;
struct NScheduler;
struct NTask;

typedef void (*NTaskBody)(void* argument);
typedef bool (*NCancelCheck)(NCancelToken* token);
typedef void (*NCancelRelease)(NCancelToken* token);
typedef void (*NTaskCompletion)(NTask* task, void* user);

struct NTask {
  NTaskBody body;
  void* argument;
  u32 stackSize;  // reserve of the task's fiber; 0 becomes 64 KiB
  u8 finished;
  u8 started;
  u8 failed;      // the fibers could not be created; counts as cancelled
  i32 shield;     // while > 0 the task is never seen as cancelled
  NCancelToken* cancelToken;
  NCancelCheck cancelCheck;
  NCancelRelease cancelRelease;
  NScheduler* scheduler;
  NFiber* schedulerFiber;
  NFiber* taskFiber;
  NTaskCompletion completion;
  void* completionUser;
};

NTask* TaskInit(NTask* task, NTaskBody body, void* argument, u32 stackSize);
void TaskDestroy(NTask* task);
NTask* CurrentTask();
// Runs the task until it yields or finishes; called from loop callbacks.
void TaskResume(NTask* task);
// From inside a task: back to the fiber that resumed it. No-op outside a task.
void TaskYield();
// The cancellation check shared by every wait: shield <= 0 and either failed or the check says so.
bool TaskIsCancelled(const NTask* task);
// Makes the task cancellable by the token (check CancelTokenIsCancelled, no release function).
void TaskAttachCancelToken(NTask* task, NCancelToken* token);
