#include "NScheduler.h"

#include <string.h>

#include "NCancelToken.h"
#include "NClasses/NLog.h"
#include "NClasses/NMemory.h"
#include "NClasses/NThreadLocal.h"
#include "NLoop.h"

namespace {

void SchedulerTaskFinished(NTask* task, void* user) {
  NTaskLink* link = static_cast<NTaskLink*>(user);
  NScheduler* s = link->scheduler;
  AtomicDecrement(&s->alive);
  if (link->prev) {
    link->prev->next = link->next;
  } else {
    s->running = link->next;
  }
  if (link->next) link->next->prev = link->prev;
  link->prev = nullptr;
  link->next = s->dead;
  s->dead = link;
}

void ResumeWith(NScheduler* scheduler, NTask* task) {
  NScheduler* previous = SchedulerSetCurrent(scheduler);
  TaskResume(task);
  SchedulerSetCurrent(previous);
}

void SchedulerStartTask(void* user) {
  NTaskLink* link = static_cast<NTaskLink*>(user);
  NScheduler* s = link->scheduler;
  SchedulerReapDead(s);
  link->prev = nullptr;
  link->next = s->running;
  if (s->running) s->running->prev = link;
  s->running = link;
  NTask* task = link->task;
  task->completion = SchedulerTaskFinished;
  task->completionUser = link;
  ResumeWith(s, task);
  // The completion may already have moved the link to the dead list; the task record is still there.
  if (link->startFailed && !task->taskFiber) link->startFailed(link->startFailedArgument);
}

struct SleepRecord {
  NTask* task;
  NScheduler* scheduler;
  NLoop* loop;
  u64 timerId;
  // Prepared so that a cancelling thread never allocates. Written only before the record is shared: the
  // cancelling thread reads it while the loop thread may be firing the timer, so neither side may change
  // it afterwards; whoever wins `fired` owns (posts or frees) the node.
  NLoopTask* resumeNode;
  volatile i32 fired;
};

void SleepTimerFired(void* p) {
  SleepRecord* r = static_cast<SleepRecord*>(p);
  if (!AtomicCompareExchange(&r->fired, 0, 1)) return;  // the cancel path owns the record
  r->timerId = 0;
  MemFree(r->resumeNode);
  SchedulerReapDead(r->scheduler);
  ResumeWith(r->scheduler, r->task);
  MemFree(r);
}

void SleepResumeFromCancel(void* p) {
  SleepRecord* r = static_cast<SleepRecord*>(p);
  SchedulerReapDead(r->scheduler);
  LoopCancelTimer(r->loop, r->timerId);
  ResumeWith(r->scheduler, r->task);
  MemFree(r);
}

i32 SleepWakeFromToken(void* p) {
  SleepRecord* r = static_cast<SleepRecord*>(p);
  // Without a prepared node there is nothing to post: winning the flag would leave the task asleep for
  // good, so the timer keeps the wake-up.
  if (!r->resumeNode) return 0;
  if (!AtomicCompareExchange(&r->fired, 0, 1)) return 0;
  LoopPostTask(r->loop, r->resumeNode);
  return 1;
}

}  // namespace

NScheduler* SchedulerInit(NScheduler* scheduler, NLoop* loop) {
  memset(scheduler, 0, sizeof(*scheduler));
  scheduler->loop = loop;
  return scheduler;
}

void SchedulerReapDead(NScheduler* s) {
  if (!s) return;
  NTaskLink* link = s->dead;
  s->dead = nullptr;
  while (link) {
    NTaskLink* next = link->next;
    TaskDestroy(link->task);
    MemFree(link->task);
    MemFree(link);
    link = next;
  }
}

void SchedulerDestroy(NScheduler* s) {
  SchedulerReapDead(s);
  i32 alive = AtomicLoad(&s->alive);
  if (alive > 0) {
    LogWrite(kLogWarn, "NScheduler", __FILE__, 57,
             "析构时还有 %d 个协程没跑完 (alive=%d), 不回收, 各自的栈一起漏掉; 析构前应先取消它们并继续驱动 loop, "
             "直到 GetAliveCount() == 0\n",
             alive, alive);
  }
  NTaskLink* link = s->running;
  s->running = nullptr;
  while (link) {
    NTaskLink* next = link->next;
    link->task->completion = nullptr;
    link->task->completionUser = nullptr;
    MemFree(link);
    link = next;
  }
}

bool Spawn(NScheduler* s, NTaskBody body, void* argument, u32 stackSize) {
  if (!s || !s->loop || !body) return false;
  NTaskLink* link = static_cast<NTaskLink*>(MemAlloc(sizeof(NTaskLink)));
  NLoopTask* node = link ? LoopNewTask(SchedulerStartTask, link) : nullptr;
  NTask* task = node ? static_cast<NTask*>(MemAlloc(sizeof(NTask))) : nullptr;
  if (!task) {
    MemFree(node);
    MemFree(link);
    return false;
  }
  TaskInit(task, body, argument, stackSize);
  task->scheduler = s;
  memset(link, 0, sizeof(*link));
  link->task = task;
  link->scheduler = s;
  link->startFailed = nullptr;
  link->startFailedArgument = argument;
  AtomicIncrement(&s->alive);
  LoopPostTask(s->loop, node);
  return true;
}

i32 SchedulerAliveCount(NScheduler* s) { return AtomicLoad(&s->alive); }

NScheduler* SchedulerCurrent() {
  NTask* task = CurrentTask();
  if (task && task->scheduler) return task->scheduler;
  return static_cast<NScheduler*>(ThreadLocal()->currentScheduler);
}

NScheduler* SchedulerSetCurrent(NScheduler* scheduler) {
  NThreadLocal* tl = ThreadLocal();
  NScheduler* previous = static_cast<NScheduler*>(tl->currentScheduler);
  tl->currentScheduler = scheduler;
  return previous;
}

bool SleepFor(u32 ms) {
  NTask* task = CurrentTask();
  if (!task) return false;
  NScheduler* s = task->scheduler ? task->scheduler : static_cast<NScheduler*>(ThreadLocal()->currentScheduler);
  if (!s || !s->loop || TaskIsCancelled(task)) return false;
  SleepRecord* r = static_cast<SleepRecord*>(MemAlloc(sizeof(SleepRecord)));
  if (!r) return false;
  memset(r, 0, sizeof(*r));
  r->task = task;
  r->scheduler = s;
  r->loop = s->loop;
  bool cancellable = task->shield <= 0 && task->cancelCheck == CancelTokenIsCancelled && task->cancelToken;
  if (cancellable) {
    r->resumeNode = LoopNewTask(SleepResumeFromCancel, r);
    if (!r->resumeNode) {
      MemFree(r);
      return false;
    }
  }
  r->timerId = LoopAddOneShotTimer(r->loop, ms, SleepTimerFired, r);
  if (!r->timerId) {
    MemFree(r->resumeNode);
    MemFree(r);
    return false;
  }
  // The record belongs to whichever wake-up wins from here on; only the task's own fields are read below.
  if (cancellable) {
    NCancelToken* token = task->cancelToken;
    NCancelWaiter waiter = {SleepWakeFromToken, r, nullptr, nullptr};
    CancelTokenAddWaiter(token, &waiter);
    TaskYield();
    CancelTokenRemoveWaiter(token, &waiter);
  } else {
    TaskYield();
  }
  if (task->shield > 0) return true;
  if (task->failed || (task->cancelCheck && task->cancelCheck(task->cancelToken))) return false;
  return true;
}

bool SleepForMs(u32 ms) { return SleepFor(ms); }
