// Poly1305 over four blocks at a time in the 64-bit lanes of 256-bit registers:
//   h = (h + m0) r^4 + m1 r^3 + m2 r^2 + m3 r  (mod 2^130 - 5)
// Lane k multiplies its block by its power; the lanes are summed and carried after every group, so h
// leaves each group in the same 26-bit form as the portable path. Called only when CpuHasAvx2().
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

}  // namespace

NIMBUS_AVX2_TARGET u64 Poly1305Blocks4Avx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 groups) {
  // Powers r^4, r^3, r^2, r for lanes 0..3, and five times their upper limbs.
  u32 pw[4][5];
  memcpy(pw[3], ctx->r, sizeof pw[3]);
  Poly1305MulMod(pw[2], ctx->r, ctx->r);
  Poly1305MulMod(pw[1], pw[2], ctx->r);
  Poly1305MulMod(pw[0], pw[2], pw[2]);
  __m256i p[5], p5[5];
  for (int i = 0; i < 5; ++i) {
    p[i] = _mm256_setr_epi64x(pw[0][i], pw[1][i], pw[2][i], pw[3][i]);
    p5[i] = _mm256_mul_epu32(p[i], _mm256_set1_epi64x(5));
  }
  const __m256i mask26 = _mm256_set1_epi64x(kMask26);
  const __m256i hibit = _mm256_set1_epi64x(1 << 24);
  u64 acc[5];
  for (int i = 0; i < 5; ++i) acc[i] = h[i];
  for (u64 g = 0; g < groups; ++g, data += 64) {
    // Block k's two 64-bit halves into lane k, then the five 26-bit limbs.
    __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
    __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 32));
    __m256i lo = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(t0, t1), 0xD8);
    __m256i hi = _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(t0, t1), 0xD8);
    __m256i a[5];
    a[0] = _mm256_and_si256(lo, mask26);
    a[1] = _mm256_and_si256(_mm256_srli_epi64(lo, 26), mask26);
    a[2] = _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), mask26);
    a[3] = _mm256_and_si256(_mm256_srli_epi64(hi, 14), mask26);
    a[4] = _mm256_or_si256(_mm256_srli_epi64(hi, 40), hibit);
    // The accumulator joins the first block (lane 0).
    for (int i = 0; i < 5; ++i) a[i] = _mm256_add_epi64(a[i], _mm256_setr_epi64x(static_cast<long long>(acc[i]), 0, 0, 0));
    __m256i d[5];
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
    u64 s[5];
    for (int i = 0; i < 5; ++i) s[i] = SumLanes(d[i]);
    u64 c = 0;
    for (int i = 0; i < 5; ++i) {
      s[i] += c;
      c = s[i] >> 26;
      acc[i] = s[i] & kMask26;
    }
    acc[0] += c * 5;
    c = acc[0] >> 26;
    acc[0] &= kMask26;
    acc[1] += c;
  }
  for (int i = 0; i < 5; ++i) h[i] = static_cast<u32>(acc[i]);
  WipeBytes(pw, sizeof pw);
  WipeBytes(p, sizeof p);
  WipeBytes(p5, sizeof p5);
  WipeBytes(acc, sizeof acc);
  return 64 * groups;
}

u64 Poly1305BlocksAvx2(u32 h[5], const NPoly1305* ctx, const u8* data, u64 len) {
  if (!h || !ctx || !data || len < 64 || !CpuHasAvx2()) return 0;
  return Poly1305Blocks4Avx2(h, ctx, data, len / 64);
}
