/*
 * Captures the stack without skipping frames, so this function's own frame may be included.
 */
#include <windows.h>

#include "NStackTrace.h"

i32 CaptureStackTrace(void** frames, i32 max) {
  if (!frames || max <= 0) return 0;
  return RtlCaptureStackBackTrace(0, static_cast<DWORD>(max), frames, nullptr);
}
