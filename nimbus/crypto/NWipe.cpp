#include "NWipe.h"

#include <string.h>

void WipeBytes(void* buffer, u64 n) {
  if (!buffer || n == 0) return;
  volatile u8* p = static_cast<volatile u8*>(buffer);
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    *p++ = 0;
    --n;
  }
  volatile u64* w = reinterpret_cast<volatile u64*>(p);
  for (; n >= 8; n -= 8) *w++ = 0;
  p = reinterpret_cast<volatile u8*>(w);
  while (n--) *p++ = 0;
  // Tells the compiler the memory was read, so later code cannot assume the old contents either.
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
