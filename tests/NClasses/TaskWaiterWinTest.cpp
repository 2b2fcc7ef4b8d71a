#include <gtest/gtest.h>

#include <thread>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NClock.h"
#include "NClasses/NCondition.h"
#include "NClasses/NTaskWaiter.h"
#include "TaskRunner.h"

namespace {

struct Wait {
  NTaskWaiter waiter;
  volatile i32 timerRan = 0;
  volatile i32 ready = 0;
};

void TimerWins(void* p) {
  Wait* w = static_cast<Wait*>(p);
  w->timerRan = 1;
  if (TaskWaiterTryFire(&w->waiter)) TaskWaiterResume(&w->waiter);
}

// The way other layers wake a task from any thread: win the fired flag, post WakeWaiter. The waiter's
// timer is cancelled, so only one wake-up ever reaches the task.
TEST(TaskWaiter, WakeWaiterFromAnotherThreadCancelsTheTimer) {
  Wait w;
  u64 elapsed = 0;
  NScheduler* seen = nullptr;
  std::thread waker([&] {
    while (!w.ready) ThreadSleepMs(1);
    ThreadSleepMs(20);
    if (TaskWaiterTryFire(&w.waiter)) LoopPost(w.waiter.loop, WakeWaiter, &w.waiter);
  });
  TaskJob job;
  job.Run({[&] {
    TaskWaiterInit(&w.waiter, CurrentTask(), &job.loop, nullptr);
    w.waiter.timerId = LoopAddOneShotTimer(&job.loop, 300, TimerWins, &w);
    u64 start = MonotonicMs();
    w.ready = 1;
    TaskYield();
    elapsed = MonotonicMs() - start;
    seen = SchedulerCurrent();
    SleepFor(400);  // past the cancelled timer's due time
  }});
  waker.join();
  EXPECT_LT(elapsed, 250u);
  EXPECT_EQ(&job.scheduler, seen);
  EXPECT_EQ(0, w.timerRan);
  WakeWaiter(nullptr);  // a null waiter is ignored
}

}  // namespace
