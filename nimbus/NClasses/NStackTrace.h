// Return addresses of the calling thread's stack, for crash reports.
#pragma once
#include "NTypes.h"

// The number of addresses stored, innermost first; 0 for a null array or max <= 0.
i32 CaptureStackTrace(void** frames, i32 max);
