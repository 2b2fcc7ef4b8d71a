// The async call pool: 32 calls on threads of their own, the 33rd answered at once on the calling thread,
// a call that never ends keeping only its own slot, and a shutdown that leaves it running.
#include <gtest/gtest.h>
#include <windows.h>

#include "AsyncPool.h"

namespace {

HANDLE g_gate;
DWORD g_caller;
volatile LONG g_inline;
volatile LONG g_finished;

void BlockingCall(NString* out, const char*) {
  if (GetCurrentThreadId() == g_caller) InterlockedIncrement(&g_inline);
  else WaitForSingleObject(g_gate, INFINITE);
  StringAssignCStr(out, "true");
  InterlockedIncrement(&g_finished);
}

void QuickCall(NString* out, const char* args) {
  StringAssignCStr(out, args);
  InterlockedIncrement(&g_finished);
}

bool ReapUntil(i32 busy) {
  for (int i = 0; i < 20000; ++i) {
    ReapAsyncPool();
    if (AsyncPoolBusySlots() == busy) return true;
    SleepEx(1, FALSE);
  }
  return false;
}

TEST(AsyncPoolWinTest, TheThirtyThirdCallRunsAtOnceOnTheCaller) {
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_caller = GetCurrentThreadId();
  g_inline = 0;
  g_finished = 0;
  for (int i = 0; i < kAsyncPoolSlots; ++i) RunAsync(BlockingCall, "{}", nullptr);
  EXPECT_EQ(kAsyncPoolSlots, AsyncPoolBusySlots());
  EXPECT_EQ(0, g_inline);
  RunAsync(BlockingCall, "{}", nullptr);
  EXPECT_EQ(1, g_inline);  // answered before RunAsync returned
  SetEvent(g_gate);
  EXPECT_TRUE(ReapUntil(0));
  EXPECT_EQ(kAsyncPoolSlots + 1, g_finished);
  CloseHandle(g_gate);
}

TEST(AsyncPoolWinTest, AStuckCallKeepsOnlyItsSlotAndOutlivesShutdown) {
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_caller = 0;
  g_finished = 0;
  RunAsync(BlockingCall, "{}", nullptr);
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kAsyncPoolSlots - 1; ++i) RunAsync(QuickCall, "1", nullptr);
    EXPECT_TRUE(ReapUntil(1));
  }
  EXPECT_EQ(3 * (kAsyncPoolSlots - 1), g_finished);
  EXPECT_FALSE(AsyncPoolShutdown(50));
  EXPECT_EQ(0, AsyncPoolBusySlots());
  SetEvent(g_gate);
  while (g_finished != 3 * (kAsyncPoolSlots - 1) + 1) SleepEx(1, FALSE);
  CloseHandle(g_gate);
  EXPECT_TRUE(AsyncPoolShutdown(50));
}

}  // namespace
