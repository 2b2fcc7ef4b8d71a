// NTaskWaiter: the record on a waiting task's stack through which a loop callback resumes it. Every
// wake-up path (data, close, timer, completion, cancel token) first moves `fired` from 0 to 1 by
// compare-and-swap; only the winner touches the waiting code's state and resumes the task.
#pragma once
#include "Async/NCancelToken.h"
#include "NTypes.h"

struct NLoop;
struct NLoopTask;
struct NScheduler;
struct NTask;

struct NTaskWaiter {
  NTask* task;
  NScheduler* scheduler;
  NLoop* loop;
  u64 timerId;  // 0 when none
  volatile i32 fired;
  u8 closed;    // a TCP stream closed under the waiting task
  i32 error;    // the error that close carried
  NLoopTask** holder;  // slot of a prepared WakeWaiter node, or null
};

// Loop callback: cancels the waiter's timer, then resumes its task (unless finished) with the waiter's
// scheduler current. It does not touch `fired`: whoever posted it has already won that.
void WakeWaiter(void* waiter);

// Fills the waiter for the current task: its scheduler, the loop, no timer, not fired.
void TaskWaiterInit(NTaskWaiter* waiter, NTask* task, NLoop* loop, NLoopTask** holder);
bool TaskWaiterTryFire(NTaskWaiter* waiter);
// Resumes the waiter's task with its scheduler current (the caller has won `fired`).
void TaskWaiterResume(NTaskWaiter* waiter);

// The cancel-token side of a wait. Prepare before yielding (a WakeWaiter node is allocated into the
// holder when the task can be cancelled by its token), register around the yield, finish afterwards.
struct NCancelWait {
  NCancelWaiter node;
  NCancelToken* token;  // set while registered
};

// False when the node cannot be allocated.
bool CancelWaitPrepare(NTaskWaiter* waiter);
void CancelWaitRegister(NCancelWait* wait, NTaskWaiter* waiter);
// Removes the token waiter and frees the prepared node when no wake-up took it.
void CancelWaitFinish(NCancelWait* wait, NTaskWaiter* waiter);
// Token waiter callback (any thread): wins `fired` and posts the prepared node.
i32 CancelWakeFromToken(void* waiter);
