/*
 * Waits on a condition variable whose mutex may be held recursively. ConditionWait hands the mutex
 * over completely and returns with the caller's depth restored, after a timeout too.
 */
#include "NCondition.h"

void ConditionInit(NCondition* c, NMutex* m) {
  OsConditionInit(&c->cv);
  c->mutex = m;
}

void ConditionDestroy(NCondition* c) { OsConditionDelete(&c->cv); }

bool ConditionWait(NCondition* c, u32 timeoutMs) {
  NMutex* m = c->mutex;
  // Sleeping on a lock the caller does not hold would release somebody else's critical section.
  if (!m || !MutexIsOwned(m)) return false;
  i32 depth = m->depth;
  // Owner and depth are cleared while the lock is still held, because another thread may set them
  // once the sleep releases it.
  m->owner = 0;
  m->depth = 0;
  // At depth 3 this leaves twice and the sleep releases the last level.
  for (i32 i = 1; i < depth; ++i) OsCriticalSectionLeave(&m->cs);
  bool woken = OsConditionSleep(&c->cv, &m->cs, timeoutMs);
  for (i32 i = 1; i < depth; ++i) OsCriticalSectionEnter(&m->cs);
  m->owner = OsCurrentThreadId();
  m->depth = depth;
  return woken;
}

void ConditionSignal(NCondition* c) { OsConditionWake(&c->cv); }
void ConditionBroadcast(NCondition* c) { OsConditionWakeAll(&c->cv); }

void ThreadSleepMs(u32 ms) { OsSleepMs(ms); }
u32 CurrentThreadId() { return OsCurrentThreadId(); }
