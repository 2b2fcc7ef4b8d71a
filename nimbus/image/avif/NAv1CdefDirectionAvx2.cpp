// The CDEF direction search with AVX2. Built for every target, called only when the processor has it
// (NAv1Dsp).
//
// The eight lines of the block, as 16-bit lanes of samples in -128 .. 127, are summed along each
// direction by moving every line (or pair of lines, or its pairs of samples) up to where its sums land:
// a direction's partial sums are one vector of 16 lanes, lane k the sum the portable code keeps at
// partial[dir][k]. A partial sum stays within 8 x 128, so it fits its lane. The costs are then
// the partial sums squared and weighted in 32-bit lanes, the same products the portable code adds,
// in any order (integer sums).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

#define AV1_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace {

// v (8 lanes) moved up by n lanes (n = 0 .. 7) into a vector of 16 lanes.
template <int n>
AV1_AVX2_INLINE __m256i Up(__m128i v) {
  __m256i wide = _mm256_zextsi128_si256(v);
  if constexpr (n == 0) return wide;
  // Lanes 0 .. 7: v shifted up; lanes 8 .. 15: what left its top.
  return _mm256_alignr_epi8(wide, _mm256_permute2x128_si256(wide, wide, 0x08), 16 - 2 * n);
}

// Lanes of v (16) squared and weighted by wLo (lanes 0 .. 7) and wHi (8 .. 15), summed in 8 lanes of 32 bits.
AV1_AVX2_INLINE __m256i Cost(__m256i v, __m256i wLo, __m256i wHi) {
  __m256i lo = _mm256_cvtepi16_epi32(_mm256_castsi256_si128(v));
  __m256i hi = _mm256_cvtepi16_epi32(_mm256_extracti128_si256(v, 1));
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(lo, lo), wLo),
                          _mm256_mullo_epi32(_mm256_mullo_epi32(hi, hi), wHi));
}

// Lane i of the result: the sum of the 8 lanes of c[first + i].
AV1_AVX2_INLINE __m128i SumEach(const __m256i* c, int first) {
  __m256i a = _mm256_hadd_epi32(c[first], c[first + 1]);
  __m256i b = _mm256_hadd_epi32(c[first + 2], c[first + 3]);
  __m256i s = _mm256_hadd_epi32(a, b);
  return _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
}

AV1_AVX2_INLINE __m256i Weights(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h) {
  return _mm256_setr_epi32(a, b, c, d, e, f, g, h);
}

// The partial sums of every direction, lane k of p[dir] the portable code's partial[dir][k].
struct Partials {
  __m256i p[8];
};

// Adds lines i and i + 1 (i even) of the block to the partial sums; rowSums gets their pairs of samples
// summed (lanes 0 .. 3 line i, 4 .. 7 line i + 1) for the line sums of direction 2.
template <int i>
AV1_AVX2_INLINE void AddLines(Partials* s, __m128i a, __m128i b, __m128i* rowSums) {
  const __m128i reverse = _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  const __m128i zero = _mm_setzero_si128();
  __m128i ra = _mm_shuffle_epi8(a, reverse), rb = _mm_shuffle_epi8(b, reverse);
  // partial[0][i + j] and partial[4][7 + i - j]: sample j of line i at i + j, reversed at i + 7 - j.
  s->p[0] = _mm256_add_epi16(s->p[0], _mm256_add_epi16(Up<i>(a), Up<i + 1>(b)));
  s->p[4] = _mm256_add_epi16(s->p[4], _mm256_add_epi16(Up<i>(ra), Up<i + 1>(rb)));
  // partial[1][i + j / 2] and partial[3][3 + i - j / 2]: samples 2k and 2k + 1 summed at lane k.
  __m128i pa = _mm_hadd_epi16(a, zero), pb = _mm_hadd_epi16(b, zero);
  __m128i rpa = _mm_hadd_epi16(ra, zero), rpb = _mm_hadd_epi16(rb, zero);
  s->p[1] = _mm256_add_epi16(s->p[1], _mm256_add_epi16(Up<i>(pa), Up<i + 1>(pb)));
  s->p[3] = _mm256_add_epi16(s->p[3], _mm256_add_epi16(Up<i>(rpa), Up<i + 1>(rpb)));
  // partial[5][3 - i / 2 + j] and partial[7][i / 2 + j]: the two lines summed.
  __m128i both = _mm_add_epi16(a, b);
  s->p[5] = _mm256_add_epi16(s->p[5], Up<3 - i / 2>(both));
  s->p[7] = _mm256_add_epi16(s->p[7], Up<i / 2>(both));
  // partial[6][j]: the column sums.
  s->p[6] = _mm256_add_epi16(s->p[6], _mm256_zextsi128_si256(both));
  *rowSums = _mm_hadd_epi16(a, b);
}

AV1_AVX2_INLINE __m128i Line(const uint16_t* src, ptrdiff_t stride, int32_t i, __m128i shift) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * stride));
  return _mm_sub_epi16(_mm_srl_epi16(v, shift), _mm_set1_epi16(128));
}

}  // namespace

__attribute__((target("avx2"))) int32_t Av1CdefDirectionAvx2(const uint16_t* src, ptrdiff_t stride,
                                                             int32_t coeffShift, int32_t* variance) {
  const __m128i shift = _mm_cvtsi32_si128(coeffShift);
  Partials s;
  for (__m256i& p : s.p) p = _mm256_setzero_si256();
  __m128i r01, r23, r45, r67;
  AddLines<0>(&s, Line(src, stride, 0, shift), Line(src, stride, 1, shift), &r01);
  AddLines<2>(&s, Line(src, stride, 2, shift), Line(src, stride, 3, shift), &r23);
  __m128i r0123 = _mm_hadd_epi16(r01, r23);
  AddLines<4>(&s, Line(src, stride, 4, shift), Line(src, stride, 5, shift), &r45);
  AddLines<6>(&s, Line(src, stride, 6, shift), Line(src, stride, 7, shift), &r67);
  // partial[2][i]: the line sums.
  s.p[2] = _mm256_zextsi128_si256(_mm_hadd_epi16(r0123, _mm_hadd_epi16(r45, r67)));
  const uint16_t* div = Av1::Div_Table;
  // Lane k of a diagonal direction (15 sums) weighs div[Min(k, 14 - k) + 1]; of an odd direction (11
  // sums) div[2k + 2] at the ends and div[8] across the middle five; of directions 2 and 6 div[8].
  const __m256i diagLo = Weights(div[1], div[2], div[3], div[4], div[5], div[6], div[7], div[8]);
  const __m256i diagHi = Weights(div[7], div[6], div[5], div[4], div[3], div[2], div[1], 0);
  const __m256i oddLo = Weights(div[2], div[4], div[6], div[8], div[8], div[8], div[8], div[8]);
  const __m256i oddHi = Weights(div[6], div[4], div[2], 0, 0, 0, 0, 0);
  const __m256i flat = _mm256_set1_epi32(div[8]), none = _mm256_setzero_si256();
  __m256i c[8];
  c[0] = Cost(s.p[0], diagLo, diagHi);
  c[1] = Cost(s.p[1], oddLo, oddHi);
  c[2] = Cost(s.p[2], flat, none);
  c[3] = Cost(s.p[3], oddLo, oddHi);
  c[4] = Cost(s.p[4], diagLo, diagHi);
  c[5] = Cost(s.p[5], oddLo, oddHi);
  c[6] = Cost(s.p[6], flat, none);
  c[7] = Cost(s.p[7], oddLo, oddHi);
  int32_t cost[8];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cost), SumEach(c, 0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(cost + 4), SumEach(c, 4));
  int32_t bestCost = 0, dir = 0;
  for (int32_t i = 0; i < 8; i++) {
    if (cost[i] > bestCost) {
      bestCost = cost[i];
      dir = i;
    }
  }
  *variance = (bestCost - cost[(dir + 4) & 7]) >> 10;
  return dir;
}
