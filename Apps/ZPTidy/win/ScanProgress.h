// The progress record of the running long task: written by the backend on the worker thread, copied
// under the progress mutex by the UI loop for the "scan.progress" event.
#pragma once
#include "NClasses/NTypes.h"

enum NScanState : i32 { kScanRunning = 1, kScanDone = 2, kScanCancelled = 3 };

struct ScanProgress {
  i32 state;    // NScanState, sent as "phase"
  i32 percent;  // 0..100
  i64 bytes;
  i64 files;
  char current[260];  // UTF-8, NUL-terminated
};
