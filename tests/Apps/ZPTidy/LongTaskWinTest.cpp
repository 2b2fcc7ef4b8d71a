// The long-task slot with a runner of the test's own: one task at a time, the argument limit, the cancel
// flag, delivery through the UI loop's turns and a shutdown that leaves a stuck worker behind.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "LongTask.h"
#include "NClasses/NClock.h"

namespace {

struct Seen {
  size_t argsLength = 0;
  i64 number = 0;
  i32 kind = 0;
  i32 cancelAtStart = -1;
  bool waitForCancel = false;
  volatile i32 entered = 0;
  HANDLE block = nullptr;
} g_seen;

NString TestRunner(LongTaskState* task) {
  g_seen.argsLength = strlen(task->args);
  g_seen.number = task->number;
  g_seen.kind = task->kind;
  g_seen.cancelAtStart = AtomicLoad(&task->cancel);
  AtomicStore(&g_seen.entered, 1);
  if (g_seen.block) WaitForSingleObject(g_seen.block, INFINITE);
  while (g_seen.waitForCancel && !AtomicLoad(&task->cancel)) SleepEx(1, FALSE);
  return StringFromCStr("{\"done\":true}");
}

// Turns of the UI loop until the slot is idle again.
bool PumpUntilIdle() {
  for (int i = 0; i < 100000; ++i) {
    LongTaskPump(i64(MonotonicMs()));
    if (!g_longTask.running && !g_longTask.startRequested) return true;
    SleepEx(1, FALSE);
  }
  return false;
}

class LongTaskWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_seen = Seen();
    LongTaskReset();
    SetLongTaskRunner(TestRunner);
  }
  void TearDown() override {
    EXPECT_TRUE(PumpUntilIdle());
    SetLongTaskRunner(nullptr);
  }
};

TEST_F(LongTaskWinTest, OneTaskAtATimeWithItsArgumentsCut) {
  std::string args(20000, 'a');
  ASSERT_TRUE(StartTask(6, nullptr, args.c_str(), 7));
  // Pending: a second request is refused and the first stays as it was.
  EXPECT_FALSE(StartTask(2, nullptr, "{}", 1));
  EXPECT_EQ(6, g_longTask.kind);
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(16383u, g_seen.argsLength);
  EXPECT_EQ(7, g_seen.number);
  EXPECT_EQ(6, g_seen.kind);
  // Idle again: the next task is accepted.
  EXPECT_TRUE(StartTask(2, nullptr, nullptr, 0));
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(0u, g_seen.argsLength);
}

TEST_F(LongTaskWinTest, RefusedWhileRunningAndCancelClearedByTheNextStart) {
  EXPECT_EQ(0, CancelTask());
  EXPECT_EQ(1, CancelTask());
  g_seen.waitForCancel = true;
  ASSERT_TRUE(StartTask(1, nullptr, nullptr, 0));
  LongTaskPump(i64(MonotonicMs()));  // starts the worker
  ASSERT_TRUE(g_longTask.running);
  EXPECT_FALSE(StartTask(1, nullptr, nullptr, 0));
  while (!AtomicLoad(&g_seen.entered)) SleepEx(1, FALSE);
  EXPECT_EQ(0, CancelTask());
  ASSERT_TRUE(PumpUntilIdle());
  EXPECT_EQ(0, g_seen.cancelAtStart);
}

TEST_F(LongTaskWinTest, ShutdownLeavesAStuckWorkerRunningAndSaysSo) {
  g_seen.block = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(StartTask(15, nullptr, nullptr, 0));
  LongTaskPump(i64(MonotonicMs()));
  u32 id = g_longTask.workerThreadId;
  ASSERT_NE(0u, id);
  EXPECT_FALSE(LongTaskShutdown(50));
  EXPECT_EQ(1, AtomicLoad(&g_longTask.cancel));
  EXPECT_FALSE(g_longTask.running);
  // Let the worker end so that nothing outlives the test.
  SetEvent(g_seen.block);
  while (!AtomicLoad(&g_longTask.done)) SleepEx(1, FALSE);
  CloseHandle(g_seen.block);
  g_seen.block = nullptr;
  EXPECT_TRUE(LongTaskShutdown(1000));
}

TEST(LongTaskProgressTest, EventDataInItsFixedKeyOrder) {
  ScanProgress p = {};
  p.state = kScanCancelled;
  p.percent = 42;
  p.files = 3;
  p.bytes = 5000000000;
  SetProgressCurrent(&p, "C:\\a \"b\"\n");
  NString json = ProgressEventJson(&p);
  EXPECT_STREQ("{\"phase\":3,\"percent\":42,\"files\":3,\"bytes\":5000000000,\"current\":\"C:\\\\a \\\"b\\\"\\n\"}",
               StringData(&json));
  StringRelease(&json);
  // A current text that fills the record without its NUL is cut at byte 259.
  memset(p.current, 'x', sizeof p.current);
  json = ProgressEventJson(&p);
  std::string text = StringData(&json);
  size_t at = text.find("\"current\":\"") + 11;
  EXPECT_EQ(std::string(259, 'x') + "\"}", text.substr(at));
  StringRelease(&json);
  // A long UTF-8 text is cut whole characters only.
  std::string han;
  for (int i = 0; i < 100; ++i) han += "\xE4\xBD\xA0";
  SetProgressCurrent(&p, han.c_str());
  EXPECT_EQ(258u, strlen(p.current));
}

}  // namespace
