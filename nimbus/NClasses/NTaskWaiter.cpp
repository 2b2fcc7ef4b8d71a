/*
 * Suspends nothing itself, but supplies what a waiting task needs to be woken exactly once. The
 * waiter's fired flag settles which wake-up wins. Token cancellation posts a loop node allocated
 * before the wait, and the holder slot shows who owns that node: the waiting code while it is set,
 * the loop once it is empty.
 */
#include "NTaskWaiter.h"

#include "Async/NLoop.h"
#include "Async/NScheduler.h"
#include "NMemory.h"

void WakeWaiter(void* p) {
  NTaskWaiter* w = static_cast<NTaskWaiter*>(p);
  if (!w) return;
  if (w->loop && w->timerId) {
    LoopCancelTimer(w->loop, w->timerId);
    w->timerId = 0;
  }
  TaskWaiterResume(w);
}

void TaskWaiterInit(NTaskWaiter* w, NTask* task, NLoop* loop, NLoopTask** holder) {
  w->task = task;
  w->scheduler = SchedulerCurrent();
  w->loop = loop;
  w->timerId = 0;
  w->fired = 0;
  w->closed = 0;
  w->error = 0;
  w->holder = holder;
  if (holder) *holder = nullptr;
}

bool TaskWaiterTryFire(NTaskWaiter* w) { return AtomicCompareExchange(&w->fired, 0, 1); }

void TaskWaiterResume(NTaskWaiter* w) {
  if (!w->task || w->task->finished) return;
  // The resumed task must run under its own scheduler; the previous one is restored when control
  // returns here.
  NScheduler* previous = SchedulerSetCurrent(w->scheduler);
  TaskResume(w->task);
  SchedulerSetCurrent(previous);
}

bool CancelWaitPrepare(NTaskWaiter* w) {
  NTask* t = w->task;
  // Success without a node: this task cannot be woken by its token, being shielded, without a
  // token or using a different cancel check.
  if (!w->holder || !t || t->shield > 0 || t->cancelCheck != CancelTokenIsCancelled || !t->cancelToken) return true;
  *w->holder = LoopNewTask(WakeWaiter, w);
  return *w->holder != nullptr;
}

void CancelWaitRegister(NCancelWait* wait, NTaskWaiter* w) {
  wait->token = nullptr;
  // Only a wait with a prepared node can be woken by the token; any other leaves the wake-up to its
  // timer, data or completion rather than win the flag with nothing to post.
  if (!w->holder || !*w->holder) return;
  wait->token = w->task->cancelToken;
  wait->node.callback = CancelWakeFromToken;
  wait->node.argument = w;
  CancelTokenAddWaiter(wait->token, &wait->node);
}

void CancelWaitFinish(NCancelWait* wait, NTaskWaiter* w) {
  if (wait->token) CancelTokenRemoveWaiter(wait->token, &wait->node);
  wait->token = nullptr;
  if (w->holder && *w->holder) {
    MemFree(*w->holder);
    *w->holder = nullptr;
  }
}

i32 CancelWakeFromToken(void* p) {
  NTaskWaiter* w = static_cast<NTaskWaiter*>(p);
  if (!w->loop) return 0;
  NLoopTask* node = w->holder ? *w->holder : nullptr;
  if (w->holder && !node) return 0;
  if (!TaskWaiterTryFire(w)) return 0;
  // Emptied before posting, so CancelWaitFinish does not free a node that the loop now holds.
  if (node) {
    *w->holder = nullptr;
    LoopPostTask(w->loop, node);
  } else {
    LoopPost(w->loop, WakeWaiter, w);
  }
  return 1;
}
