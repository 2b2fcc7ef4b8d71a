// Poly1305 over four blocks at a time in the 64-bit lanes of 256-bit registers. Lane k accumulates
// blocks k, k + 4, k + 8, ...: every group but the last multiplies each lane by r^4,
//   h_k = (h_k + m_k) r^4,
// and the last group multiplies lane k by r^(4-k), after which the lanes are summed once. Block i of n
// thus meets r^(n-i) as in the one-block-at-a-time form. Between groups the lanes are only partly
// carried (limbs stay a little above 26 bits); the single sum at the end is carried fully, so h leaves
// in the same 26-bit form as the portable path. Called only when CpuHasAvx2().
#include <immintrin.h>
#include <string.h>

#include "NCryptoCpu.h"
#include "NPoly1305.h"
#include "NWipe.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

const u32 kMask26 = 0x3FFFFFFu;

NIMBUS_AVX2_TARGET inline u64 SumLanes(__m256i v) {
  __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  return static_cast<u64>(_mm_cvtsi128_si64(s)) + static_cast<u64>(_mm_extract_epi64(s, 1));
}

// Block k of the 64 bytes at data into lane k as five 26-bit limbs, plus 2^128.
NIMBUS_AVX2_TARGET inline void LoadGroup(const u8* data, __m256i a[5]) {
  const __m256i mask26 = _mm256_set1_epi64x(kMask26);
  __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
  __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
  __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(t0, t1), 0xD8);
  __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(t0, t1), 0xD8);
  a[0] = _mm256_and_si256(lo, mask26);
  a[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask26);
  a[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask26);
  a[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask26);
  a[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24));
}

// d = a * p lane by lane, p5 = 5 p; inputs below 2^27 and 2^26 keep every sum below 2^59.
NIMBUS_AVX2_TARGET inline void MulLanes(const __m256i a[5], const __m256i p[5], const __m256i p5[5], __m256i d[5]) {
  d[0] = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(a[0], p[0]), _mm256_mul_epu32(a[1], p5[4])),
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a[2], p5[3]), _mm256_mul_epu32(a[3], p5[2])),
                       _mm256_mul_epu32(a[4], p5[1])));
  d[1] = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(a[0], p[1]), _mm256_mul_epu32(a[1], p[0])),
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a[2], p5[4]), _mm256_mul_epu32(a[3], p5[3])),
                       _mm256_mul_epu32(a[4], p5[2])));
  d[2] = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(a[0], p[2]), _mm256_mul_epu32(a[1], p[1])),
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a[2], p[0]), _mm256_mul_epu32(a[3], p5[4])),
                       _mm256_mul_epu32(a[4], p5[3])));
  d[3] = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(a[0], p[3]), _mm256_mul_epu32(a[1], p[2])),
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a[2], p[1]), _mm256_mul_epu32(a[3], p[0])),
                       _mm256_mul_epu32(a[4], p5[4])));
  d[4] = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_mul_epu32(a[0], p[4]), _mm256_mul_epu32(a[1], p[3])),
      _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(a[2], p[2]), _mm256_mul_epu32(a[3], p[1])),
                       _mm256_mul_epu32(a[4], p[0])));
}

NIMBUS_AVX2_TARGET inline void CarryStep(__m256i& from, __m256i& to, __m256i mask26) {
  to = _mm256_add_epi64(to, _mm256_srli_epi64(from, 26));
  from = _mm256_and_si256(from, mask26);
}

// Two interleaved carry chains: afterwards limbs 0, 2, 3 are below 2^26 and limbs 1, 4 below 2^26 + 2^11,
// small enough for the next multiplication.
NIMBUS_AVX2_TARGET inline void CarryLanes(__m256i d[5]) {
  const __m256i mask26 = _mm256_set1_epi64x(kMask26);
  CarryStep(d[0], d[1], mask26);
  CarryStep(d[3], d[4], mask26);
  CarryStep(d[1], d[2], mask26);
  __m256i c = _mm256_srli_epi64(d[4], 26);
  d[4] = _mm256_and_si256(d[4], mask26);
  d[0] = _mm256_add_epi64(d[0], _mm256_add_epi64(c, _mm256_slli_epi64(c, 2)));
  CarryStep(d[2], d[3], mask26);
  CarryStep(d[0], d[1], mask26);
  CarryStep(d[3], d[4], mask26);
}

NIMBUS_AVX2_TARGET inline void SetPowers(__m256i p[5], __m256i p5[5], const u32 l0[5], const u32 l1[5],
                                         const u32 l2[5], const u32 l3[5]) {
  for (int i = 0; i < 5; ++i) {
    p[i] = _mm256_setr_epi64x(l0[i], l1[i], l2[i], l3[i]);
    p5[i] = _mm256_mul_epu32(p[i], _mm256_set1_epi64x(5));
  }
}

}  // namespace

NIMBUS_AVX2_TARGET u64 Poly1305Blocks4Avx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups) {
  if (groups == 0) return 0;
  // Powers r^4, r^3, r^2, r for lanes 0..3 of the last group.
  u32 pw[4][5];
  memcpy(pw[3], ctx->r, sizeof pw[3]);
  Poly1305MulMod(pw[2], ctx->r, ctx->r);
  Poly1305MulMod(pw[1], pw[2], ctx->r);
  Poly1305MulMod(pw[0], pw[2], pw[2]);
  __m256i p[5], p5[5], a[5], d[5];
  for (int i = 0; i < 5; ++i) d[i] = _mm256_setr_epi64x(h[i], 0, 0, 0);
  if (groups > 1) {
    SetPowers(p, p5, pw[0], pw[0], pw[0], pw[0]);
    for (u64 g = 0; g + 1 < groups; ++g, data += 64) {
      LoadGroup(data, a);
      for (int i = 0; i < 5; ++i) a[i] = _mm256_add_epi64(a[i], d[i]);
      MulLanes(a, p, p5, d);
      CarryLanes(d);
    }
  }
  SetPowers(p, p5, pw[0], pw[1], pw[2], pw[3]);
  LoadGroup(data, a);
  for (int i = 0; i < 5; ++i) a[i] = _mm256_add_epi64(a[i], d[i]);
  MulLanes(a, p, p5, d);
  u64 s[5];
  for (int i = 0; i < 5; ++i) s[i] = SumLanes(d[i]);
  Poly1305Carry26(s, h);
  WipeBytes(pw, sizeof pw);
  WipeBytes(p, sizeof p);
  WipeBytes(p5, sizeof p5);
  WipeBytes(a, sizeof a);
  WipeBytes(d, sizeof d);
  WipeBytes(s, sizeof s);
  return 64 * groups;
}

u64 Poly1305BlocksAvx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len) {
  if (!h || !ctx || !data || len < 64 || !CpuHasAvx2()) return 0;
  return Poly1305Blocks4Avx2(h, ctx, data, len / 64);
}
