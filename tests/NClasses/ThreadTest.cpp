#include <gtest/gtest.h>

#include "NClasses/NCondition.h"
#include "NClasses/NThread.h"
#include "RecordCounts.h"
#include "TestGate.h"

namespace {

i64 WaitForGate(void* arg) {
  static_cast<Gate*>(arg)->WaitOpen();
  return 77;
}

i64 ReturnSeven(void*) { return 7; }

TEST(ThreadTest, JoinRules) {
  EXPECT_FALSE(ThreadJoin(CurrentThreadId(), 0));
  EXPECT_FALSE(ThreadJoin(0xFFFFFFF0u, 0));
  Gate gate;
  u32 id = 0;
  ASSERT_TRUE(ThreadStart(WaitForGate, &gate, &id));
  EXPECT_FALSE(ThreadJoin(id, 0));  // still running
  gate.Open();
  i64 code = 0;
  EXPECT_TRUE(ThreadJoinResult(id, kWaitForever, &code));
  EXPECT_EQ(77, code);
  EXPECT_FALSE(ThreadJoin(id, 0));  // already joined
}

TEST(ThreadTest, JoinedRecordsAreReused) {
  u32 id = 0;
  ASSERT_TRUE(ThreadStart(ReturnSeven, nullptr, &id));
  ASSERT_TRUE(ThreadJoin(id, kWaitForever));
  i32 records = ThreadRegistryRecordCount();
  ASSERT_TRUE(ThreadStart(ReturnSeven, nullptr, &id));
  EXPECT_EQ(records, ThreadRegistryRecordCount());
  ASSERT_TRUE(ThreadJoin(id, kWaitForever));
}

TEST(ThreadTest, DetachedRunningThreadFreesItsRecordWhenDone) {
  Gate gate;
  u32 id = 0;
  ASSERT_TRUE(ThreadStart(WaitForGate, &gate, &id));
  ThreadDetach(id);
  gate.Open();
  // Returns only once the thread has left the gate and its record is free: a registry that never frees a
  // detached thread's record keeps this waiting until the case's limit. The gate must outlive that wait.
  ThreadRegistryWaitDetachedEnd(id);
  i32 records = ThreadRegistryRecordCount();
  u32 next = 0;
  ASSERT_TRUE(ThreadStart(ReturnSeven, nullptr, &next));
  EXPECT_EQ(records, ThreadRegistryRecordCount());  // the freed record was taken again
  ASSERT_TRUE(ThreadJoin(next, kWaitForever));
}

TEST(ThreadTest, OnlyTheFirstThreadCanBeAdopted) {
  // The test main adopted the main thread already.
  EXPECT_FALSE(ThreadAdoptCurrent());
}

struct RecursiveWait {
  Gate* gate;
  NMutex* mutex;
  NCondition* cond;
  volatile i32 signalled;  // set by the main thread, under the mutex, once it got the mutex
  volatile i32 woken;      // the wait ended by the signal, not by its timeout
  volatile i32 depthAfter;
};

i64 HoldThreeTimesAndWait(void* arg) {
  RecursiveWait* w = static_cast<RecursiveWait*>(arg);
  MutexLock(w->mutex);
  MutexLock(w->mutex);
  MutexLock(w->mutex);
  w->gate->Open();
  // The main thread can take the mutex, and so signal, only while this wait has released all three
  // levels. Were one level kept, the wait would end by its timeout instead and `woken` would stay 0.
  // The timeout only keeps a broken build from hanging; a pass never depends on it.
  while (!w->signalled) {
    if (!ConditionWait(w->cond, 60000)) break;
  }
  w->woken = w->signalled;
  w->depthAfter = w->mutex->depth;
  MutexUnlock(w->mutex);
  MutexUnlock(w->mutex);
  MutexUnlock(w->mutex);
  return 0;
}

TEST(ThreadTest, ConditionWaitReleasesEveryRecursionLevel) {
  NMutex mutex;
  MutexInit(&mutex);
  NCondition cond;
  ConditionInit(&cond, &mutex);
  Gate started;
  RecursiveWait w = {&started, &mutex, &cond, 0, 0, 0};
  u32 id = 0;
  ASSERT_TRUE(ThreadStart(HoldThreeTimesAndWait, &w, &id));
  started.WaitOpen();
  MutexLock(&mutex);
  EXPECT_TRUE(MutexIsOwned(&mutex));
  EXPECT_EQ(1, mutex.depth);
  w.signalled = 1;
  ConditionSignal(&cond);
  MutexUnlock(&mutex);
  ASSERT_TRUE(ThreadJoin(id, kWaitForever));
  EXPECT_EQ(1, w.woken) << "the waiter kept a recursion level: the main thread got the mutex only after "
                           "the wait timed out";
  EXPECT_EQ(3, w.depthAfter);
  ConditionDestroy(&cond);
  MutexDestroy(&mutex);
}

TEST(ThreadTest, WaitWithoutHoldingTheMutexIsRefused) {
  NMutex mutex;
  MutexInit(&mutex);
  NCondition cond;
  ConditionInit(&cond, &mutex);
  EXPECT_FALSE(ConditionWait(&cond, kWaitForever));  // returns at once instead of sleeping
  MutexLock(&mutex);
  EXPECT_FALSE(ConditionWait(&cond, 10));  // a real timeout
  EXPECT_EQ(1, mutex.depth);
  MutexUnlock(&mutex);
  EXPECT_EQ(0u, mutex.owner);
  ConditionDestroy(&cond);
  MutexDestroy(&mutex);
}

}  // namespace
