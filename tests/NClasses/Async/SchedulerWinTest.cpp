#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "TestGate.h"
#include "NClasses/Async/NCancelToken.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NClock.h"
#include "NClasses/NCondition.h"
#include "ProbeProcess.h"

namespace {

struct Job {
  NLoop loop;
  NScheduler scheduler;
  Job() {
    EXPECT_NE(nullptr, LoopInit(&loop));
    SchedulerInit(&scheduler, &loop);
  }
  ~Job() {
    SchedulerDestroy(&scheduler);
    LoopDestroy(&loop);
  }
  void Run() { LoopRun(&loop); }
};

struct Trace {
  NLoop* loop;
  std::vector<std::string> events;
  int remaining = 0;
  void Done() {
    if (--remaining == 0) LoopStop(loop);
  }
};

struct Sleeper {
  Trace* trace;
  const char* name;
  u32 ms;
  bool result = false;
};

void SleepThenRecord(void* p) {
  Sleeper* s = static_cast<Sleeper*>(p);
  s->trace->events.push_back(std::string("start ") + s->name);
  s->result = SleepFor(s->ms);
  s->trace->events.push_back(std::string("woke ") + s->name);
  s->trace->Done();
}

TEST(Scheduler, TasksInterleaveBySleepTime) {
  Job job;
  Trace trace{&job.loop};
  Sleeper a{&trace, "a", 60}, b{&trace, "b", 10}, c{&trace, "c", 0};
  trace.remaining = 3;
  // A task's timer is due its sleep after its own start, so the shorter sleeps start first: then the wake
  // order is fixed however late a busy machine runs each start. A scheduler that let one task sleep the
  // others' turn away would show a wake before the last start.
  for (Sleeper* s : {&c, &b, &a}) ASSERT_TRUE(Spawn(&job.scheduler, SleepThenRecord, s, 0));
  EXPECT_EQ(3, SchedulerAliveCount(&job.scheduler));
  u64 start = MonotonicMs();
  job.Run();
  EXPECT_GE(MonotonicMs() - start, 55u);
  std::vector<std::string> want = {"start c", "start b", "start a", "woke c", "woke b", "woke a"};
  EXPECT_EQ(want, trace.events);
  EXPECT_TRUE(a.result && b.result && c.result);
  EXPECT_EQ(0, SchedulerAliveCount(&job.scheduler));
}

void Quick(void* p) { ++*static_cast<int*>(p); }

TEST(Scheduler, FinishedTasksAreReapedLater) {
  Job job;
  int runs = 0;
  ASSERT_TRUE(Spawn(&job.scheduler, Quick, &runs, 0));
  LoopRunOnce(&job.loop);
  EXPECT_EQ(1, runs);
  EXPECT_EQ(0, SchedulerAliveCount(&job.scheduler));
  ASSERT_NE(nullptr, job.scheduler.dead);  // finished within its start, not yet destroyed
  NTask* first = job.scheduler.dead->task;
  EXPECT_EQ(0x10000u, first->stackSize);
  EXPECT_EQ(nullptr, job.scheduler.running);
  ASSERT_TRUE(Spawn(&job.scheduler, Quick, &runs, 0x9000));
  LoopRunOnce(&job.loop);
  EXPECT_EQ(2, runs);
  ASSERT_NE(nullptr, job.scheduler.dead);  // the next start reaped the first one
  EXPECT_EQ(nullptr, job.scheduler.dead->next);
  EXPECT_EQ(0x9000u, job.scheduler.dead->task->stackSize);

  NScheduler unbound;
  SchedulerInit(&unbound, nullptr);
  EXPECT_FALSE(Spawn(&unbound, Quick, &runs, 0));
  EXPECT_FALSE(Spawn(&job.scheduler, nullptr, nullptr, 0));
  EXPECT_FALSE(SleepFor(1));  // not in a task
}

struct Nested {
  NLoop* loop;
  NTask* sleeper = nullptr;
  std::vector<int> steps;
};

void YieldTwice(void* p) {
  Nested* n = static_cast<Nested*>(p);
  n->sleeper = CurrentTask();
  n->steps.push_back(1);
  TaskYield();
  n->steps.push_back(3);
  TaskYield();
  n->steps.push_back(5);
}

void ResumeOther(void* p) {
  Nested* n = static_cast<Nested*>(p);
  n->steps.push_back(2);
  // A task resuming another one: the other's yield must come back here, not to the loop.
  TaskResume(n->sleeper);
  n->steps.push_back(4);
  TaskResume(n->sleeper);
  n->steps.push_back(6);
  LoopStop(n->loop);
}

TEST(Scheduler, TaskResumingAnotherTaskGetsControlBack) {
  Job job;
  Nested n{&job.loop};
  ASSERT_TRUE(Spawn(&job.scheduler, YieldTwice, &n, 0));
  ASSERT_TRUE(Spawn(&job.scheduler, ResumeOther, &n, 0));
  job.Run();
  EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6}), n.steps);
  EXPECT_EQ(0, SchedulerAliveCount(&job.scheduler));
}

struct CancelCase {
  NLoop* loop;
  NCancelToken* token;
  int shield = 0;
  bool customCheck = false;
  u32 sleepMs = 30000;  // so long that a cut-short sleep is plain without timing it
  bool result = true;
  u64 elapsed = 0;
  Gate* sleeping = nullptr;  // opened from the loop once the task waits inside SleepFor
  bool cancelFromLoop = false;  // the token fired from the loop once the task waits inside SleepFor
};

void OpenGate(void* gate) { static_cast<Gate*>(gate)->Open(); }

void CancelFromLoop(void* token) { CancelTokenCancel(static_cast<NCancelToken*>(token)); }

bool AlwaysCancelledCheck(NCancelToken* t) { return CancelTokenIsCancelled(t); }

void SleepCancellable(void* p) {
  CancelCase* c = static_cast<CancelCase*>(p);
  NTask* task = CurrentTask();
  TaskAttachCancelToken(task, c->token);
  if (c->customCheck) task->cancelCheck = AlwaysCancelledCheck;
  task->shield = c->shield;
  // A zero timer fires only after this task has yielded inside SleepFor.
  if (c->sleeping) LoopAddOneShotTimer(c->loop, 0, OpenGate, c->sleeping);
  if (c->cancelFromLoop) LoopAddOneShotTimer(c->loop, 0, CancelFromLoop, c->token);
  u64 start = MonotonicMs();
  c->result = SleepFor(c->sleepMs);
  c->elapsed = MonotonicMs() - start;
  LoopStop(c->loop);
}

TEST(Scheduler, CancelTokenCutsASleepShort) {
  Job job;
  NCancelToken token;
  CancelTokenInit(&token, nullptr);
  Gate sleeping;
  CancelCase c{&job.loop, &token};
  c.sleeping = &sleeping;
  ASSERT_TRUE(Spawn(&job.scheduler, SleepCancellable, &c, 0));
  std::thread canceller([&] {
    sleeping.WaitOpen();
    CancelTokenCancel(&token);
  });
  job.Run();
  canceller.join();
  EXPECT_FALSE(c.result);
  EXPECT_LT(c.elapsed, c.sleepMs);

  // Already cancelled: fails at once.
  CancelCase again{&job.loop, &token};
  ASSERT_TRUE(Spawn(&job.scheduler, SleepCancellable, &again, 0));
  job.Run();
  EXPECT_FALSE(again.result);
  EXPECT_LT(again.elapsed, again.sleepMs);
  CancelTokenDestroy(&token);
}

// A token that cannot cut the sleep short (shielded task, or a check of the task's own) must leave the
// wake-up to the timer instead of swallowing it. The token fires from the loop while the task sleeps, so
// it has surely fired when the timer ends the sleep, however slowly the machine runs.
TEST(Scheduler, UncancellableSleepStillWakesWhenTheTokenFires) {
  struct Variant {
    int shield;
    bool customCheck;
    bool want;
  };
  const Variant kVariants[] = {{1, false, true}, {0, true, false}};
  for (const Variant& v : kVariants) {
    Job job;
    NCancelToken token;
    CancelTokenInit(&token, nullptr);
    CancelCase c{&job.loop, &token, v.shield, v.customCheck, 150};
    c.cancelFromLoop = true;
    ASSERT_TRUE(Spawn(&job.scheduler, SleepCancellable, &c, 0));
    job.Run();
    EXPECT_EQ(v.want, c.result) << v.shield;
    EXPECT_GE(c.elapsed, 140u) << v.shield;
    CancelTokenDestroy(&token);
  }
}

TEST(CancelToken, AncestorsCount) {
  NCancelToken grand, parent, child;
  CancelTokenInit(&grand, nullptr);
  CancelTokenInit(&parent, &grand);
  CancelTokenInit(&child, &parent);
  EXPECT_FALSE(CancelTokenIsCancelled(&child));
  EXPECT_FALSE(CancelTokenIsCancelled(nullptr));
  CancelTokenCancel(&grand);
  EXPECT_TRUE(CancelTokenIsCancelled(&child));
  for (NCancelToken* t : {&child, &parent, &grand}) CancelTokenDestroy(t);
}

TEST(Scheduler, DestroyWithASleepingTaskWarnsAndAbandonsIt) {
  ProbeResult r = RunProbe("NetWinProbe", "abandon");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0, r.exitCode) << r.err;
  std::string all = r.out + r.err;
  const std::string line = "析构时还有 1 个协程没跑完 (alive=1), 不回收";
  size_t at = all.find(line);
  EXPECT_NE(std::string::npos, at) << all;
  EXPECT_EQ(std::string::npos, all.find(line, at + 1));
  EXPECT_NE(std::string::npos, all.find("[W][NScheduler]")) << all;
}

}  // namespace
