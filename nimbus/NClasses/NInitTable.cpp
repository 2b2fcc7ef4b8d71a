/*
 * Runs start-up functions once, core entries before added ones, and measures elapsed time from a
 * clock base that is set on first need.
 */
#include "NInitTable.h"

#include "NClock.h"
#include "NLog.h"
#include "NThread.h"

static NInitTable g_table;
static volatile u64 g_clockBase;

static i32 InitClockBase() {
  // Zero means unset, so bit 0 is forced on: a reading of 5000 is stored as 5001.
  if (g_clockBase == 0) g_clockBase = MonotonicMs() | 1;
  return 0;
}

static i32 InitGlobalLocks() {
  ThreadRegistryInit();
  LogInit();
  return 0;
}

static const NInitialiser kCoreInitialisers[] = {InitClockBase, InitGlobalLocks};

bool InitTableAdd(NInitTable* table, NInitialiser initialiser) {
  if (!initialiser) return false;
  SpinLock(&table->lock);
  bool ok = !table->ran && table->addedCount < kInitCapacity;
  if (ok) table->added[table->addedCount++] = initialiser;
  SpinUnlock(&table->lock);
  return ok;
}

i32 InitTableRun(NInitTable* table) {
  SpinLock(&table->lock);
  bool first = !table->ran;
  // Set before any entry runs, so later adds are refused and the unlocked loops see a fixed list.
  table->ran = 1;
  SpinUnlock(&table->lock);
  if (!first) return 0;
  for (NInitialiser init : kCoreInitialisers) {
    if (i32 r = init()) return r;
  }
  for (i32 i = 0; i < table->addedCount; ++i) {
    if (i32 r = table->added[i]()) return r;
  }
  return 0;
}

bool AddInitialiser(NInitialiser initialiser) { return InitTableAdd(&g_table, initialiser); }

i32 RunInitialisers() { return InitTableRun(&g_table); }

u64 ClockBaseElapsedMs() {
  InitClockBase();
  // Without the mask, a reading of 5000 minus 5001 would wrap to a huge unsigned value.
  return MonotonicMs() - (g_clockBase & ~1ull);
}
