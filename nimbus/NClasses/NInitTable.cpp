#include "NInitTable.h"

#include "NClock.h"
#include "NLog.h"
#include "NThread.h"

static const i32 kInitCapacity = 32;
static NInitialiser g_added[kInitCapacity];
static i32 g_addedCount;
static volatile i32 g_lock;
static volatile i32 g_ran;
static volatile u64 g_clockBase;

static i32 InitClockBase() {
  if (g_clockBase == 0) g_clockBase = MonotonicMs() | 1;
  return 0;
}

static i32 InitGlobalLocks() {
  ThreadRegistryInit();
  LogInit();
  return 0;
}

static const NInitialiser kCoreInitialisers[] = {InitClockBase, InitGlobalLocks};

bool AddInitialiser(NInitialiser initialiser) {
  if (!initialiser) return false;
  SpinLock(&g_lock);
  bool ok = !g_ran && g_addedCount < kInitCapacity;
  if (ok) g_added[g_addedCount++] = initialiser;
  SpinUnlock(&g_lock);
  return ok;
}

void InitTableResetForTests() {
  SpinLock(&g_lock);
  g_addedCount = 0;
  g_ran = 0;
  SpinUnlock(&g_lock);
}

i32 RunInitialisers() {
  SpinLock(&g_lock);
  bool first = !g_ran;
  g_ran = 1;
  SpinUnlock(&g_lock);
  if (!first) return 0;
  for (NInitialiser init : kCoreInitialisers) {
    if (i32 r = init()) return r;
  }
  for (i32 i = 0; i < g_addedCount; ++i) {
    if (i32 r = g_added[i]()) return r;
  }
  return 0;
}

u64 ClockBaseElapsedMs() {
  InitClockBase();
  return MonotonicMs() - (g_clockBase & ~1ull);
}
