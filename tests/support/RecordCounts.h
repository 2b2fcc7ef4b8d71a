// How many records some process-wide registries hold, read under their own locks, for tests that show
// a record is reused or released rather than leaked.
#pragma once
#include "NClasses/NTypes.h"

// Records of the thread registry (started, joined or detached threads, reusable ones included).
i32 ThreadRegistryRecordCount();
// Waits until the detached thread id has returned from its entry and the registry has freed its record
// (the registry's `finished` condition wakes the wait); the case's limit is the only bound. A test whose
// detached thread uses the test's locals waits for this before they go.
void ThreadRegistryWaitDetachedEnd(u32 id);
// Bridge reply records alive.
i32 BridgeLiveRecordCount();
