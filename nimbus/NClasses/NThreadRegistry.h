// The record behind the thread registry of NThread.h, for code that looks at the registry as a whole
// rather than at one thread. Its list and every record in it are read and changed only under lock.
#pragma once
#include "NCleanupList.h"
#include "NCondition.h"
#include "NThread.h"

struct NThreadRegistry {
  NCleanupList list;  // values are NThreadRecord pointers
  NMutex lock;
  NCondition finished;  // finished threads wake its waiters
  volatile i32 initialised;
  volatile i32 initLock;
  i64 startCounter;
};

// Filled by ThreadRegistryInit.
extern NThreadRegistry g_threadRegistry;
