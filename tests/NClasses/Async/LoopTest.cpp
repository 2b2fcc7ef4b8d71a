// The event loop's timers, posted tasks, stop and watchers, once per poller back end (under Wine the AFD
// back end and the WSAPoll fallback; natively the poll() stand-in).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "ExpectedSkip.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NPoller.h"
#include "NClasses/NClock.h"
#include "NClasses/NCondition.h"
#include "NClasses/NMemory.h"
#include "NetTestSupport.h"
#include "TestGate.h"

namespace {

class LoopTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    SetIoBackendForTest(GetParam());
    ASSERT_NE(nullptr, LoopInit(&loop));
  }
  void TearDown() override {
    LoopDestroy(&loop);
    SetIoBackendForTest(nullptr);
  }
  // A repeating timer so that single iterations never wait without limit.
  void Tick() { LoopAddTimer(&loop, 5, 5, Noop, nullptr); }
  static void Noop(void*) {}
  NLoop loop;
};

struct Fired {
  std::vector<int> order;
  std::vector<u64> times;
};

struct TimerArg {
  Fired* fired;
  int tag;
};

void RecordFire(void* p) {
  TimerArg* a = static_cast<TimerArg*>(p);
  a->fired->order.push_back(a->tag);
  a->fired->times.push_back(MonotonicMs());
}

void StopLoop(void* p) { LoopStop(static_cast<NLoop*>(p)); }

TEST_P(LoopTest, TimersFireInDueOrderAndCancelledOnesNever) {
  std::mt19937 rng(7);
  Fired fired;
  std::vector<TimerArg> args(200);
  std::vector<u64> ids(200);
  std::vector<u64> dues(200);
  for (int i = 0; i < 200; ++i) {
    args[i] = {&fired, i};
    u32 delay = rng() % 40;
    ids[i] = LoopAddOneShotTimer(&loop, delay, RecordFire, &args[i]);
    ASSERT_NE(0u, ids[i]);
    dues[i] = loop.slots[static_cast<u32>(ids[i]) - 1]->due;
  }
  std::vector<bool> cancelled(200, false);
  for (int i = 0; i < 200; i += 3) {
    EXPECT_TRUE(LoopCancelTimer(&loop, ids[i]));
    cancelled[i] = true;
  }
  LoopAddOneShotTimer(&loop, 60, StopLoop, &loop);
  LoopRun(&loop);
  std::vector<int> expected;
  for (int i = 0; i < 200; ++i) {
    if (!cancelled[i]) expected.push_back(i);
  }
  ASSERT_EQ(expected.size(), fired.order.size());
  for (size_t k = 1; k < fired.order.size(); ++k) {
    EXPECT_LE(dues[fired.order[k - 1]], dues[fired.order[k]]) << "timer " << fired.order[k] << " fired early";
  }
  std::vector<int> sorted = fired.order;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(expected, sorted);
}

TEST_P(LoopTest, EqualDelaysFireInOnePhase) {
  Fired fired;
  TimerArg a{&fired, 1}, b{&fired, 2};
  LoopAddOneShotTimer(&loop, 20, RecordFire, &a);
  LoopAddOneShotTimer(&loop, 20, RecordFire, &b);
  Tick();
  ThreadSleepMs(30);
  LoopRunOnce(&loop);
  EXPECT_EQ(2u, fired.order.size());
}

struct BlockingRepeat {
  NLoop* loop;
  std::vector<u64> times;
};

void BlockOnFirstFire(void* p) {
  BlockingRepeat* r = static_cast<BlockingRepeat*>(p);
  r->times.push_back(MonotonicMs());
  if (r->times.size() == 1) ThreadSleepMs(350);
  if (r->times.size() == 3) LoopStop(r->loop);
}

TEST_P(LoopTest, LateRepeatingTimerDoesNotCatchUp) {
  BlockingRepeat r{&loop, {}};
  ASSERT_NE(0u, LoopAddTimer(&loop, 100, 100, BlockOnFirstFire, &r));
  LoopRun(&loop);
  ASSERT_EQ(3u, r.times.size());
  EXPECT_GE(r.times[1] - r.times[0], 340u);
  // After the late fire the next one is a full interval away, not an immediate catch-up.
  EXPECT_GE(r.times[2] - r.times[1], 90u);
}

struct SelfCancel {
  NLoop* loop;
  u64 id;
  bool result = true;
};

void CancelSelf(void* p) {
  SelfCancel* s = static_cast<SelfCancel*>(p);
  s->result = LoopCancelTimer(s->loop, s->id);
}

void Never(void*) { ADD_FAILURE() << "cancelled timer fired"; }

TEST_P(LoopTest, CancelRules) {
  SelfCancel self{&loop, 0};
  Tick();
  self.id = LoopAddOneShotTimer(&loop, 0, CancelSelf, &self);
  LoopRunOnce(&loop);
  EXPECT_FALSE(self.result);  // a one-shot timer's id is cleared before its callback runs

  // The freed record is reused with a new generation: the old id names nothing.
  u64 fresh = LoopAddOneShotTimer(&loop, 1000, Never, nullptr);
  EXPECT_EQ(static_cast<u32>(self.id), static_cast<u32>(fresh));  // same slot
  EXPECT_NE(self.id, fresh);
  EXPECT_FALSE(LoopCancelTimer(&loop, self.id));
  EXPECT_TRUE(LoopCancelTimer(&loop, fresh));
  EXPECT_FALSE(LoopCancelTimer(&loop, fresh));
  EXPECT_FALSE(LoopCancelTimer(&loop, 0));
  EXPECT_FALSE(LoopCancelTimer(&loop, 1ull << 32));         // slot part 0
  EXPECT_FALSE(LoopCancelTimer(&loop, (1ull << 32) | 99));  // beyond the slots
  EXPECT_EQ(0u, LoopAddOneShotTimer(&loop, 0, nullptr, nullptr));
}

struct CountArg {
  std::atomic<int> n{0};
};
void Count(void* p) { ++static_cast<CountArg*>(p)->n; }

TEST_P(LoopTest, StopFromPostedTaskComesBeforeTimers) {
  CountArg timer;
  LoopAddOneShotTimer(&loop, 0, Count, &timer);
  LoopPost(&loop, StopLoop, &loop);
  LoopRun(&loop);
  EXPECT_EQ(0, timer.n.load());
  // A stop issued before LoopRun is consumed without running an iteration.
  CountArg posted;
  LoopPost(&loop, Count, &posted);
  LoopStop(&loop);
  LoopRun(&loop);
  EXPECT_EQ(0, posted.n.load());
  LoopAddOneShotTimer(&loop, 1, StopLoop, &loop);
  LoopRun(&loop);
  EXPECT_EQ(1, posted.n.load());
  EXPECT_EQ(1, timer.n.load());
}

struct CountToGate {
  std::atomic<int> n{0};
  int target;
  Gate reached;
};
void CountUntil(void* p) {
  CountToGate* c = static_cast<CountToGate*>(p);
  if (++c->n == c->target) c->reached.Open();
}

TEST_P(LoopTest, OtherThreadsPostAndStopWhileTheLoopWaitsWithoutLimit) {
  const int kThreads = 4, kPerThread = 500;
  CountToGate posted;
  posted.target = kThreads * kPerThread;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) LoopPost(&loop, CountUntil, &posted);
    });
  }
  std::thread stopper([&] {
    // The loop ran the last post and goes back to waiting with no timer; the stop alone must wake it.
    posted.reached.WaitOpen();
    LoopStop(&loop);
  });
  LoopRun(&loop);
  for (auto& t : threads) t.join();
  stopper.join();
  EXPECT_EQ(kThreads * kPerThread, posted.n.load());
}

TEST_P(LoopTest, PostIfAliveRefusesADestroyedLoop) {
  NLoop other;
  ASSERT_NE(nullptr, LoopInit(&other));
  CountArg c;
  NLoopTask* node = LoopNewTask(Count, &c);
  ASSERT_NE(nullptr, node);
  EXPECT_TRUE(LoopPostIfAlive(&other, node));
  LoopDestroy(&other);  // frees the queued node without calling it
  EXPECT_EQ(0, c.n.load());
  node = LoopNewTask(Count, &c);
  EXPECT_FALSE(LoopPostIfAlive(&other, node));
  EXPECT_FALSE(LoopPostIfAlive(&loop, nullptr));
  EXPECT_EQ(nullptr, LoopNewTask(nullptr, nullptr));
  LoopPostTask(nullptr, node);  // frees it
}

struct WatchPair {
  NLoop* loop;
  int socks[2][2];
  int calls[2] = {0, 0};
};

struct WatchArg {
  WatchPair* pair;
  int index;
};

// The first callback to run removes the other watcher.
void OnReadable(i32 socket, i32 events, void* p) {
  WatchArg* a = static_cast<WatchArg*>(p);
  WatchPair* pair = a->pair;
  ++pair->calls[a->index];
  char byte;
  TestSocketRecv(socket, &byte, 1);
  if (pair->calls[0] + pair->calls[1] == 1) {
    EXPECT_TRUE(LoopRemoveWatcher(pair->loop, pair->socks[1 - a->index][0]));
  }
}

TEST_P(LoopTest, WatcherRemovedByAnotherCallbackIsNotCalled) {
  WatchPair pair{&loop, {{-1, -1}, {-1, -1}}};
  ASSERT_TRUE(TestSocketPair(pair.socks[0]));
  ASSERT_TRUE(TestSocketPair(pair.socks[1]));
  WatchArg args[2] = {{&pair, 0}, {&pair, 1}};
  Tick();
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(LoopAddWatcher(&loop, pair.socks[i][0], kPollReadable, OnReadable, &args[i]));
  }
  EXPECT_FALSE(LoopAddWatcher(&loop, pair.socks[0][0], kPollReadable, OnReadable, &args[0]));
  // Both become readable before the loop polls, so both events come back in one round.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(1, TestSocketSend(pair.socks[i][1], "x", 1));
  ThreadSleepMs(20);
  for (int round = 0; round < 20 && pair.calls[0] + pair.calls[1] == 0; ++round) LoopRunOnce(&loop);
  for (int round = 0; round < 3; ++round) LoopRunOnce(&loop);
  EXPECT_EQ(1, pair.calls[0] + pair.calls[1]);
  int survivor = pair.calls[0] ? 0 : 1;
  EXPECT_TRUE(LoopRemoveWatcher(&loop, pair.socks[survivor][0]));
  EXPECT_FALSE(LoopRemoveWatcher(&loop, pair.socks[1 - survivor][0]));
  for (int i = 0; i < 2; ++i) {
    TestSocketClose(pair.socks[i][0]);
    TestSocketClose(pair.socks[i][1]);
  }
}

void Ignore(i32, i32, void*) {}

TEST_P(LoopTest, WatcherTableSurvivesGrowthAndRemovalInAnyOrder) {
  std::vector<int> ends;
  for (int i = 0; i < 24; ++i) {
    int p[2];
    ASSERT_TRUE(TestSocketPair(p));
    ends.push_back(p[0]);
    ends.push_back(p[1]);
  }
  for (int s : ends) ASSERT_TRUE(LoopAddWatcher(&loop, s, kPollReadable, Ignore, nullptr));
  std::mt19937 rng(3);
  std::vector<int> order = ends;
  std::shuffle(order.begin(), order.end(), rng);
  for (size_t k = 0; k < order.size(); ++k) {
    ASSERT_TRUE(LoopRemoveWatcher(&loop, order[k]));
    EXPECT_FALSE(LoopRemoveWatcher(&loop, order[k]));
    for (size_t j = k + 1; j < order.size(); ++j) ASSERT_TRUE(LoopHasWatcher(&loop, order[j])) << j;
  }
  EXPECT_FALSE(LoopAddWatcher(&loop, -5, kPollReadable, Ignore, nullptr));
  EXPECT_FALSE(LoopAddWatcher(&loop, ends[0], kPollReadable, nullptr, nullptr));
  EXPECT_FALSE(LoopModifyWatcher(&loop, ends[0], kPollWritable));
  Tick();
  LoopRunOnce(&loop);  // frees the retired records
  for (int s : ends) TestSocketClose(s);
}

INSTANTIATE_TEST_SUITE_P(Backends, LoopTest, ::testing::Values("default", "select"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'd' ? "Default" : "Select");
                         });

// A loop without its wake pipe would never see posts or stops from other threads: LoopInit says so, and
// the failed loop can still be destroyed.
TEST(LoopInitTest, FailsWithoutDescriptorsForItsWakePipe) {
  if (!ExhaustOpenFileLimit()) EXPECTED_SKIP("no open-file limit on this platform");
  NLoop loop;
  NLoop* made = LoopInit(&loop);
  RestoreOpenFileLimit();
  EXPECT_EQ(nullptr, made);
  EXPECT_EQ(nullptr, loop.poller);
  EXPECT_EQ(nullptr, loop.wakePipe);
  CountArg c;
  NLoopTask* node = LoopNewTask(Count, &c);
  EXPECT_FALSE(LoopPostIfAlive(&loop, node));  // never listed as alive
  MemFree(node);
  LoopDestroy(&loop);
  ASSERT_NE(nullptr, LoopInit(&loop));
  LoopDestroy(&loop);
}

void HookA() {}
void HookB() {}
void HookC() {}
void HookD() {}
void HookE() {}

// A list of the case's own: the process's list is the same record, and hooks put there would run when
// the test program exits.
TEST(LoopExitHooks, AtMostFourEachOnce) {
  NExitHookList list = {};
  EXPECT_TRUE(ExitHookListAdd(&list, HookA));
  EXPECT_FALSE(ExitHookListAdd(&list, HookA));
  EXPECT_EQ(1, list.count);
  EXPECT_FALSE(ExitHookListAdd(&list, nullptr));
  EXPECT_TRUE(ExitHookListAdd(&list, HookB));
  EXPECT_TRUE(ExitHookListAdd(&list, HookC));
  EXPECT_TRUE(ExitHookListAdd(&list, HookD));
  EXPECT_FALSE(ExitHookListAdd(&list, HookE));
  EXPECT_EQ(4, list.count);
  EXPECT_EQ(HookD, list.hooks[3]);
}

}  // namespace
