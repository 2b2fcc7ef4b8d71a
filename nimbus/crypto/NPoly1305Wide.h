// Poly1305 blocks in 64-bit limbs on the general-purpose multiplier. Used inside the vector ChaCha20
// core, where its work runs beside the keystream's vector instructions instead of after them.
#pragma once
#include <immintrin.h>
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

// The carry intrinsics take unsigned long long, which is not u64 on every target.
typedef unsigned long long NPoly1305Limb;

inline NPoly1305Limb Poly1305WideMul(NPoly1305Limb a, NPoly1305Limb b, NPoly1305Limb* hi) {
  unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  *hi = static_cast<NPoly1305Limb>(p >> 64);
  return static_cast<NPoly1305Limb>(p);
}

// One 16-byte block with 2^128 added: h = (h + m) r, partly reduced (h2 stays below 8). Written with
// explicit carries: 128-bit temporaries made the compiler spill through the stack.
inline void Poly1305WideBlock(NPoly1305Wide* w, const u8* m) {
  u64 m0, m1;
  memcpy(&m0, m, 8);
  memcpy(&m1, m + 8, 8);
  NPoly1305Limb h0, h1, lo, hi, d0, d0hi, d1, d1hi;
  unsigned char c = _addcarry_u64(0, w->h0, m0, &h0);
  c = _addcarry_u64(c, w->h1, m1, &h1);
  u64 h2 = w->h2 + c + 1;
  // d0 = h0 r0 + h1 s1
  d0 = Poly1305WideMul(h0, w->r0, &hi);
  lo = Poly1305WideMul(h1, w->s1, &d0hi);
  c = _addcarry_u64(0, d0, lo, &d0);
  _addcarry_u64(c, d0hi, hi, &d0hi);
  // d1 = h0 r1 + h1 r0 + h2 s1 + (d0 >> 64)
  d1 = Poly1305WideMul(h0, w->r1, &d1hi);
  lo = Poly1305WideMul(h1, w->r0, &hi);
  c = _addcarry_u64(0, d1, lo, &d1);
  _addcarry_u64(c, d1hi, hi, &d1hi);
  c = _addcarry_u64(0, d1, h2 * w->s1, &d1);
  d1hi += c;
  c = _addcarry_u64(0, d1, d0hi, &d1);
  d1hi += c;
  // d2 = h2 r0 + (d1 >> 64); everything from 2^130 up comes back times 5.
  h2 = h2 * w->r0 + d1hi;
  u64 fold = (h2 >> 2) + (h2 & ~3ull);
  c = _addcarry_u64(0, d0, fold, &h0);
  c = _addcarry_u64(c, d1, 0, &h1);
  w->h0 = h0;
  w->h1 = h1;
  w->h2 = (h2 & 3) + c;
}
