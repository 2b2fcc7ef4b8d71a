// Recursive mutex over a critical section (spin count 4000) with its owner and depth, and its scoped locker.
#pragma once
#include "NOs.h"

struct NMutex {
  NCriticalSection cs;
  volatile u32 owner;  // 0 when free; written only while the critical section is held
  i32 depth;
};

void MutexInit(NMutex* m);
void MutexDestroy(NMutex* m);
void MutexLock(NMutex* m);
void MutexUnlock(NMutex* m);
// True when the calling thread holds the mutex.
bool MutexIsOwned(const NMutex* m);

struct NMutexLocker {
  NMutex* mutex;
};

void MutexLockerInit(NMutexLocker* locker, NMutex* m);
void MutexLockerRelease(NMutexLocker* locker);

// Scope guard for C++ callers: locks on construction, unlocks on destruction.
class NMutexScope {
 public:
  explicit NMutexScope(NMutex* m) { MutexLockerInit(&locker_, m); }
  ~NMutexScope() { MutexLockerRelease(&locker_); }
  NMutexScope(const NMutexScope&) = delete;
  NMutexScope& operator=(const NMutexScope&) = delete;

 private:
  NMutexLocker locker_;
};
