#include "NWipe.h"

#include <string.h>

void WipeBytes(void* buffer, u64 n) {
  if (!buffer || n == 0) return;
  // A plain memset, whose wide stores cost little beside word-by-word volatile ones (every call wipes its
  // key material and state, a measurable share of a short call), kept by the barrier: it tells the
  // compiler the memory is read afterwards, so the stores cannot be dropped nor the old contents assumed.
  memset(buffer, 0, n);
  __asm__ __volatile__("" : : "r"(buffer) : "memory");
}

__attribute__((noinline)) void WipeStack(u32 bytes) {
  u64 area[512];
  u32 words = bytes / 8 < 512 ? bytes / 8 : 512;
  // The stack grows down: the area's top lies right below the caller's frame, where the frames of the
  // routines it called just were. A plain memset (wide stores, unlike word-by-word volatile ones) is kept
  // by the barrier, which tells the compiler the area is read.
  memset(area + 512 - words, 0, 8 * words);
  __asm__ __volatile__("" : : "r"(area) : "memory");
}
