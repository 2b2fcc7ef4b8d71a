/*
 * Converts Poly1305 state between 26-bit limbs and 64-bit words: From loads r and h, To writes
 * back h alone.
 */
#include "NPoly1305Wide.h"

namespace {

typedef unsigned __int128 u128;
const u32 kMask26 = 0x3FFFFFFu;

}  // namespace

void Poly1305WideFrom(NPoly1305Wide* w, const NPoly1305* ctx) {
  const u32* r = ctx->r;
  w->r0 = static_cast<u64>(r[0]) | static_cast<u64>(r[1]) << 26 | static_cast<u64>(r[2]) << 52;
  w->r1 = static_cast<u64>(r[2]) >> 12 | static_cast<u64>(r[3]) << 14 | static_cast<u64>(r[4]) << 40;
  // r1 has weight 2^64, so r1 squared-weight products wrap at 2^128; clamping makes r1 a multiple
  // of 4, so 5 * r1 / 4 is exact.
  w->s1 = w->r1 + (w->r1 >> 2);
  const u32* h = ctx->h;
  u128 low = static_cast<u128>(h[0]) + (static_cast<u128>(h[1]) << 26) + (static_cast<u128>(h[2]) << 52) +
             (static_cast<u128>(h[3]) << 78);
  u128 top = static_cast<u128>(h[4] & 0xFFFFFFu) << 104;
  low += top;
  // A sum below top means the addition wrapped past 2^128.
  u64 h2 = (h[4] >> 24) + static_cast<u64>(low < top);
  // Fold bits 130 and up back in so h2 starts below 4.
  u64 c = (h2 >> 2) + (h2 & ~3ull);
  h2 &= 3;
  u128 t = static_cast<u128>(static_cast<u64>(low)) + c;
  w->h0 = static_cast<u64>(t);
  t = static_cast<u128>(static_cast<u64>(low >> 64)) + static_cast<u64>(t >> 64);
  w->h1 = static_cast<u64>(t);
  w->h2 = h2 + static_cast<u64>(t >> 64);
  low = top = t = 0;
}

void Poly1305WideTo(const NPoly1305Wide* w, NPoly1305* ctx) {
  ctx->h[0] = static_cast<u32>(w->h0) & kMask26;
  ctx->h[1] = static_cast<u32>(w->h0 >> 26) & kMask26;
  ctx->h[2] = static_cast<u32>((w->h0 >> 52) | (w->h1 << 12)) & kMask26;
  ctx->h[3] = static_cast<u32>(w->h1 >> 14) & kMask26;
  // Unmasked, so h2 stays whole above bit 24.
  ctx->h[4] = static_cast<u32>((w->h1 >> 40) | (w->h2 << 24));
}
