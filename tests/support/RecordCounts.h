// How many records some process-wide registries hold, read under their own locks, for tests that show
// a record is reused or released rather than leaked.
#pragma once
#include "NClasses/NTypes.h"

// Records of the thread registry (started, joined or detached threads, reusable ones included).
i32 ThreadRegistryRecordCount();
// Bridge reply records alive.
i32 BridgeLiveRecordCount();
