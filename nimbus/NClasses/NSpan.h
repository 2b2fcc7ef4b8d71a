// A data pointer with a 64-bit length.
#pragma once
#include "NTypes.h"

struct NSpan {
  void* data;
  i64 length;
};

NSpan* SpanReset(NSpan* span);  // null, 0
void SpanFree(NSpan* span);     // frees the data with MemFree and empties the span
