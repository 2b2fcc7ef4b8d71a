/*
 * Each table function turns user back into the task and changes its progress record under
 * g_progressMutex, which must already be initialised.
 */
#include "LongTaskProgress.h"

namespace {

ScanProgress* Record(void* user) { return &static_cast<LongTaskState*>(user)->progress; }

// The current text is not cleared, so it stays until SetCurrent replaces it.
void Begin(void* user) {
  MutexLock(&g_progressMutex);
  ScanProgress* p = Record(user);
  p->state = kScanRunning;
  p->percent = 0;
  p->bytes = 0;
  p->files = 0;
  MutexUnlock(&g_progressMutex);
}

// One lock covers both fields, so a reader cannot pair a new state with an old percent.
void SetState(void* user, i32 state, i32 percent) {
  MutexLock(&g_progressMutex);
  Record(user)->state = state;
  Record(user)->percent = percent;
  MutexUnlock(&g_progressMutex);
}

void SetCurrent(void* user, const char* text) {
  MutexLock(&g_progressMutex);
  SetProgressCurrent(Record(user), text);
  MutexUnlock(&g_progressMutex);
}

// Takes increments, not totals: 100 and then 50 bytes give 150.
void Add(void* user, u64 bytes, u64 files) {
  MutexLock(&g_progressMutex);
  Record(user)->bytes += i64(bytes);
  Record(user)->files += i64(files);
  MutexUnlock(&g_progressMutex);
}

}  // namespace

NTaskProgress LongTaskProgressOf(LongTaskState* task) {
  NTaskProgress p = {};
  p.user = task;
  p.begin = Begin;
  p.setState = SetState;
  p.setCurrent = SetCurrent;
  p.add = Add;
  return p;
}
