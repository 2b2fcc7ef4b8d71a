/*
 * Compares buffers by the distance between their start addresses, so no end address is computed
 * that could wrap around.
 */
#include "NBufferOverlap.h"

u8 RangesOverlap(const void* a, u64 aLen, const void* b, u64 bLen) {
  if (!a || !b || aLen == 0 || bLen == 0) return 0;
  uintptr_t x = reinterpret_cast<uintptr_t>(a);
  uintptr_t y = reinterpret_cast<uintptr_t>(b);
  if (x <= y) return (y - x) < aLen;
  return (x - y) < bLen;
}

u8 BuffersOverlapDistinct(const void* a, const void* b, u64 len) {
  if (!a || !b || len == 0 || a == b) return 0;
  uintptr_t x = reinterpret_cast<uintptr_t>(a);
  uintptr_t y = reinterpret_cast<uintptr_t>(b);
  uintptr_t d = x < y ? y - x : x - y;
  return d < len;
}
