#include "NWipe.h"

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
