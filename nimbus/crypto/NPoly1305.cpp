/*
 * Computes a Poly1305 tag over a message that arrives in pieces. Init splits the key, updates
 * absorb whole 16-byte blocks into h and hold back up to 15 bytes, and Final pads that rest,
 * reduces h, adds s and wipes the context. Long runs go to the AVX-512 routine, then AVX2, then
 * the portable loop; they can follow one another because h is kept in 26-bit limbs between calls.
 * The portable arithmetic itself uses 44, 44 and 42-bit limbs. Once flags is non-zero, updates
 * absorb nothing and Final gives a zero tag.
 */
#include "NPoly1305.h"

#include <string.h>

#include "NConstantTime.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

namespace {

const u64 kMask44 = 0xFFFFFFFFFFFull;
const u64 kMask42 = 0x3FFFFFFFFFFull;
const u32 kMask26 = 0x3FFFFFFu;

typedef unsigned __int128 u128;

// memcpy allows unaligned input; the value is in host byte order, which the limb splitting takes
// as little-endian.
u32 Load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

u64 Load64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}

// Five 26-bit limbs to three limbs of 44, 44 and 42 bits (the top limb keeps any excess).
void To44(const u32 a[5], u64 out[3]) {
  // Limb 1 starts at bit 26, so 18 of its bits fill up out[0] and the other 8 start out[1].
  out[0] = (static_cast<u64>(a[0]) | static_cast<u64>(a[1]) << 26) & kMask44;
  out[1] = ((static_cast<u64>(a[1]) >> 18) | static_cast<u64>(a[2]) << 8 | static_cast<u64>(a[3]) << 34) & kMask44;
  out[2] = (static_cast<u64>(a[3]) >> 10) | static_cast<u64>(a[4]) << 16;
}

// a[0] and a[1] must be below 2^44, or their excess would be ORed over bits of the next limb.
// out[4] is unmasked and keeps what the top limb holds above 42 bits.
void From44(const u64 a[3], u32 out[5]) {
  out[0] = static_cast<u32>(a[0]) & kMask26;
  out[1] = static_cast<u32>((a[0] >> 26) | (a[1] << 18)) & kMask26;
  out[2] = static_cast<u32>(a[1] >> 8) & kMask26;
  out[3] = static_cast<u32>((a[1] >> 34) | (a[2] << 10)) & kMask26;
  out[4] = static_cast<u32>(a[2] >> 16);
}

void Fail(NPoly1305* ctx) { ctx->flags |= 2; }

}  // namespace

void Poly1305Init(NPoly1305* ctx, const u8 key[32]) {
  if (!ctx) return;
  if (!key) {
    WipeBytes(ctx, sizeof *ctx);
    ctx->flags = 2;
    return;
  }
  // r clamped as RFC 8439 prescribes, split into 26-bit limbs.
  u32 t0 = Load32(key), t1 = Load32(key + 4), t2 = Load32(key + 8), t3 = Load32(key + 12);
  ctx->r[0] = t0 & 0x3FFFFFFu;
  // The clamp clears key bits 28 to 33, which are bits 2 to 7 of this limb, hence the 03 that ends
  // the mask.
  ctx->r[1] = ((t0 >> 26) | (t1 << 6)) & 0x3FFFF03u;
  ctx->r[2] = ((t1 >> 20) | (t2 << 12)) & 0x3FFC0FFu;
  ctx->r[3] = ((t2 >> 14) | (t3 << 18)) & 0x3F03FFFu;
  ctx->r[4] = (t3 >> 8) & 0x00FFFFFu;
  for (int i = 0; i < 4; ++i) ctx->s[i] = Load32(key + 16 + 4 * i);
  memset(ctx->h, 0, sizeof ctx->h);
  memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->fill = 0;
  ctx->flags = 0;
  t0 = t1 = t2 = t3 = 0;
}

void Poly1305Blocks(NPoly1305* ctx, const u8* data, u64 len, u32 hibit) {
  u64 r[3], h[3];
  To44(ctx->r, r);
  To44(ctx->h, h);
  u64 s1 = r[1] * 20, s2 = r[2] * 20;  // limbs that wrap past 2^130 come back times 5, shifted by 2
  // The top limb starts at bit 88, so 2^128 is its bit 40.
  u64 top = hibit ? (1ull << 40) : 0;
  for (; len >= 16; len -= 16, data += 16) {
    u64 t0 = Load64(data), t1 = Load64(data + 8);
    h[0] += t0 & kMask44;
    h[1] += ((t0 >> 44) | (t1 << 20)) & kMask44;
    h[2] += ((t1 >> 24) & kMask42) | top;
    u128 d0 = static_cast<u128>(h[0]) * r[0] + static_cast<u128>(h[1]) * s2 + static_cast<u128>(h[2]) * s1;
    u128 d1 = static_cast<u128>(h[0]) * r[1] + static_cast<u128>(h[1]) * r[0] + static_cast<u128>(h[2]) * s2;
    u128 d2 = static_cast<u128>(h[0]) * r[2] + static_cast<u128>(h[1]) * r[1] + static_cast<u128>(h[2]) * r[0];
    u64 c = static_cast<u64>(d0 >> 44);
    h[0] = static_cast<u64>(d0) & kMask44;
    d1 += c;
    c = static_cast<u64>(d1 >> 44);
    h[1] = static_cast<u64>(d1) & kMask44;
    d2 += c;
    c = static_cast<u64>(d2 >> 42);
    h[2] = static_cast<u64>(d2) & kMask42;
    // This carry has weight 2^130, which is 5 modulo the prime. The short carry after it may leave
    // h[1] slightly above 44 bits, which the 128-bit products of the next block have room for.
    h[0] += c * 5;
    c = h[0] >> 44;
    h[0] &= kMask44;
    h[1] += c;
  }
  // Back to 26-bit limbs: carry h[1] into h[2] first so every limb fits.
  u64 c = h[1] >> 44;
  h[1] &= kMask44;
  h[2] += c;
  From44(h, ctx->h);
  WipeBytes(r, sizeof r);
  WipeBytes(h, sizeof h);
  s1 = s2 = 0;
}

void Poly1305UpdateBytes(NPoly1305* ctx, const u8* data, u64 len) {
  if (!ctx) return;
  // Data after a failure, or after the final block, also marks the context failed.
  if (ctx->flags) {
    Fail(ctx);
    return;
  }
  if (len == 0) return;
  if (!data) {
    Fail(ctx);
    return;
  }
  // Keeps the index inside the 16-byte buffer.
  if (ctx->fill < 0 || ctx->fill > 15) ctx->fill = 0;
  if (ctx->fill > 0) {
    // With fill 10 and len 20, 6 bytes complete the block and the other 14 are buffered below.
    u64 take = 16 - static_cast<u64>(ctx->fill);
    if (take > len) take = len;
    memcpy(ctx->buffer + ctx->fill, data, take);
    ctx->fill += static_cast<i32>(take);
    data += take;
    len -= take;
    if (ctx->fill < 16) return;
    Poly1305Blocks(ctx, ctx->buffer, 16, 1);
    ctx->fill = 0;
  }
  u64 whole = len & ~15ull;
  // Each vector routine returns what it consumed, and the next takes the rest. Of 1000 bytes,
  // AVX-512 takes 896; the 104 left are too few for AVX2, so the portable loop takes 96 and 8 are
  // buffered.
  if (len >= 256 && CpuHasAvx512()) {
    u64 done = Poly1305BlocksAvx512(ctx->h, ctx, data, whole);
    data += done;
    len -= done;
    whole -= done;
  }
  if (len >= 128 && CpuHasAvx2()) {
    u64 done = Poly1305BlocksAvx2(ctx->h, ctx, data, whole);
    data += done;
    len -= done;
    whole -= done;
  }
  if (whole > 0) Poly1305Blocks(ctx, data, whole, 1);
  data += whole;
  len -= whole;
  if (len > 0) memcpy(ctx->buffer, data, len);
  ctx->fill = static_cast<i32>(len);
}

void Poly1305Update(NPoly1305* ctx, const void* data, i32 len) {
  if (!ctx) return;
  // The sign is tested before the cast to u64, where -1 would become a huge length.
  if (len < 0 || (!data && len > 0)) {
    Fail(ctx);
    return;
  }
  if (len == 0) return;
  Poly1305UpdateBytes(ctx, static_cast<const u8*>(data), static_cast<u64>(len));
}

void Poly1305Final(NPoly1305* ctx, u8 tag[16]) {
  if (!tag) {
    Poly1305Wipe(ctx);
    return;
  }
  if (!ctx) {
    memset(tag, 0, 16);
    return;
  }
  if (ctx->flags) {
    memset(tag, 0, 16);
    Poly1305Wipe(ctx);
    return;
  }
  if (ctx->fill < 0 || ctx->fill > 15) ctx->fill = 0;
  if (ctx->fill > 0) {
    // A short last block carries its 1 right after the data instead of at 2^128, so hibit is 0.
    // With fill 5, byte 5 is 1 and bytes 6 to 15 are zero.
    ctx->buffer[ctx->fill] = 1;
    memset(ctx->buffer + ctx->fill + 1, 0, static_cast<size_t>(15 - ctx->fill));
    ctx->flags |= 1;
    Poly1305Blocks(ctx, ctx->buffer, 16, 0);
  }
  u64 h[3];
  To44(ctx->h, h);
  // Full carry, twice round the top.
  u64 c = h[1] >> 44;
  h[1] &= kMask44;
  h[2] += c;
  c = h[2] >> 42;
  h[2] &= kMask42;
  h[0] += c * 5;
  c = h[0] >> 44;
  h[0] &= kMask44;
  h[1] += c;
  c = h[1] >> 44;
  h[1] &= kMask44;
  h[2] += c;
  c = h[2] >> 42;
  h[2] &= kMask42;
  h[0] += c * 5;
  c = h[0] >> 44;
  h[0] &= kMask44;
  h[1] += c;
  // g = h + 5 - 2^130; take g when it did not borrow.
  u64 g0 = h[0] + 5;
  c = g0 >> 44;
  g0 &= kMask44;
  u64 g1 = h[1] + c;
  c = g1 >> 44;
  g1 &= kMask44;
  // For h = 2^130 - 5, g is 0 and is taken; for h = 2^130 - 6, g2 is -1, its top bit is set and h
  // stays.
  u64 g2 = h[2] + c - (1ull << 42);
  u64 useG = ValueBarrier((g2 >> 63) - 1);  // all ones when g2 did not go negative
  u64 useH = ValueBarrier(~useG);
  // Masks select the result so that no branch depends on h.
  h[0] = (h[0] & useH) | (g0 & useG);
  h[1] = (h[1] & useH) | (g1 & useG);
  h[2] = (h[2] & useH) | (g2 & useG & kMask42);
  // tag = (h + s) mod 2^128
  u64 t0 = static_cast<u64>(ctx->s[0]) | static_cast<u64>(ctx->s[1]) << 32;
  u64 t1 = static_cast<u64>(ctx->s[2]) | static_cast<u64>(ctx->s[3]) << 32;
  h[0] += t0 & kMask44;
  c = h[0] >> 44;
  h[0] &= kMask44;
  h[1] += (((t0 >> 44) | (t1 << 20)) & kMask44) + c;
  c = h[1] >> 44;
  h[1] &= kMask44;
  h[2] += (t1 >> 24) + c;
  u64 lo = h[0] | (h[1] << 44);
  // The shift by 24 drops bits 40 and up of h[2], which is the reduction mod 2^128.
  u64 hi = (h[1] >> 20) | (h[2] << 24);
  memcpy(tag, &lo, 8);
  memcpy(tag + 8, &hi, 8);
  WipeBytes(h, sizeof h);
  lo = hi = g0 = g1 = g2 = t0 = t1 = 0;
  Poly1305Wipe(ctx);
}

void Poly1305Wipe(NPoly1305* ctx) {
  if (ctx) WipeBytes(ctx, sizeof *ctx);
}

void Poly1305MulMod(u32 out[5], const u32 a[5], const u32 b[5]) {
  u64 b5[5];
  // Limb products with indices summing to 5 or more wrap past 2^130 and return times 5. b5[0] is
  // not needed. With limbs below 2^26, the largest column is under 21 * 2^52, well inside 64 bits.
  for (int i = 1; i < 5; ++i) b5[i] = static_cast<u64>(b[i]) * 5;
  u64 d[5];
  d[0] = static_cast<u64>(a[0]) * b[0] + a[1] * b5[4] + a[2] * b5[3] + a[3] * b5[2] + a[4] * b5[1];
  d[1] = static_cast<u64>(a[0]) * b[1] + static_cast<u64>(a[1]) * b[0] + a[2] * b5[4] + a[3] * b5[3] + a[4] * b5[2];
  d[2] = static_cast<u64>(a[0]) * b[2] + static_cast<u64>(a[1]) * b[1] + static_cast<u64>(a[2]) * b[0] + a[3] * b5[4] +
         a[4] * b5[3];
  d[3] = static_cast<u64>(a[0]) * b[3] + static_cast<u64>(a[1]) * b[2] + static_cast<u64>(a[2]) * b[1] +
         static_cast<u64>(a[3]) * b[0] + a[4] * b5[4];
  d[4] = static_cast<u64>(a[0]) * b[4] + static_cast<u64>(a[1]) * b[3] + static_cast<u64>(a[2]) * b[2] +
         static_cast<u64>(a[3]) * b[1] + static_cast<u64>(a[4]) * b[0];
  // out is written only after all products are formed, so it may be the same array as a or b.
  Poly1305Carry26(d, out);
  WipeBytes(d, sizeof d);
  WipeBytes(b5, sizeof b5);
}

void Poly1305Carry26(u64 s[5], u32 out[5]) {
  // Twice round the top: the first round's carry, back in limb 0 times 5, can carry on through limb 1 and
  // further. After the second, limb 0 is below 2^26 + 5, and if that round carried out of the top, limbs 1
  // to 4 have just wrapped and are small, so one last step leaves every limb below 2^26.
  u64 c = 0;
  for (int round = 0; round < 2; ++round) {
    // The last round's top carry is already back in limb 0, so the chain restarts at zero.
    c = 0;
    for (int i = 0; i < 5; ++i) {
      s[i] += c;
      c = s[i] >> 26;
      s[i] &= kMask26;
    }
    s[0] += c * 5;
  }
  c = s[0] >> 26;
  s[0] &= kMask26;
  s[1] += c;
  for (int i = 0; i < 5; ++i) out[i] = static_cast<u32>(s[i]);
}

u8 CtTagEqual(const u8* a, const u8* b, i32 len) {
  // An empty comparison counts as unequal, so a zero-length tag does not match.
  if (!a || !b || len <= 0) return 0;
  return CtMemEqual(a, b, len);
}
