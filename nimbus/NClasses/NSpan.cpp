/*
 * Empties spans; SpanFree also releases the data and leaves no stale pointer.
 */
#include "NSpan.h"

#include "NMemory.h"

NSpan* SpanReset(NSpan* span) {
  span->data = nullptr;
  span->length = 0;
  return span;
}

void SpanFree(NSpan* span) {
  MemFree(span->data);
  SpanReset(span);
}
