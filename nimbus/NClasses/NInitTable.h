// The initialiser table that the process entry runs after RuntimeInit and before main: process-wide state
// that must exist before any thread but the first can run (the clock base, global locks). A nonzero
// result of any entry ends the process with exit code 255.
#pragma once
#include "NTypes.h"

typedef i32 (*NInitialiser)();

constexpr i32 kInitCapacity = 32;

// One table: the core's own entries first, then those added, run once. The process has one; a record of
// one's own (zeroed) behaves the same and is what tests run.
struct NInitTable {
  NInitialiser added[kInitCapacity];
  i32 addedCount;
  volatile i32 lock;
  volatile i32 ran;
};

// Adds an entry after the core's own; false when the table is full or has already run.
bool InitTableAdd(NInitTable* table, NInitialiser initialiser);
// Runs the table once, in order; returns the first nonzero result (later entries are then not run).
i32 InitTableRun(NInitTable* table);

// The process's table.
bool AddInitialiser(NInitialiser initialiser);
i32 RunInitialisers();
// Milliseconds of the monotonic clock since the table ran (since the first call when it has not run).
u64 ClockBaseElapsedMs();
