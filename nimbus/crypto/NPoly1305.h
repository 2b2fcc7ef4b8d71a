// The one-time authenticator Poly1305 (RFC 8439 section 2.5) as a small streaming context, with a
// portable block routine and AVX2 and AVX-512 ones for long inputs.
#pragma once
#include "NClasses/NTypes.h"

struct NPoly1305 {
  u32 r[5];       // clamped key half r in 26-bit limbs, least significant first
  u32 h[5];       // accumulator in 26-bit limbs
  u32 s[4];       // key bytes 16..31 as little-endian words
  u8 buffer[16];  // input not yet absorbed
  i32 fill;       // 0..15
  u32 flags;      // bit 0 finished, bit 1 failed: input refused, tag zero
};

// A null key zeroes the context and marks it failed.
void Poly1305Init(NPoly1305* ctx, const u8 key[32]);
// len < 0, or null data with len > 0, marks the context failed.
void Poly1305Update(NPoly1305* ctx, const void* data, i32 len);
void Poly1305UpdateBytes(NPoly1305* ctx, const u8* data, u64 len);
// Writes the tag (zeros for a failed context) and wipes the context.
void Poly1305Final(NPoly1305* ctx, u8 tag[16]);
void Poly1305Wipe(NPoly1305* ctx);

// Whole 16-byte blocks, each with 2^128 added when hibit is set.
void Poly1305Blocks(NPoly1305* ctx, const u8* data, u64 len, u32 hibit);
// AVX2: absorbs the largest multiple of 64 bytes into h and returns the bytes consumed; 0 without work
// for a null pointer, len < 64 or no AVX2.
u64 Poly1305BlocksAvx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len);
u64 Poly1305Blocks4Avx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups);
// AVX-512: the same for the largest multiple of 128 bytes, eight blocks at a time.
u64 Poly1305BlocksAvx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len);
u64 Poly1305Blocks8Avx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups);
// out = a * b mod 2^130 - 5 on 26-bit limbs, fully carried.
void Poly1305MulMod(u32 out[5], const u32 a[5], const u32 b[5]);
// Five column sums of 26-bit limb products (below 2^63 each) carried into 26-bit limbs: each limb passes
// its excess up and the carry out of the top comes back times 5, until every limb is below 2^26 (the form
// the portable path reads h in). s is left carried.
void Poly1305Carry26(u64 s[5], u32 out[5]);
// 0 for null pointers or len <= 0, else CtMemEqual.
u8 CtTagEqual(const u8* a, const u8* b, i32 len);
