/*
 * Splits a folder list in one forward pass; a part of blanks alone leaves start at its separator
 * and stores nothing.
 */
#include "ScanRoots.h"

i32 SplitScanRoots(const char* text, NString* out, i32 capacity) {
  i32 count = 0;
  if (!text) return 0;
  const char* p = text;
  while (*p && count < capacity) {
    while (*p == ' ' || *p == '\t') ++p;
    const char* start = p;
    while (*p && *p != ',' && *p != ';') ++p;
    if (p > start) out[count++] = StringFromData(start, static_cast<i32>(p - start));
    if (*p) ++p;
  }
  return count;
}
