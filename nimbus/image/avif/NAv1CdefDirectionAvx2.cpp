// The CDEF direction search with AVX2. Built for every target, called only when the processor has it
// (NAv1Dsp).
//
// The block turned a quarter round (its row i is the block's column 7 - i) has as its partial sums of
// directions 4, 5, 6 and 7 the block's own of directions 0, 1, 2 and 3 (direction 0's and 4's in reverse
// order, which their symmetric weights do not see). So only directions 4 to 7 are summed, which need no
// sums along rows: the low 128-bit half of every vector holds the block, the high half the turned block,
// and each line (of 8 samples in -128 .. 127, 16-bit lanes) is moved within its half to where its sums
// land. A partial sum stays within 8 x 128, so it fits its lane. A direction's sums come as two vectors:
// the first 8 in one and the rest in the other; the other is reversed so that the two sums with the same
// weight share a 32-bit lane, where a multiply-add squares and adds them (below 2^21), and one multiply by
// the weight follows. The costs are the portable code's sums of the same products in another order.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1TransposeAvx2.h"

#define AV1_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace {

// Lanes moved up (towards the top of each 128-bit half) or down by n, zeros shifted in.
template <int n>
AV1_AVX2_INLINE __m256i Up(__m256i v) {
  return _mm256_slli_si256(v, 2 * n);
}
template <int n>
AV1_AVX2_INLINE __m256i Down(__m256i v) {
  return _mm256_srli_si256(v, 2 * n);
}

AV1_AVX2_INLINE __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }

// The weighted squares of one direction, in 32-bit lanes (four per half, to be added): lane k of a paired
// with lane k of b (its sum of the same weight, or 0), weighed by wLo (k = 0 .. 3) and wHi (k = 4 .. 7).
AV1_AVX2_INLINE __m256i Cost(__m256i a, __m256i b, __m256i wLo, __m256i wHi) {
  __m256i lo = _mm256_unpacklo_epi16(a, b), hi = _mm256_unpackhi_epi16(a, b);
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_madd_epi16(lo, lo), wLo),
                          _mm256_mullo_epi32(_mm256_madd_epi16(hi, hi), wHi));
}

// The same four weights in each half.
AV1_AVX2_INLINE __m256i Weights(int32_t a, int32_t b, int32_t c, int32_t d) {
  return _mm256_setr_epi32(a, b, c, d, a, b, c, d);
}

// Line i of the block in both halves.
AV1_AVX2_INLINE __m256i Line(const uint16_t* src, ptrdiff_t stride, int32_t i, __m128i shift) {
  __m256i v = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * stride)));
  return _mm256_sub_epi16(_mm256_srl_epi16(v, shift), _mm256_set1_epi16(128));
}

}  // namespace

__attribute__((target("avx2"))) int32_t Av1CdefDirectionAvx2(const uint16_t* src, ptrdiff_t stride,
                                                             int32_t coeffShift, int32_t* variance) {
  const __m128i shift = _mm_cvtsi32_si128(coeffShift);
  // Line i: the block's row i below, the turned block's row i (the block's column 7 - i) above.
  __m256i y[8], t[8];
  for (int32_t i = 0; i < 8; i++) y[i] = t[i] = Line(src, stride, i, shift);
  Av1Transpose8Halves(t);
  for (int32_t i = 0; i < 8; i++) y[i] = _mm256_blend_epi32(y[i], t[7 - i], 0xF0);
  // Direction 4, in reverse order (sum k at 7 - i + j): the first 8 sums and the last 7.
  __m256i d4a = Add(Add(Add(Up<7>(y[0]), Up<6>(y[1])), Add(Up<5>(y[2]), Up<4>(y[3]))),
                    Add(Add(Up<3>(y[4]), Up<2>(y[5])), Add(Up<1>(y[6]), y[7])));
  __m256i d4b = Add(Add(Add(Down<1>(y[0]), Down<2>(y[1])), Add(Down<3>(y[2]), Down<4>(y[3]))),
                    Add(Add(Down<5>(y[4]), Down<6>(y[5])), Down<7>(y[6])));
  // Directions 5 (sum 3 - m + j), 6 (sum j) and 7 (sum m + j) from the line pairs m = i / 2.
  __m256i s0 = Add(y[0], y[1]), s1 = Add(y[2], y[3]), s2 = Add(y[4], y[5]), s3 = Add(y[6], y[7]);
  __m256i d5a = Add(Add(Up<3>(s0), Up<2>(s1)), Add(Up<1>(s2), s3));
  __m256i d5b = Add(Add(Down<5>(s0), Down<6>(s1)), Down<7>(s2));
  __m256i d6 = Add(Add(s0, s1), Add(s2, s3));
  __m256i d7a = Add(Add(s0, Up<1>(s1)), Add(Up<2>(s2), Up<3>(s3)));
  __m256i d7b = Add(Down<7>(s1), Add(Down<6>(s2), Down<5>(s3)));
  // The second vectors reversed: sum 14 - k (10 - k for the odd directions' 11) beside sum k.
  const __m256i reverse7 = _mm256_setr_epi8(12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1, -1, -1, 12, 13, 10, 11, 8, 9,
                                            6, 7, 4, 5, 2, 3, 0, 1, -1, -1);
  const __m256i reverse3 = _mm256_setr_epi8(4, 5, 2, 3, 0, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4, 5, 2, 3, 0, 1,
                                            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const uint16_t* div = Av1::Div_Table;
  // Sum k of a diagonal direction (15 sums) weighs div[Min(k, 14 - k) + 1]; of an odd direction (11 sums)
  // div[2k + 2] at the ends and div[8] across the middle five; of direction 6 div[8].
  const __m256i diagLo = Weights(div[1], div[2], div[3], div[4]), diagHi = Weights(div[5], div[6], div[7], div[8]);
  const __m256i oddLo = Weights(div[2], div[4], div[6], div[8]), flat = _mm256_set1_epi32(div[8]);
  __m256i c4 = Cost(d4a, _mm256_shuffle_epi8(d4b, reverse7), diagLo, diagHi);
  __m256i c5 = Cost(d5a, _mm256_shuffle_epi8(d5b, reverse3), oddLo, flat);
  __m256i c6 = _mm256_mullo_epi32(_mm256_madd_epi16(d6, d6), flat);
  __m256i c7 = Cost(d7a, _mm256_shuffle_epi8(d7b, reverse3), oddLo, flat);
  // Each half's four costs of directions 4 .. 7: the block's, and the turned block's (the block's 0 .. 3),
  // put in direction order.
  __m256i sums = _mm256_hadd_epi32(_mm256_hadd_epi32(c4, c5), _mm256_hadd_epi32(c6, c7));
  __m256i costs = _mm256_permute2x128_si256(sums, sums, 0x01);
  // The first direction of the highest cost (costs are never negative, so 0 when all are 0), found without
  // branches: which one wins is as good as random.
  __m256i best = _mm256_max_epi32(costs, _mm256_shuffle_epi32(costs, 0x4E));
  best = _mm256_max_epi32(best, _mm256_shuffle_epi32(best, 0xB1));
  best = _mm256_max_epi32(best, _mm256_permute2x128_si256(best, best, 0x01));
  int32_t winners = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(costs, best)));
  int32_t dir = __builtin_ctz(static_cast<uint32_t>(winners));
  alignas(32) int32_t cost[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(cost), costs);
  *variance = (cost[dir] - cost[(dir + 4) & 7]) >> 10;
  return dir;
}
