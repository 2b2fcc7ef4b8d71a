#include <gtest/gtest.h>

#include <thread>

#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NCondition.h"
#include "NClasses/NTaskWaiter.h"
#include "TaskRunner.h"
#include "TestGate.h"

namespace {

struct Wait {
  NTaskWaiter waiter;
  volatile i32 timerRan = 0;
  Gate waiting;  // opened by the task just before it yields
};

void TimerWins(void* p) {
  Wait* w = static_cast<Wait*>(p);
  w->timerRan = 1;
  if (TaskWaiterTryFire(&w->waiter)) TaskWaiterResume(&w->waiter);
}

// The way other layers wake a task from any thread: win the fired flag, post WakeWaiter. The waiter's
// timer is cancelled, so only one wake-up ever reaches the task. The timer is far off, so the other
// thread wins however slow the machine; the cancellation shows in the timer being gone afterwards.
TEST(TaskWaiter, WakeWaiterFromAnotherThreadCancelsTheTimer) {
  Wait w;
  bool wakerWon = false;
  u64 timerId = 0;
  bool timerStillArmed = true;
  NScheduler* seen = nullptr;
  std::thread waker([&] {
    w.waiting.WaitOpen();
    // WakeWaiter runs on the loop's thread, so it reaches the task only once the task has yielded.
    wakerWon = TaskWaiterTryFire(&w.waiter);
    if (wakerWon) LoopPost(w.waiter.loop, WakeWaiter, &w.waiter);
  });
  TaskJob job;
  job.Run({[&] {
    TaskWaiterInit(&w.waiter, CurrentTask(), &job.loop, nullptr);
    timerId = LoopAddOneShotTimer(&job.loop, 600000, TimerWins, &w);
    w.waiter.timerId = timerId;
    w.waiting.Open();
    TaskYield();
    seen = SchedulerCurrent();
    timerStillArmed = LoopCancelTimer(&job.loop, timerId);
  }});
  waker.join();
  EXPECT_TRUE(wakerWon);
  EXPECT_NE(0u, timerId);
  EXPECT_FALSE(timerStillArmed);
  EXPECT_EQ(&job.scheduler, seen);
  EXPECT_EQ(0, w.timerRan);
  WakeWaiter(nullptr);  // a null waiter is ignored
}

}  // namespace
