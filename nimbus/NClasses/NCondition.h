// Condition variable bound to an NMutex. Waiting releases every recursion level of the mutex and
// restores them afterwards.
#pragma once
#include "NMutex.h"

struct NCondition {
  NConditionVariable cv;
  NMutex* mutex;
};

constexpr u32 kWaitForever = 0xFFFFFFFFu;

void ConditionInit(NCondition* c, NMutex* m);
void ConditionDestroy(NCondition* c);
// True when woken; false on timeout, or at once when the calling thread does not hold the mutex.
bool ConditionWait(NCondition* c, u32 timeoutMs);
void ConditionSignal(NCondition* c);
void ConditionBroadcast(NCondition* c);

void ThreadSleepMs(u32 ms);
u32 CurrentThreadId();
