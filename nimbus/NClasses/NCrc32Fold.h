// Carry-less multiplication folding shared by the reflected 32-bit CRCs (CRC-32 and CRC-32C). Whole
// 16-byte chunks are folded into one 128-bit remainder congruent to them modulo the polynomial; the CRC
// register of the chunks then equals the register of the remainder's 16 bytes started from 0, which the
// caller finishes with its own byte-wise method.
#pragma once
#include "NTypes.h"

// Folding constants x^k mod P, bit-reflected and shifted left by one as the reflected product needs: for
// each distance (2048, 1024, 512 and 128 bits) the pair that folds the low and the high half of a lane.
struct NCrcFoldConstants {
  u64 fold2048[2];
  u64 fold1024[2];
  u64 fold512[2];
  u64 fold128[2];
};

constexpr u64 CrcFoldConstant(u32 reflectedPoly, u32 exponent) {
  u64 poly = 0;  // the polynomial in normal bit order, with its x^32 term
  for (u32 i = 0; i < 32; ++i)
    if ((reflectedPoly >> i) & 1) poly |= 1ull << (31 - i);
  poly |= 1ull << 32;
  u64 r = 1;
  for (u32 i = 0; i < exponent; ++i) {
    r <<= 1;
    if (r & (1ull << 32)) r ^= poly;
  }
  u64 reflected = 0;
  for (u32 i = 0; i < 32; ++i)
    if ((r >> i) & 1) reflected |= 1ull << (31 - i);
  return reflected << 1;
}

constexpr NCrcFoldConstants MakeCrcFoldConstants(u32 reflectedPoly) {
  return {{CrcFoldConstant(reflectedPoly, 2048 + 32), CrcFoldConstant(reflectedPoly, 2048 - 32)},
          {CrcFoldConstant(reflectedPoly, 1024 + 32), CrcFoldConstant(reflectedPoly, 1024 - 32)},
          {CrcFoldConstant(reflectedPoly, 512 + 32), CrcFoldConstant(reflectedPoly, 512 - 32)},
          {CrcFoldConstant(reflectedPoly, 128 + 32), CrcFoldConstant(reflectedPoly, 128 - 32)}};
}

// Folds the whole 16-byte chunks of p (n >= 64; the raw register crc enters with the first bytes) into
// rest and returns the bytes taken. Needs PCLMULQDQ; uses 512-bit VPCLMULQDQ for long inputs when the
// processor has it, else eight 128-bit lanes (enough independent products to cover the multiply's
// latency) before the last four.
u64 CrcFoldChunks(const u8* p, u64 n, u32 crc, const NCrcFoldConstants& k, u8 rest[16]);
