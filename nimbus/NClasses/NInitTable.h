// The initialiser table that the process entry runs after RuntimeInit and before main: process-wide state
// that must exist before any thread but the first can run (the clock base, global locks). A nonzero
// result of any entry ends the process with exit code 255.
#pragma once
#include "NTypes.h"

typedef i32 (*NInitialiser)();

// Adds an entry after the core's own; false when the table is full or has already run.
bool AddInitialiser(NInitialiser initialiser);
// Runs the table once, in order; returns the first nonzero result (later entries are then not run).
i32 RunInitialisers();
// Milliseconds of the monotonic clock since the table ran (since the first call when it has not run).
u64 ClockBaseElapsedMs();
// For tests that run many cases in one process: empties the table and lets it run again (the clock base
// stays).
void InitTableResetForTests();
