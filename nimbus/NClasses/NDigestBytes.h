// Byte-order helpers and scratch wiping shared by the digest and checksum code.
#pragma once
#include <string.h>

#include "NTypes.h"

inline u32 DigestLoadBe32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline u64 DigestLoadBe64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return __builtin_bswap64(v);
}

inline u32 DigestLoadLe32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

inline void DigestStoreBe32(u8* p, u32 v) {
  v = __builtin_bswap32(v);
  memcpy(p, &v, 4);
}

inline void DigestStoreBe64(u8* p, u64 v) {
  v = __builtin_bswap64(v);
  memcpy(p, &v, 8);
}

inline void DigestStoreLe64(u8* p, u64 v) { memcpy(p, &v, 8); }

// A plain memset of a buffer that is dead afterwards may be removed by the optimiser; the empty asm
// that "reads" the memory keeps it, so no message data or chaining state is left on the stack.
inline void DigestWipe(void* p, size_t n) {
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}
