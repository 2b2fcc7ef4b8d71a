/*
 * Tracks owner and depth around a critical section, changing both only while it is held.
 */
#include "NMutex.h"

void MutexInit(NMutex* m) {
  OsCriticalSectionInit(&m->cs, 4000);
  m->owner = 0;
  m->depth = 0;
}

void MutexDestroy(NMutex* m) { OsCriticalSectionDelete(&m->cs); }

void MutexLock(NMutex* m) {
  OsCriticalSectionEnter(&m->cs);
  m->owner = OsCurrentThreadId();
  m->depth += 1;
}

void MutexUnlock(NMutex* m) {
  // The bookkeeping comes before the leave: once the section is released, another thread may enter
  // and write its own owner and depth.
  i32 before = m->depth;
  if (before > 0) m->depth = before - 1;
  if (before <= 1) m->owner = 0;
  OsCriticalSectionLeave(&m->cs);
}

bool MutexIsOwned(const NMutex* m) { return m->depth > 0 && m->owner == OsCurrentThreadId(); }

void MutexLockerInit(NMutexLocker* locker, NMutex* m) {
  locker->mutex = m;
  MutexLock(m);
}

void MutexLockerRelease(NMutexLocker* locker) {
  if (locker->mutex) MutexUnlock(locker->mutex);
  locker->mutex = nullptr;
}
