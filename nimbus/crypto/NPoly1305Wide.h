// Poly1305 blocks in 64-bit limbs on the general-purpose multiplier. Used inside the vector ChaCha20
// core, where its work runs beside the keystream's vector instructions instead of after them.
#pragma once
#include <string.h>

#include "NPoly1305.h"

struct NPoly1305Wide {
  u64 h0, h1, h2;  // accumulator h0 + h1 2^64 + h2 2^128, h2 kept small
  u64 r0, r1;      // clamped r
  u64 s1;          // r1 + r1 / 4: the clamp makes r1 a multiple of 4, so r1 2^128 = s1 (mod 2^130 - 5)
};

// From the 26-bit context form; the context's h may carry a little above 26 bits per limb.
void Poly1305WideFrom(NPoly1305Wide* w, const NPoly1305* ctx);
// Back to the 26-bit limbs of ctx->h.
void Poly1305WideTo(const NPoly1305Wide* w, NPoly1305* ctx);

// One 16-byte block with 2^128 added: h = (h + m) r, partly reduced (h2 stays below 8).
inline void Poly1305WideBlock(NPoly1305Wide* w, const u8* m) {
  typedef unsigned __int128 u128;
  u64 m0, m1;
  memcpy(&m0, m, 8);
  memcpy(&m1, m + 8, 8);
  u128 t = static_cast<u128>(w->h0) + m0;
  u64 h0 = static_cast<u64>(t);
  t = static_cast<u128>(w->h1) + m1 + static_cast<u64>(t >> 64);
  u64 h1 = static_cast<u64>(t);
  u64 h2 = w->h2 + static_cast<u64>(t >> 64) + 1;
  u128 d0 = static_cast<u128>(h0) * w->r0 + static_cast<u128>(h1) * w->s1;
  u128 d1 = static_cast<u128>(h0) * w->r1 + static_cast<u128>(h1) * w->r0 + static_cast<u128>(h2 * w->s1);
  u64 d2 = h2 * w->r0;
  d1 += static_cast<u64>(d0 >> 64);
  h0 = static_cast<u64>(d0);
  h1 = static_cast<u64>(d1);
  h2 = d2 + static_cast<u64>(d1 >> 64);
  // Everything from 2^130 up comes back times 5.
  u64 c = (h2 >> 2) + (h2 & ~3ull);
  h2 &= 3;
  t = static_cast<u128>(h0) + c;
  w->h0 = static_cast<u64>(t);
  t = static_cast<u128>(h1) + static_cast<u64>(t >> 64);
  w->h1 = static_cast<u64>(t);
  w->h2 = h2 + static_cast<u64>(t >> 64);
}
