// Small secret-handling helpers used by the public-key code: wiping that the optimiser keeps, a value
// barrier that stops masks from turning back into branches, and constant-time byte tests.
#pragma once
#include <string.h>

#include "NClasses/NTypes.h"

inline void PkWipe(void* p, size_t n) {
  if (!p || !n) return;
  memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
}

inline u64 PkBarrier64(u64 v) {
  __asm__ __volatile__("" : "+r"(v));
  return v;
}

inline u32 PkBarrier32(u32 v) {
  __asm__ __volatile__("" : "+r"(v));
  return v;
}

// 1 when the n bytes are all zero; never stops early.
inline int PkCtIsZero(const void* p, i32 n) {
  if (n < 0 || (n > 0 && !p)) return 0;
  const u8* b = static_cast<const u8*>(p);
  u32 acc = 0;
  for (i32 i = 0; i < n; ++i) acc |= b[i];
  acc = PkBarrier32(acc);
  return static_cast<int>(((acc - 1) >> 8) & 1);
}

inline int PkCtMemEqual(const void* a, const void* b, i32 n) {
  if (n < 0 || (n > 0 && (!a || !b))) return 0;
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  u32 acc = 0;
  for (i32 i = 0; i < n; ++i) acc |= static_cast<u32>(x[i] ^ y[i]);
  acc = PkBarrier32(acc);
  return static_cast<int>(((acc - 1) >> 8) & 1);
}

// 1 when a < b as big-endian unsigned integers of n bytes.
inline int PkCtLessThan(const u8* a, const u8* b, i32 n) {
  if (n < 1 || !a || !b) return 0;
  u32 borrow = 0;
  for (i32 i = n - 1; i >= 0; --i) borrow = PkBarrier32(((static_cast<u32>(a[i]) - b[i] - borrow) >> 8) & 1);
  return static_cast<int>(borrow);
}

// All-ones when flag is non-zero, else zero.
inline u64 PkMask64(u64 flag) { return PkBarrier64(0 - static_cast<u64>(flag != 0)); }

inline void PkCtSwap64(u64 flag, u64* x, u64* y, int count) {
  u64 mask = PkMask64(flag);
  for (int i = 0; i < count; ++i) {
    u64 t = mask & (x[i] ^ y[i]);
    x[i] ^= t;
    y[i] ^= t;
  }
}

// Reads row (index & 15) of 16 rows of rowWords 64-bit words, touching every row.
inline void PkCtLookup64(const u64* table, int rowWords, u32 index, u64* out) {
  for (int j = 0; j < rowWords; ++j) out[j] = 0;
  for (u32 i = 0; i < 16; ++i) {
    u64 mask = PkMask64(PkBarrier32(static_cast<u32>(i == (index & 15))));
    const u64* row = table + static_cast<size_t>(i) * rowWords;
    for (int j = 0; j < rowWords; ++j) out[j] |= row[j] & mask;
  }
}
