// The web shell's script queue: scripts from many threads run on the flushing thread in each sender's
// order, one wake-up stands for every script that arrives before the flush, a full queue drops and logs,
// and a wake-up that could not be posted is asked for again. Natively under ASan and the thread sanitizer.
// test-option: tsan
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NClasses/NCondition.h"
#include "NimbusUI/UIWeb/NScriptQueue.h"

namespace {

// Stands in for the UI thread's message queue: counts wake-ups and lets a waiting thread see them.
struct Waker {
  NMutex mutex;
  NCondition cond;
  i32 posted = 0;     // wake-ups asked for
  i32 delivered = 0;  // wake-ups the "UI thread" has taken
  bool refuse = false;
  Waker() {
    MutexInit(&mutex);
    ConditionInit(&cond, &mutex);
  }
  ~Waker() {
    ConditionDestroy(&cond);
    MutexDestroy(&mutex);
  }
  i32 Posted() {
    NMutexScope lock(&mutex);
    return posted;
  }
};

bool Wake(void* target) {
  Waker* w = static_cast<Waker*>(target);
  NMutexScope lock(&w->mutex);
  if (w->refuse) return false;
  ++w->posted;
  ConditionBroadcast(&w->cond);
  return true;
}

void Collect(void* target, const char* script) { static_cast<std::vector<std::string>*>(target)->push_back(script); }

struct QueueTest : ::testing::Test {
  Waker waker;
  NScriptQueue queue;
  std::vector<std::string> ran;
  void SetUp() override { ScriptQueueInit(&queue, Wake, &waker); }
  void TearDown() override { ScriptQueueRelease(&queue); }
  void Flush() { ScriptQueueFlush(&queue, Collect, &ran); }
};

TEST_F(QueueTest, OneWakeUpForManyScriptsAndAgainAfterTheFlush) {
  EXPECT_FALSE(ScriptQueuePush(&queue, ""));
  EXPECT_FALSE(ScriptQueuePush(&queue, nullptr));
  EXPECT_EQ(0, waker.Posted());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(ScriptQueuePush(&queue, ("s" + std::to_string(i)).c_str()));
  EXPECT_EQ(1, waker.Posted());
  Flush();
  ASSERT_EQ(10u, ran.size());
  for (int i = 0; i < 10; ++i) EXPECT_EQ("s" + std::to_string(i), ran[size_t(i)]);
  ASSERT_TRUE(ScriptQueuePush(&queue, "next"));
  EXPECT_EQ(2, waker.Posted());
  ScriptQueueClear(&queue);  // dropped unrun; the next script asks for a wake-up again
  Flush();
  EXPECT_EQ(10u, ran.size());
  ASSERT_TRUE(ScriptQueuePush(&queue, "after clear"));
  EXPECT_EQ(3, waker.Posted());
}

TEST_F(QueueTest, FullQueueDropsAndLogsUntilFlushed) {
  for (i32 i = 0; i < kScriptQueueLimit; ++i) ASSERT_TRUE(ScriptQueuePush(&queue, "x"));
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(ScriptQueuePush(&queue, "lost"));
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, log.find("script dropped")) << log;
  Flush();
  EXPECT_EQ(size_t(kScriptQueueLimit), ran.size());
  EXPECT_TRUE(ScriptQueuePush(&queue, "kept"));
  Flush();
  EXPECT_EQ("kept", ran.back());
}

TEST_F(QueueTest, RefusedWakeUpIsAskedForAgain) {
  waker.refuse = true;
  ASSERT_TRUE(ScriptQueuePush(&queue, "a"));  // queued all the same
  waker.refuse = false;
  ASSERT_TRUE(ScriptQueuePush(&queue, "b"));
  EXPECT_EQ(1, waker.Posted());
  Flush();
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), ran);
}

// Senders on several threads while a "UI thread" flushes whenever it is woken: nothing is lost, each
// sender's scripts run in its order, and there are never more wake-ups than scripts.
TEST_F(QueueTest, SendersOnThreadsAgainstAFlushingThread) {
  const int kSenders = 6, kEach = 500;
  std::atomic<bool> sendersDone{false};
  std::thread ui([&] {
    for (;;) {
      MutexLock(&waker.mutex);
      while (waker.delivered == waker.posted && !sendersDone) ConditionWait(&waker.cond, kWaitForever);
      bool last = waker.delivered == waker.posted && sendersDone;
      waker.delivered = waker.posted;
      MutexUnlock(&waker.mutex);
      Flush();
      if (last) return;
    }
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(ScriptQueuePush(&queue, (std::to_string(t) + ":" + std::to_string(i)).c_str()));
    });
  }
  for (std::thread& s : senders) s.join();
  {
    NMutexScope lock(&waker.mutex);
    sendersDone = true;
    ConditionBroadcast(&waker.cond);
  }
  ui.join();
  ASSERT_EQ(size_t(kSenders * kEach), ran.size());
  std::vector<int> next(kSenders, 0);
  for (const std::string& s : ran) {
    int t = std::stoi(s.substr(0, s.find(':')));
    EXPECT_EQ(next[size_t(t)]++, std::stoi(s.substr(s.find(':') + 1))) << s;
  }
  EXPECT_LE(waker.Posted(), kSenders * kEach);
  EXPECT_GE(waker.Posted(), 1);
}

}  // namespace
