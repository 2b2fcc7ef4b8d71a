// Poly1305 over eight blocks at a time in the 64-bit lanes of 512-bit registers, the AVX2 scheme twice
// as wide: lane k accumulates blocks k, k + 8, k + 16, ...; every group but the last multiplies each lane
// by r^8, the last multiplies lane k by r^(8-k), and the lanes are summed once. Block i of n thus meets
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

// Lane k of p takes r^(8-k): [r^4, r^3, r^2, r] in lanes 0..3 and 4..7, the first four times r^4 in one
// vector product. p5 = 5 p.
NIMBUS_AVX512_TARGET inline void LastGroupPowers(const u32 r1[5], const u32 r2[5], const u32 r3[5], const u32 r4[5],
                                                 __m512i p[5], __m512i p5[5]) {
  __m512i m[5], by[5], by5[5];
  for (int i = 0; i < 5; ++i) {
    m[i] = _mm512_setr_epi64(r4[i], r3[i], r2[i], r1[i], r4[i], r3[i], r2[i], r1[i]);
    u32 one = i == 0 ? 1 : 0;
    by[i] = _mm512_setr_epi64(r4[i], r4[i], r4[i], r4[i], one, one, one, one);
    by5[i] = _mm512_mul_epu32(by[i], _mm512_set1_epi64(5));
  }
  MulLanes(m, by, by5, p);
  CarryLanes(p);
  for (int i = 0; i < 5; ++i) p5[i] = _mm512_mul_epu32(p[i], _mm512_set1_epi64(5));
}

}  // namespace

NIMBUS_AVX512_TARGET u64 Poly1305Blocks8Avx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups) {
  if (groups == 0) return 0;
  // r^2; then r^3 and r^4 side by side; the rest in vector lanes.
  u32 r2[5], r3[5], r4[5];
  Poly1305MulMod(r2, ctx->r, ctx->r);
  Poly1305MulMod(r3, r2, ctx->r);
  Poly1305MulMod(r4, r2, r2);
  __m512i p[5], p5[5], q[5], q5[5], a[5], d[5];
  LastGroupPowers(ctx->r, r2, r3, r4, p, p5);
  for (int i = 0; i < 5; ++i) d[i] = _mm512_setr_epi64(h[i], 0, 0, 0, 0, 0, 0, 0);
  if (groups > 1) {
    // r^8 (lane 0) in every lane.
    for (int i = 0; i < 5; ++i) {
      q[i] = _mm512_permutexvar_epi64(_mm512_setzero_si512(), p[i]);
      q5[i] = _mm512_permutexvar_epi64(_mm512_setzero_si512(), p5[i]);
    }
    for (u64 g = 0; g + 1 < groups; ++g, data += 128) {
      LoadGroup(data, a);
      for (int i = 0; i < 5; ++i) a[i] = _mm512_add_epi64(a[i], d[i]);
      MulLanes(a, q, q5, d);
      CarryLanes(d);
    }
  }
  LoadGroup(data, a);
  for (int i = 0; i < 5; ++i) a[i] = _mm512_add_epi64(a[i], d[i]);
  MulLanes(a, p, p5, d);
  u64 s[5];
  for (int i = 0; i < 5; ++i) s[i] = static_cast<u64>(_mm512_reduce_add_epi64(d[i]));
  Poly1305Carry26(s, h);
  WipeBytes(r2, sizeof r2);
  WipeBytes(r3, sizeof r3);
  WipeBytes(r4, sizeof r4);
  WipeBytes(p, sizeof p);
  WipeBytes(p5, sizeof p5);
  WipeBytes(q, sizeof q);
  WipeBytes(q5, sizeof q5);
  WipeBytes(a, sizeof a);
  WipeBytes(d, sizeof d);
  WipeBytes(s, sizeof s);
  return 128 * groups;
}

u64 Poly1305BlocksAvx512(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len) {
  if (!h || !ctx || !data || len < 128 || !CpuHasAvx512()) return 0;
  u64 done = Poly1305Blocks8Avx512(h, ctx, data, len / 128);
  // The powers of r and the lanes' sums stay in vector registers or their spills below this frame.
  WipeStack(2048);
  return done;
}
