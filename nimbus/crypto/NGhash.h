// GHASH, the universal hash of AES-GCM (NIST SP 800-38D). Field elements are 16-byte strings in the
// standard's byte order; both back ends compute in the bit-reflected form (each byte's bits reversed, so
// bit k of the 16 bytes read little-endian is the coefficient of x^k) and convert at entry and exit.
#pragma once
#include "NClasses/NTypes.h"

enum : u8 { kGhashPortable = 0, kGhashClmul = 1 };

// The PCLMUL back end's table: H^4, H^3, H^2, H in the bit-reflected form; zero for the portable one.
struct NGhashKey {
  alignas(16) u8 powers[4][16];
};

// Folds count whole blocks into the accumulator: acc = (acc ^ block) * H per block.
void GhashBlocks(u8 acc[16], const u8 h[16], const NGhashKey* table, u8 backend, const u8* data, i32 count);
// Whole blocks, then the tail zero-padded to 16 bytes; nothing for null data or length <= 0.
void GhashUpdatePadded(u8 acc[16], const u8 h[16], const NGhashKey* table, u8 backend, const u8* data,
                       i32 length);
// Portable multiplication out = acc * H in constant time (nine 32-bit carry-less products).
void GhashMultiply(const u8 acc[16], const u8 h[16], u8 out[16]);
// 64-bit carry-less product of two 32-bit values through integer multiplies on spaced-out bits.
u64 Clmul32(u32 x, u32 y);
// PCLMUL back end: only where CpuHasPclmul().
void GhashSetKeyClmul(const u8 h[16], NGhashKey* table);
void GhashBlocksClmul(u8 acc[16], const NGhashKey* table, const u8* data, i32 count);
