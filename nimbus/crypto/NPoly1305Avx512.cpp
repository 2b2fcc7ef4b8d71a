// Poly1305 over eight blocks at a time in the 64-bit lanes of 512-bit registers, the AVX2 scheme twice
// as wide: lane k accumulates blocks k, k + 8, k + 16, ...; every group but the last multiplies each lane
// by r^8 (two groups a step by r^16 and r^8, with one carry), the last multiplies lane k by r^(8-k), and
// the lanes are summed once. Block i of n thus meets
// r^(n-i). Limbs are 26 bits, partly carried between groups and fully at the end, so h leaves in the
// portable path's form. Called only when CpuHasAvx512().
#include <string.h>

#include "crypto/NAvx512.h"
#include "NCryptoCpu.h"
#include "NPoly1305.h"
#include "NWipe.h"

namespace {

const u32 kMask26 = 0x3FFFFFFu;

// Block k of the 128 bytes at data into lane k as five 26-bit limbs, plus 2^128.
NIMBUS_AVX512_TARGET inline void LoadGroup(const u8* data, __m512i a[5]) {
  const __m512i mask26 = _mm512_set1_epi64(kMask26);
  const __m512i even = _mm512_setr_epi64(0, 2, 4, 6, 8, 10, 12, 14);
  const __m512i odd = _mm512_setr_epi64(1, 3, 5, 7, 9, 11, 13, 15);
  __m512i t0 = _mm512_loadu_si512(data);
  __m512i t1 = _mm512_loadu_si512(data + 64);
  __m512i lo = _mm512_permutex2var_epi64(t0, even, t1);
  __m512i hi = _mm512_permutex2var_epi64(t0, odd, t1);
  a[0] = _mm512_and_si512(lo, mask26);
  a[1] = _mm512_and_si512(_mm512_srli_epi64(lo, 26), mask26);
  a[2] = _mm512_and_si512(_mm512_or_si512(_mm512_srli_epi64(lo, 52), _mm512_slli_epi64(hi, 12)), mask26);
  a[3] = _mm512_and_si512(_mm512_srli_epi64(hi, 14), mask26);
  a[4] = _mm512_or_si512(_mm512_srli_epi64(hi, 40), _mm512_set1_epi64(1 << 24));
}

#define MUL(x, y) _mm512_mul_epu32(x, y)
#define ADD(x, y) _mm512_add_epi64(x, y)

// d = a * p lane by lane, p5 = 5 p; inputs below 2^27 and 2^26 keep every sum below 2^59.
NIMBUS_AVX512_TARGET inline void MulLanes(const __m512i a[5], const __m512i p[5], const __m512i p5[5], __m512i d[5]) {
  d[0] = ADD(ADD(MUL(a[0], p[0]), MUL(a[1], p5[4])), ADD(ADD(MUL(a[2], p5[3]), MUL(a[3], p5[2])), MUL(a[4], p5[1])));
  d[1] = ADD(ADD(MUL(a[0], p[1]), MUL(a[1], p[0])), ADD(ADD(MUL(a[2], p5[4]), MUL(a[3], p5[3])), MUL(a[4], p5[2])));
  d[2] = ADD(ADD(MUL(a[0], p[2]), MUL(a[1], p[1])), ADD(ADD(MUL(a[2], p[0]), MUL(a[3], p5[4])), MUL(a[4], p5[3])));
  d[3] = ADD(ADD(MUL(a[0], p[3]), MUL(a[1], p[2])), ADD(ADD(MUL(a[2], p[1]), MUL(a[3], p[0])), MUL(a[4], p5[4])));
  d[4] = ADD(ADD(MUL(a[0], p[4]), MUL(a[1], p[3])), ADD(ADD(MUL(a[2], p[2]), MUL(a[3], p[1])), MUL(a[4], p[0])));
}

#undef MUL
#undef ADD

NIMBUS_AVX512_TARGET inline void CarryStep(__m512i& from, __m512i& to, __m512i mask26) {
  to = _mm512_add_epi64(to, _mm512_srli_epi64(from, 26));
  from = _mm512_and_si512(from, mask26);
}

// Two interleaved carry chains, as in the AVX2 form: limbs end small enough for the next multiplication.
NIMBUS_AVX512_TARGET inline void CarryLanes(__m512i d[5]) {
  const __m512i mask26 = _mm512_set1_epi64(kMask26);
  CarryStep(d[0], d[1], mask26);
  CarryStep(d[3], d[4], mask26);
  CarryStep(d[1], d[2], mask26);
  __m512i c = _mm512_srli_epi64(d[4], 26);
  d[4] = _mm512_and_si512(d[4], mask26);
  d[0] = _mm512_add_epi64(d[0], _mm512_add_epi64(c, _mm512_slli_epi64(c, 2)));
  CarryStep(d[2], d[3], mask26);
  CarryStep(d[0], d[1], mask26);
  CarryStep(d[3], d[4], mask26);
}

// Five 26-bit limbs per lane and their multiples by 5, the form every product takes as its second factor.
struct Power {
  __m512i l[5], l5[5];
};

NIMBUS_AVX512_TARGET inline void SetTimes5(Power* p) {
  for (int i = 0; i < 5; ++i) p->l5[i] = _mm512_mul_epu32(p->l[i], _mm512_set1_epi64(5));
}

// out = a b lane by lane, carried.
NIMBUS_AVX512_TARGET inline void MulPower(const __m512i a[5], const Power& b, Power* out) {
  MulLanes(a, b.l, b.l5, out->l);
  CarryLanes(out->l);
  SetTimes5(out);
}

// Lanes of a, with those whose mask bit is set taken from b.
NIMBUS_AVX512_TARGET inline void Blend(__mmask8 m, const __m512i a[5], const __m512i b[5], __m512i out[5]) {
  for (int i = 0; i < 5; ++i) out[i] = _mm512_mask_blend_epi64(m, a[i], b[i]);
}

NIMBUS_AVX512_TARGET inline void Broadcast(const Power& a, int lane, Power* out) {
  for (int i = 0; i < 5; ++i) {
    out->l[i] = _mm512_permutexvar_epi64(_mm512_set1_epi64(lane), a.l[i]);
    out->l5[i] = _mm512_permutexvar_epi64(_mm512_set1_epi64(lane), a.l5[i]);
  }
}

// Everything the kernel derives from r, and its working values, wiped together at the end.
struct Work {
  Power r, r2, low, last, r8, r16;
  __m512i t[5], u[5], a[5], b[5], d[5], e[5];
  u64 s[5];
};

// last: lane k holds r^(8-k), from r^2, then r^4, r^3, r^2, r in lanes 0..3 (r^2 r^2, r^2 r, r^2 1, r 1),
// then those times r^4 in lanes 0..3 and times 1 in lanes 4..7; r8: r^8 in every lane.
NIMBUS_AVX512_TARGET inline void Powers(const u32 r[5], Work* w) {
  for (int i = 0; i < 5; ++i) w->r.l[i] = _mm512_set1_epi64(r[i]);
  SetTimes5(&w->r);
  MulPower(w->r.l, w->r, &w->r2);
  Power by;
  Blend(0x02, w->r2.l, w->r.l, by.l);
  for (int i = 0; i < 5; ++i) by.l[i] = _mm512_mask_blend_epi64(0x0C, by.l[i], _mm512_set1_epi64(i == 0 ? 1 : 0));
  SetTimes5(&by);
  Blend(0x08, w->r2.l, w->r.l, w->t);
  MulPower(w->t, by, &w->low);
  for (int i = 0; i < 5; ++i) w->t[i] = _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 1, 2, 3, 0, 1, 2, 3), w->low.l[i]);
  Broadcast(w->low, 0, &by);
  for (int i = 0; i < 5; ++i) by.l[i] = _mm512_mask_blend_epi64(0xF0, by.l[i], _mm512_set1_epi64(i == 0 ? 1 : 0));
  SetTimes5(&by);
  MulPower(w->t, by, &w->last);
  Broadcast(w->last, 0, &w->r8);
  WipeBytes(&by, sizeof by);
}

}  // namespace

NIMBUS_AVX512_TARGET u64 Poly1305Blocks8Avx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups) {
  if (groups == 0) return 0;
  Work w;
  Powers(ctx->r, &w);
  __m512i* d = w.d;
  for (int i = 0; i < 5; ++i) d[i] = _mm512_setr_epi64(h[i], 0, 0, 0, 0, 0, 0, 0);
  u64 g = 0;
  if (groups > 2) {
    // Two groups a step with one carry: h = (h + m0) r^16 + m1 r^8, the second product independent of h,
    // the two products' sums (below 2^59) added before the carry.
    MulPower(w.r8.l, w.r8, &w.r16);
    for (; g + 2 < groups; g += 2, data += 256) {
      LoadGroup(data, w.a);
      LoadGroup(data + 128, w.b);
      for (int i = 0; i < 5; ++i) w.a[i] = _mm512_add_epi64(w.a[i], d[i]);
      MulLanes(w.a, w.r16.l, w.r16.l5, d);
      MulLanes(w.b, w.r8.l, w.r8.l5, w.e);
      for (int i = 0; i < 5; ++i) d[i] = _mm512_add_epi64(d[i], w.e[i]);
      CarryLanes(d);
    }
  }
  for (; g + 1 < groups; ++g, data += 128) {
    LoadGroup(data, w.a);
    for (int i = 0; i < 5; ++i) w.a[i] = _mm512_add_epi64(w.a[i], d[i]);
    MulLanes(w.a, w.r8.l, w.r8.l5, d);
    CarryLanes(d);
  }
  LoadGroup(data, w.a);
  for (int i = 0; i < 5; ++i) w.a[i] = _mm512_add_epi64(w.a[i], d[i]);
  MulLanes(w.a, w.last.l, w.last.l5, d);
  for (int i = 0; i < 5; ++i) w.s[i] = static_cast<u64>(_mm512_reduce_add_epi64(d[i]));
  Poly1305Carry26(w.s, h);
  WipeBytes(&w, sizeof w);
  return 128 * groups;
}

u64 Poly1305BlocksAvx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len) {
  if (!h || !ctx || !data || len < 128 || !CpuHasAvx512()) return 0;
  u64 done = Poly1305Blocks8Avx512(h, ctx, data, len / 128);
  // The powers of r and the lanes' sums stay in vector registers or their spills below this frame.
  WipeStack(2048);
  return done;
}
