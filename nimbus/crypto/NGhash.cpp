/*
 * Folds message blocks into a GHASH accumulator, either by handing them to the PCLMUL back end or
 * with plain integer arithmetic. The portable path loads both operands bit-reflected, forms a
 * 256-bit product by two levels of Karatsuba, reduces it to 128 bits and reflects the result back.
 * No state is kept between calls: the caller owns accumulator, key and table.
 */
#include "NGhash.h"

#include <string.h>

#include "NWipe.h"

namespace {

// Reverses the bits of every byte of a 64-bit word.
u64 ReverseByteBits(u64 x) {
  x = ((x >> 1) & 0x5555555555555555ull) | ((x & 0x5555555555555555ull) << 1);
  x = ((x >> 2) & 0x3333333333333333ull) | ((x & 0x3333333333333333ull) << 2);
  x = ((x >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((x & 0x0F0F0F0F0F0F0F0Full) << 4);
  return x;
}

// A first byte of 0x80 becomes 0x01 and lands in bit 0 of v[0], so it stands for the element 1.
void Load(const u8* p, u64 v[2]) {
  memcpy(v, p, 16);
  v[0] = ReverseByteBits(v[0]);
  v[1] = ReverseByteBits(v[1]);
}

void Store(u8* p, const u64 v[2]) {
  u64 w[2] = {ReverseByteBits(v[0]), ReverseByteBits(v[1])};
  memcpy(p, w, 16);
}

// 128-bit product of two 64-bit values: Karatsuba over three 32-bit products.
void Clmul64(u64 a, u64 b, u64 out[2]) {
  u32 a0 = static_cast<u32>(a), a1 = static_cast<u32>(a >> 32);
  u32 b0 = static_cast<u32>(b), b1 = static_cast<u32>(b >> 32);
  u64 lo = Clmul32(a0, b0), hi = Clmul32(a1, b1);
  u64 mid = Clmul32(a0 ^ a1, b0 ^ b1) ^ lo ^ hi;
  out[0] = lo ^ (mid << 32);
  out[1] = hi ^ (mid >> 32);
}

}  // namespace

u64 Clmul32(u32 x, u32 y) {
  // Class i keeps the bits at positions i mod 4, and a product of classes i and j belongs to class
  // i + j mod 4. For 3 * 3, z0 = 1, z1 = 2 ^ 2 = 0 and z2 = 4, which gives 5, the carry-less
  // square.
  u64 x0 = x & 0x11111111u, x1 = x & 0x22222222u, x2 = x & 0x44444444u, x3 = x & 0x88888888u;
  u64 y0 = y & 0x11111111u, y1 = y & 0x22222222u, y2 = y & 0x44444444u, y3 = y & 0x88888888u;
  // Each class sum has at most eight terms per bit, so its carries never reach the next bit of the class.
  u64 z0 = (x0 * y0) ^ (x1 * y3) ^ (x2 * y2) ^ (x3 * y1);
  u64 z1 = (x0 * y1) ^ (x1 * y0) ^ (x2 * y3) ^ (x3 * y2);
  u64 z2 = (x0 * y2) ^ (x1 * y1) ^ (x2 * y0) ^ (x3 * y3);
  u64 z3 = (x0 * y3) ^ (x1 * y2) ^ (x2 * y1) ^ (x3 * y0);
  return (z0 & 0x1111111111111111ull) | (z1 & 0x2222222222222222ull) | (z2 & 0x4444444444444444ull) |
         (z3 & 0x8888888888888888ull);
}

void GhashMultiply(const u8 acc[16], const u8 h[16], u8 out[16]) {
  u64 a[2], b[2];
  Load(acc, a);
  Load(h, b);
  u64 lo[2], hi[2], mid[2];
  Clmul64(a[0], b[0], lo);
  Clmul64(a[1], b[1], hi);
  Clmul64(a[0] ^ a[1], b[0] ^ b[1], mid);
  mid[0] ^= lo[0] ^ hi[0];
  mid[1] ^= lo[1] ^ hi[1];
  u64 p0 = lo[0], p1 = lo[1] ^ mid[0], p2 = hi[0] ^ mid[1], p3 = hi[1];
  // x^128 = x^7 + x^2 + x + 1: fold the upper half down, then the few bits that spilled over again.
  u64 v0 = p2, v1 = p3;
  // The bits that the shifts by 1, 2 and 7 push past x^127. They fit in seven bits, so folding
  // them once more into r0 cannot spill again.
  u64 spill = (v1 >> 63) ^ (v1 >> 62) ^ (v1 >> 57);
  u64 r0 = v0 ^ (v0 << 1) ^ (v0 << 2) ^ (v0 << 7);
  u64 r1 = v1 ^ (v1 << 1) ^ (v1 << 2) ^ (v1 << 7) ^ (v0 >> 63) ^ (v0 >> 62) ^ (v0 >> 57);
  r0 ^= spill ^ (spill << 1) ^ (spill << 2) ^ (spill << 7);
  u64 r[2] = {p0 ^ r0, p1 ^ r1};
  Store(out, r);
  WipeBytes(a, sizeof a);
  WipeBytes(b, sizeof b);
  WipeBytes(lo, sizeof lo);
  WipeBytes(hi, sizeof hi);
  WipeBytes(mid, sizeof mid);
  WipeBytes(r, sizeof r);
}

void GhashBlocks(u8 acc[16], const u8 h[16], const NGhashKey* table, u8 backend, const u8* data, i32 count) {
  if (count <= 0 || !acc || !data) return;
  if (backend == kGhashClmul) {
    GhashBlocksClmul(acc, table, data, count);
    return;
  }
  for (i32 i = 0; i < count; ++i) {
    for (int j = 0; j < 16; ++j) acc[j] ^= data[16 * i + j];
    // Output may alias acc because both operands are loaded before the result is stored.
    GhashMultiply(acc, h, acc);
  }
}

void GhashUpdatePadded(u8 acc[16], const u8 h[16], const NGhashKey* table, u8 backend, const u8* data,
                       i32 length) {
  if (!data || length <= 0) return;
  i32 whole = length / 16;
  GhashBlocks(acc, h, table, backend, data, whole);
  // A length of 20 gives one whole block and a tail of 4 padded with 12 zeros. Each call pads its
  // own tail, so data split over calls must be cut at multiples of 16.
  i32 tail = length - whole * 16;
  if (tail > 0) {
    u8 block[16] = {};
    memcpy(block, data + whole * 16, static_cast<size_t>(tail));
    GhashBlocks(acc, h, table, backend, block, 1);
    WipeBytes(block, sizeof block);
  }
}
