// The integer inverse DCT with AVX2: eight columns (then eight rows) at once, products formed by
// multiply-add of 16-bit pairs into 32-bit lanes. Built for every target, called only when the
// processor has AVX2. The portable transform's sums are integer polynomials of the inputs; regrouped
// into pairs they are the same polynomials, and every later step (wrapping 32-bit sums, the shifts, the
// 10-bit index into the sample table) depends only on the sums modulo 2^32, so the samples are the
// portable ones. The second pass needs its inputs in 16 bits: a block whose first pass leaves that range
// (never in a real picture) goes to the portable transform.
#include <immintrin.h>

#include "NJpegIdct.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

// A 32-bit lane holding the 16-bit pair (a, b) of constants: multiply-add gives x * a + y * b.
constexpr i32 Pair(i32 a, i32 b) { return static_cast<i32>((static_cast<u32>(b) << 16) | (static_cast<u32>(a) & 0xFFFF)); }

// Lanes of (x[c], y[c]) for the eight columns of two rows.
NIMBUS_AVX2_TARGET inline __m256i Interleave(__m128i x, __m128i y) {
  return _mm256_set_m128i(_mm_unpackhi_epi16(x, y), _mm_unpacklo_epi16(x, y));
}

NIMBUS_AVX2_TARGET inline __m256i Madd(__m256i pairs, i32 constants) {
  return _mm256_madd_epi16(pairs, _mm256_set1_epi32(constants));
}

// One pass over the eight inputs v[0..7] (16-bit, eight lanes each); out[0..7] the eight 32-bit sums.
NIMBUS_AVX2_TARGET inline void Pass(const __m128i* v, __m256i* out) {
  __m256i p04 = Interleave(v[0], v[4]), p26 = Interleave(v[2], v[6]);
  __m256i p13 = Interleave(v[1], v[3]), p57 = Interleave(v[5], v[7]);
  __m256i e0 = Madd(p04, Pair(8192, 8192)), e1 = Madd(p04, Pair(8192, -8192));
  __m256i e3 = Madd(p26, Pair(10703, 4433)), e2 = Madd(p26, Pair(4433, -10704));
  __m256i t10 = _mm256_add_epi32(e0, e3), t13 = _mm256_sub_epi32(e0, e3);
  __m256i t11 = _mm256_add_epi32(e1, e2), t12 = _mm256_sub_epi32(e1, e2);
  __m256i o0 = _mm256_add_epi32(Madd(p13, Pair(2260, -6436)), Madd(p57, Pair(9633, -11363)));
  __m256i o1 = _mm256_add_epi32(Madd(p13, Pair(6437, -11362)), Madd(p57, Pair(2261, 9633)));
  __m256i o2 = _mm256_add_epi32(Madd(p13, Pair(9633, -2259)), Madd(p57, Pair(-11362, -6436)));
  __m256i o3 = _mm256_add_epi32(Madd(p13, Pair(11363, 9633)), Madd(p57, Pair(6437, 2260)));
  out[0] = _mm256_add_epi32(t10, o3);
  out[1] = _mm256_add_epi32(t11, o2);
  out[2] = _mm256_add_epi32(t12, o1);
  out[3] = _mm256_add_epi32(t13, o0);
  out[4] = _mm256_sub_epi32(t13, o0);
  out[5] = _mm256_sub_epi32(t12, o1);
  out[6] = _mm256_sub_epi32(t11, o2);
  out[7] = _mm256_sub_epi32(t10, o3);
}

NIMBUS_AVX2_TARGET inline __m128i Pack16(__m256i v) {
  return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

NIMBUS_AVX2_TARGET inline void Transpose8(__m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

}  // namespace

NIMBUS_AVX2_TARGET void JpegIdct8x8Avx2(const i16* in, u8* out, u32 stride, const u8* sampleLimit) {
  __m128i v[8];
  for (int r = 0; r < 8; ++r) v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 8 * r));
  __m256i s[8];
  Pass(v, s);
  // (sum + 1024) >> 11 as the portable pass keeps it; then the 16-bit range test.
  const __m256i round1 = _mm256_set1_epi32(1024), lift = _mm256_set1_epi32(32768);
  __m256i outside = _mm256_setzero_si256();
  for (int r = 0; r < 8; ++r) {
    s[r] = _mm256_srai_epi32(_mm256_add_epi32(s[r], round1), 11);
    outside = _mm256_or_si256(outside, _mm256_srli_epi32(_mm256_add_epi32(s[r], lift), 16));
  }
  if (!_mm256_testz_si256(outside, outside)) {
    JpegIdct8x8Portable(in, out, stride, sampleLimit);
    return;
  }
  for (int r = 0; r < 8; ++r) v[r] = Pack16(s[r]);
  Transpose8(v);
  Pass(v, s);
  // ((sum + 2^17) >> 18) taken as a signed 10-bit value, level-shifted by 128; the packs clamp to 0..255.
  const __m256i round2 = _mm256_set1_epi32(131072), shift = _mm256_set1_epi32(128);
  for (int x = 0; x < 8; ++x) {
    __m256i t = _mm256_srai_epi32(_mm256_add_epi32(s[x], round2), 18);
    t = _mm256_add_epi32(_mm256_srai_epi32(_mm256_slli_epi32(t, 22), 22), shift);
    v[x] = Pack16(t);
  }
  Transpose8(v);
  for (int r = 0; r < 8; r += 2) {
    __m128i bytes = _mm_packus_epi16(v[r], v[r + 1]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + u64(r) * stride), bytes);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + u64(r + 1) * stride), _mm_unpackhi_epi64(bytes, bytes));
  }
}
