#include "AppLocks.h"

namespace {
struct LazyMutex {
  volatile i32 guard;
  volatile i32 ready;
  NMutex mutex;
};

LazyMutex g_excludes, g_history, g_quarantine;

// Callers may arrive from several threads at once before the first use, so initialisation runs once
// under a spin lock; the locks live for the whole process.
NMutex* Get(LazyMutex* m) {
  if (AtomicLoad(&m->ready)) return &m->mutex;
  SpinLock(&m->guard);
  if (!m->ready) {
    MutexInit(&m->mutex);
    AtomicStore(&m->ready, 1);
  }
  SpinUnlock(&m->guard);
  return &m->mutex;
}
}  // namespace

NMutex* ExcludeCacheLock() { return Get(&g_excludes); }
NMutex* HistoryLock() { return Get(&g_history); }
NMutex* QuarantineLock() { return Get(&g_quarantine); }
