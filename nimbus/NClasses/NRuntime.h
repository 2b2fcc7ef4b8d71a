// Runtime start-up and shutdown: the arenas, the thread registry and the log's locks, with the teardown
// registered on the process exit list.
#pragma once
#include "NTypes.h"

void RuntimeInit();
bool RuntimeInitMainThread();  // RuntimeInit, then adopts the calling thread as the main thread
void RuntimeShutdown();        // the exit-list callback
// 0 not started or shut down, 1 starting, 2 ready.
i32 RuntimeState();

// Internal to the front end: the arena table that RuntimeInit fills.
struct NAllocator;
NAllocator** RuntimeArenas();
