#include "crypto/NModInverse.h"

#include <string.h>

#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

namespace {

typedef __int128 i128;

const u64 kM62 = ~0ull >> 2;
const int kMax62 = (64 * kModInverseMaxLimbs + 2 + 61) / 62;

// The transition matrix of 62 divsteps, scaled by 2^62: t [f; g] = 2^62 [f'; g'].
struct Trans {
  i64 u, v, q, r;
};

// Divsteps on the low 64 bits of f and g, which decide the next 62 steps: with delta > 0 and g odd,
// (f, g) becomes (g, (g - f) / 2) and delta 1 - delta; otherwise g becomes (g + (g mod 2) f) / 2 and delta
// 1 + delta. The matrix rows track f and g as combinations of the inputs, doubled each step.
i64 Divsteps62(i64 delta, u64 f, u64 g, Trans* t) {
  u64 u = 1, v = 0, q = 0, r = 1;
  for (int i = 0; i < 62; ++i) {
    u64 odd = CtMask64(g & 1);
    u64 swap = static_cast<u64>((-delta) >> 63) & odd;
    // g - f when swapping, else g + f (when g is odd); then f takes the old g as f + (g - f).
    g += ((f ^ swap) - swap) & odd;
    q += ((u ^ swap) - swap) & odd;
    r += ((v ^ swap) - swap) & odd;
    f += g & swap;
    u += q & swap;
    v += r & swap;
    delta = (delta ^ static_cast<i64>(swap)) - static_cast<i64>(swap) + 1;
    g >>= 1;
    u <<= 1;
    v <<= 1;
  }
  t->u = static_cast<i64>(u);
  t->v = static_cast<i64>(v);
  t->q = static_cast<i64>(q);
  t->r = static_cast<i64>(r);
  return delta;
}

// [f; g] = t [f; g] / 2^62, exactly.
void UpdateFg(i64* f, i64* g, int n, const Trans& t) {
  i128 cf = static_cast<i128>(t.u) * f[0] + static_cast<i128>(t.v) * g[0];
  i128 cg = static_cast<i128>(t.q) * f[0] + static_cast<i128>(t.r) * g[0];
  cf >>= 62;
  cg >>= 62;
  for (int i = 1; i < n; ++i) {
    cf += static_cast<i128>(t.u) * f[i] + static_cast<i128>(t.v) * g[i];
    cg += static_cast<i128>(t.q) * f[i] + static_cast<i128>(t.r) * g[i];
    f[i - 1] = static_cast<i64>(static_cast<u64>(cf) & kM62);
    g[i - 1] = static_cast<i64>(static_cast<u64>(cg) & kM62);
    cf >>= 62;
    cg >>= 62;
  }
  f[n - 1] = static_cast<i64>(cf);
  g[n - 1] = static_cast<i64>(cg);
}

// [d; e] = (t [d; e] + m [md; me]) / 2^62 with md, me chosen to clear the low 62 bits, keeping both in
// (-2m, m) (a negative d or e first takes m times the matching matrix column).
void UpdateDe(i64* d, i64* e, int n, const Trans& t, const i64* m, u64 mInverse62) {
  i64 sd = d[n - 1] >> 63, se = e[n - 1] >> 63;
  i64 md = (t.u & sd) + (t.v & se);
  i64 me = (t.q & sd) + (t.r & se);
  i128 cd = static_cast<i128>(t.u) * d[0] + static_cast<i128>(t.v) * e[0];
  i128 ce = static_cast<i128>(t.q) * d[0] + static_cast<i128>(t.r) * e[0];
  md -= static_cast<i64>((mInverse62 * static_cast<u64>(cd) + static_cast<u64>(md)) & kM62);
  me -= static_cast<i64>((mInverse62 * static_cast<u64>(ce) + static_cast<u64>(me)) & kM62);
  cd += static_cast<i128>(m[0]) * md;
  ce += static_cast<i128>(m[0]) * me;
  cd >>= 62;
  ce >>= 62;
  for (int i = 1; i < n; ++i) {
    cd += static_cast<i128>(t.u) * d[i] + static_cast<i128>(t.v) * e[i] + static_cast<i128>(m[i]) * md;
    ce += static_cast<i128>(t.q) * d[i] + static_cast<i128>(t.r) * e[i] + static_cast<i128>(m[i]) * me;
    d[i - 1] = static_cast<i64>(static_cast<u64>(cd) & kM62);
    e[i - 1] = static_cast<i64>(static_cast<u64>(ce) & kM62);
    cd >>= 62;
    ce >>= 62;
  }
  d[n - 1] = static_cast<i64>(cd);
  e[n - 1] = static_cast<i64>(ce);
}

void To62(i64* out, int n, const u64* a, int limbs) {
  for (int i = 0; i < n; ++i) {
    int bit = 62 * i, limb = bit / 64, shift = bit % 64;
    u64 v = limb < limbs ? a[limb] >> shift : 0;
    if (shift > 2 && limb + 1 < limbs) v |= a[limb + 1] << (64 - shift);
    out[i] = static_cast<i64>(v & kM62);
  }
}

// A non-negative value with limbs in [0, 2^62) back to 64-bit limbs.
void From62(u64* out, int limbs, const i64* a, int n) {
  memset(out, 0, 8 * static_cast<size_t>(limbs));
  for (int i = 0; i < n; ++i) {
    u64 v = static_cast<u64>(a[i]);
    int bit = 62 * i, limb = bit / 64, shift = bit % 64;
    if (limb < limbs) out[limb] |= v << shift;
    if (shift > 2 && limb + 1 < limbs) out[limb + 1] |= v >> (64 - shift);
  }
}

// Brings limbs 0..n-2 into [0, 2^62), the top limb keeping the sign.
void Carry62(i64* a, int n) {
  for (int i = 0; i < n - 1; ++i) {
    a[i + 1] += a[i] >> 62;
    a[i] &= static_cast<i64>(kM62);
  }
}

void AddMasked(i64* a, const i64* m, int n, i64 mask) {
  for (int i = 0; i < n; ++i) a[i] += m[i] & mask;
}

void NegateMasked(i64* a, int n, i64 mask) {
  for (int i = 0; i < n; ++i) a[i] = (a[i] ^ mask) - mask;
}

// Divsteps for inputs below 2^bits: at least (49 bits + 57) / 17 of them take any g to zero (Bernstein and
// Yang, theorem 11.2, for 46 bits and more), rounded up to whole batches.
int Batches(int limbs) {
  int bits = 64 * limbs;
  if (bits < 46) bits = 46;
  int steps = (49 * bits + 57) / 17 + 1;
  return (steps + 61) / 62;
}

struct State {
  i64 f[kMax62], g[kMax62], d[kMax62], e[kMax62], m[kMax62];
};

}  // namespace

void ModInverse(u64* out, const u64* a, const u64* m, int limbs) {
  const int n = (64 * limbs + 2 + 61) / 62;
  State s;
  memset(&s, 0, sizeof s);
  To62(s.m, n, m, limbs);
  To62(s.f, n, m, limbs);
  To62(s.g, n, a, limbs);
  s.e[0] = 1;
  // m^-1 mod 2^64 by Newton's iteration (each step doubles the correct low bits), then 62 bits of it.
  u64 inv = m[0];
  for (int i = 0; i < 5; ++i) inv *= 2 - m[0] * inv;
  inv &= kM62;
  i64 delta = 1;
  for (int b = Batches(limbs); b > 0; --b) {
    Trans t;
    delta = Divsteps62(delta, static_cast<u64>(s.f[0]) | (static_cast<u64>(s.f[1]) << 62),
                       static_cast<u64>(s.g[0]) | (static_cast<u64>(s.g[1]) << 62), &t);
    UpdateDe(s.d, s.e, n, t, s.m, inv);
    UpdateFg(s.f, s.g, n, t);
  }
  // f is now +-gcd(a, m) and d +-a^-1 in (-2m, m): into [0, m) with the sign of f.
  AddMasked(s.d, s.m, n, s.d[n - 1] >> 63);
  NegateMasked(s.d, n, s.f[n - 1] >> 63);
  Carry62(s.d, n);
  AddMasked(s.d, s.m, n, s.d[n - 1] >> 63);
  Carry62(s.d, n);
  From62(out, limbs, s.d, n);
  WipeBytes(&s, sizeof s);
}

void ModGcd(u64* out, const u64* a, const u64* m, int limbs) {
  const int n = (64 * limbs + 2 + 61) / 62;
  State s;
  memset(&s, 0, sizeof s);
  To62(s.f, n, m, limbs);
  To62(s.g, n, a, limbs);
  i64 delta = 1;
  for (int b = Batches(limbs); b > 0; --b) {
    Trans t;
    delta = Divsteps62(delta, static_cast<u64>(s.f[0]) | (static_cast<u64>(s.f[1]) << 62),
                       static_cast<u64>(s.g[0]) | (static_cast<u64>(s.g[1]) << 62), &t);
    UpdateFg(s.f, s.g, n, t);
  }
  NegateMasked(s.f, n, s.f[n - 1] >> 63);
  Carry62(s.f, n);
  From62(out, limbs, s.f, n);
  WipeBytes(&s, sizeof s);
}
