/*
 * Computes comparisons, selections, swaps and table reads with masks instead of branches on the
 * data. Differences or borrows are gathered over the full length and reduced to 0 or 1; a flag or
 * row match is widened to an all-ones or all-zeros mask that picks bits by AND and OR. These
 * results pass through ValueBarrier before use. Branches depend on lengths, null pointers and loop
 * positions, which are treated as public.
 */
#include "NConstantTime.h"

#include <string.h>

__attribute__((noinline)) u64 ValueBarrier(u64 v) {
  // The volatile store and load must really happen, and the empty asm claims to modify r, so the
  // compiler can assume nothing about the result.
  volatile u64 slot = v;
  u64 r = slot;
  __asm__ __volatile__("" : "+r"(r));
  return r;
}

u64 ValueBarrier32(u32 v) { return ValueBarrier(v); }
u64 ValueBarrier64(u64 v) { return ValueBarrier(v); }

namespace {

u64 Load64(const u8* p) {
  // memcpy allows any alignment; the XOR, OR and mask uses here do not depend on byte order.
  u64 v;
  memcpy(&v, p, 8);
  return v;
}

// 1 when the OR-accumulated difference is zero: fold to one byte, then ((v - 1) >> 8) & 1.
u8 ZeroAccumulatorToBit(u64 acc) {
  acc |= acc >> 32;
  acc |= acc >> 16;
  acc |= acc >> 8;
  u32 v = static_cast<u32>(ValueBarrier(acc & 0xFF));
  // v = 0 wraps to 0xFFFFFFFF, whose bit 8 is 1; v = 1..255 gives at most 254, whose bit 8 is 0.
  return static_cast<u8>(((v - 1) >> 8) & 1);
}

// A flag of 0x100 has a zero low byte and gives mask 0; 1 or 0x80 gives all ones.
u64 MaskFromFlag(u32 flag) { return ValueBarrier(0 - static_cast<u64>((flag & 0xFF) != 0)); }

}  // namespace

u8 CtMemEqual(const void* a, const void* b, i32 n) {
  if (n == 0) return 1;
  if (n < 0 || !a || !b) return 0;
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  u64 acc = 0;
  i32 i = 0;
  for (; i + 8 <= n; i += 8) acc |= Load64(x + i) ^ Load64(y + i);
  for (; i < n; ++i) acc |= static_cast<u64>(x[i] ^ y[i]);
  return ZeroAccumulatorToBit(acc);
}

u8 CtIsZero(const void* buffer, i32 n) {
  if (n == 0) return 1;
  if (n < 0 || !buffer) return 0;
  const u8* x = static_cast<const u8*>(buffer);
  u64 acc = 0;
  i32 i = 0;
  for (; i + 8 <= n; i += 8) acc |= Load64(x + i);
  for (; i < n; ++i) acc |= x[i];
  return ZeroAccumulatorToBit(acc);
}

u8 CtLessThan(const u8* a, const u8* b, i32 n) {
  if (n < 1 || !a || !b) return 0;
  u32 borrow = 0;
  for (i32 i = n - 1; i >= 0; --i) {
    // Subtracts from the least significant byte up. 1 - 2 wraps to 0xFFFFFFFF, so bit 8 is the
    // borrow into the next byte; the borrow left after byte 0 means a < b.
    borrow = static_cast<u32>(ValueBarrier(((static_cast<u32>(a[i]) - b[i] - borrow) >> 8) & 1));
  }
  return static_cast<u8>(borrow);
}

u8 CtEqualU32(u32 x, u32 y) {
  u32 d = x ^ y;
  // d | -d has its top bit set for every non-zero d: 6 gives 0xFFFFFFFE, so top is 0. For d = 0
  // the inverted value is all ones and top is 1.
  u32 top = ~(d | (0u - d)) >> 31;
  return static_cast<u8>(ValueBarrier(top) & 1);
}

void CtSelectBytes(u32 flag, const void* a, const void* b, void* out, i32 n) {
  if (!out || n <= 0) return;
  u8* o = static_cast<u8*>(out);
  if (!a || !b) {
    memset(o, 0, static_cast<size_t>(n));
    return;
  }
  const u8* x = static_cast<const u8*>(a);
  const u8* y = static_cast<const u8*>(b);
  u64 mask = MaskFromFlag(flag);
  u64 keep = ValueBarrier(~mask);
  i32 i = 0;
  for (; i + 8 <= n; i += 8) {
    u64 v = (Load64(y + i) & keep) | (Load64(x + i) & mask);
    memcpy(o + i, &v, 8);
  }
  for (; i < n; ++i) o[i] = static_cast<u8>((y[i] & keep) | (x[i] & mask));
}

void CtSelectWords(u32 flag, u32* out, const u32* a, const u32* b, i32 count) {
  if (!out || count <= 0) return;
  if (!a || !b) {
    memset(out, 0, static_cast<size_t>(count) * 4);
    return;
  }
  u32 mask = static_cast<u32>(MaskFromFlag(flag));
  u32 keep = static_cast<u32>(ValueBarrier(~mask & 0xFFFFFFFFu));
  for (i32 i = 0; i < count; ++i) out[i] = (b[i] & keep) | (a[i] & mask);
}

void CtSwapWords64(u32 flag, u64* x, u64* y, i32 count) {
  if (!x || !y || count <= 0) return;
  u64 mask = MaskFromFlag(flag);
  for (i32 i = 0; i < count; ++i) {
    // t is x ^ y when swapping and 0 otherwise; both words are written either way.
    u64 t = mask & (x[i] ^ y[i]);
    x[i] ^= t;
    y[i] ^= t;
  }
}

void CtTableLookup(const u32* table, i32 rowWords, u32 index, u32* out) {
  if (!out || rowWords <= 0) return;
  memset(out, 0, static_cast<size_t>(rowWords) * 4);
  if (!table) return;
  u32 want = index & 15;
  for (u32 i = 0; i < 16; ++i) {
    u64 hit = ValueBarrier(CtEqualU32(i, want));
    u32 mask = static_cast<u32>(ValueBarrier(0 - hit));
    const u32* row = table + static_cast<size_t>(i) * rowWords;
    // One row has an all-ones mask and the other 15 add zeros, so OR into the cleared out leaves
    // that row. Index 18 selects row 2.
    for (i32 j = 0; j < rowWords; ++j) out[j] |= row[j] & mask;
  }
}

void CtTableLookup64(const u64* table, i32 rowWords, u32 index, u64* out) {
  if (!out || rowWords <= 0) return;
  memset(out, 0, static_cast<size_t>(rowWords) * 8);
  if (!table) return;
  u32 want = index & 15;
  for (u32 i = 0; i < 16; ++i) {
    u64 hit = ValueBarrier(CtEqualU32(i, want));
    // The subtraction is done in 64 bits, so a hit of 1 gives a mask covering the whole table
    // word.
    u64 mask = ValueBarrier(0 - hit);
    const u64* row = table + static_cast<size_t>(i) * rowWords;
    for (i32 j = 0; j < rowWords; ++j) out[j] |= row[j] & mask;
  }
}
