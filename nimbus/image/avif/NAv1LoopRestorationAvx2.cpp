// Loop restoration's row kernels with AVX2. Built for every target, called only when the processor has
// AVX2 (NAv1Dsp).
//
// Every output equals the portable kernel's: the Wiener taps are multiply-adds of 16-bit sample (or
// intermediate) pairs into exact 32-bit sums (samples up to 4095 and intermediates within 16 bits, taps
// within -23 .. 218), rounded and clamped in 32 bits, then packed (the clamp ranges lie inside 16 bits, and
// packing's saturation is followed by the samples' clip, which it cannot change). The self-guided
// statistics fit 32-bit lanes: a window's sum of squares is at most 25 x 4095^2; after the bit-depth
// rounding a x n and dd^2 stay below 2^26; p x s and (256 - A) x sum x oneOverN stay below 2^32 for every
// parameter set, so they are taken as unsigned products.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1LoopRestoration.h"
#include "image/avif/NAv1Tables.h"

#define AV1_AVX2 __attribute__((target("avx2")))
#define AV1_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace {

AV1_AVX2_INLINE __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
AV1_AVX2_INLINE void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }

// The 16-bit pair (a, b) in every 32-bit lane, for multiply-adds of (x, y) lane pairs: x a + y b.
AV1_AVX2_INLINE __m256i Pair(int32_t a, int32_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) |
                                                static_cast<uint16_t>(a)));
}

// The 7-tap sums of 16 positions whose taps are r[0..6] (r[t] holds tap t of each position), as two
// vectors of 32-bit sums: the positions 0-3 and 8-11 in lo, 4-7 and 12-15 in hi (the order packing
// undoes).
AV1_AVX2_INLINE void SevenTaps(const __m256i* r, const int16_t* f, __m256i* lo, __m256i* hi) {
  __m256i zero = _mm256_setzero_si256();
  __m256i k01 = Pair(f[0], f[1]), k23 = Pair(f[2], f[3]), k45 = Pair(f[4], f[5]), k6 = Pair(f[6], 0);
  *lo = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r[0], r[1]), k01),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(r[2], r[3]), k23)),
                         _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(r[4], r[5]), k45),
                                          _mm256_madd_epi16(_mm256_unpacklo_epi16(r[6], zero), k6)));
  *hi = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r[0], r[1]), k01),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(r[2], r[3]), k23)),
                         _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(r[4], r[5]), k45),
                                          _mm256_madd_epi16(_mm256_unpackhi_epi16(r[6], zero), k6)));
}

}  // namespace

AV1_AVX2 void Av1WienerRowAvx2(int16_t* out, const uint16_t* in, int32_t w, const int16_t* f, int32_t bitDepth) {
  int32_t round0 = bitDepth == 12 ? 5 : 3;
  int32_t offset = 1 << (bitDepth + Av1::FILTER_BITS - round0 - 1);
  int32_t limit = (1 << (bitDepth + 1 + Av1::FILTER_BITS - round0)) - 1;
  __m256i rounding = _mm256_set1_epi32(1 << (round0 - 1));
  __m256i lowest = _mm256_set1_epi32(-offset), highest = _mm256_set1_epi32(limit - offset);
  // The output row has room past w: whole vectors are written.
  for (int32_t c = 0; c < w; c += 16) {
    __m256i r[7];
    for (int32_t t = 0; t < 7; t++) r[t] = Load(in + c + t - 3);
    __m256i lo, hi;
    SevenTaps(r, f, &lo, &hi);
    lo = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, rounding), round0), lowest), highest);
    hi = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(hi, rounding), round0), lowest), highest);
    Store(out + c, _mm256_packs_epi32(lo, hi));
  }
}

AV1_AVX2 void Av1WienerColumnAvx2(uint16_t* out, const int16_t* in, ptrdiff_t inStride, int32_t w, const int16_t* f,
                                  int32_t bitDepth) {
  int32_t round1 = bitDepth == 12 ? 9 : 11;
  __m256i rounding = _mm256_set1_epi32(1 << (round1 - 1));
  __m256i zero = _mm256_setzero_si256(), peak = _mm256_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
  for (int32_t c = 0; c < w; c += 16) {
    __m256i r[7];
    for (int32_t t = 0; t < 7; t++) r[t] = Load(in + t * inStride + c);
    __m256i lo, hi;
    SevenTaps(r, f, &lo, &hi);
    lo = _mm256_srai_epi32(_mm256_add_epi32(lo, rounding), round1);
    hi = _mm256_srai_epi32(_mm256_add_epi32(hi, rounding), round1);
    __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_packs_epi32(lo, hi), zero), peak);
    if (w - c >= 16) {
      Store(out + c, v);
    } else {
      // The output is the frame: nothing past w is written.
      alignas(32) uint16_t last[16];
      Store(last, v);
      memcpy(out + c, last, sizeof(uint16_t) * static_cast<size_t>(w - c));
    }
  }
}

namespace {

// The column sums of the (2R + 1)-row window, 16 columns at a time: the samples' sums in 16 bits (at
// most 5 x 4095) and their squares' sums in 32 bits, from multiply-adds of row pairs (x, y) with
// themselves, x^2 + y^2. The multiply-adds give columns 0-3 and 8-11 in one vector and 4-7 and 12-15
// in the other; their 128-bit lanes are recombined in column order.
template <int32_t R>
AV1_AVX2_INLINE void ColumnSums(uint16_t* sums, int32_t* squares, const uint16_t* src, ptrdiff_t srcStride, int32_t columns) {
  __m256i zero = _mm256_setzero_si256();
  for (int32_t c = 0; c < columns; c += 16) {
    __m256i r[2 * R + 2];
    for (int32_t dy = 0; dy <= 2 * R; dy++) r[dy] = Load(src + dy * srcStride + c);
    r[2 * R + 1] = zero;
    __m256i sum = r[0], lo = zero, hi = zero;
    for (int32_t dy = 1; dy <= 2 * R; dy++) sum = _mm256_add_epi16(sum, r[dy]);
    for (int32_t dy = 0; dy <= 2 * R; dy += 2) {
      __m256i l = _mm256_unpacklo_epi16(r[dy], r[dy + 1]), h = _mm256_unpackhi_epi16(r[dy], r[dy + 1]);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(l, l));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(h, h));
    }
    Store(sums + c, sum);
    Store(squares + c, _mm256_permute2x128_si256(lo, hi, 0x20));
    Store(squares + c + 8, _mm256_permute2x128_si256(lo, hi, 0x31));
  }
}

// The self-guided filter's A of z = 0..255, (256 z + z / 2) / (z + 1) with 1 at 0 and 256 at 255, by a
// division in single precision in place of a table gather, which the processor runs far slower. The
// quotient is exact enough for its truncation to be the integer one: numerator and divisor are exact
// (below 2^17), and a quotient q not whole lies at least 1 / (z + 1) below the next integer, far more
// than its rounding error (q x 2^-24 with q at most 256).
AV1_AVX2_INLINE __m256i SgrA(__m256i z) {
  __m256i numerator = _mm256_add_epi32(_mm256_slli_epi32(z, 8), _mm256_srli_epi32(z, 1));
  __m256 divisor = _mm256_cvtepi32_ps(_mm256_add_epi32(z, _mm256_set1_epi32(1)));
  __m256i a = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(numerator), divisor));
  // 0 at z = 0 becomes 1; 255 at z = 255 becomes 256 (the compare's all-ones is -1).
  a = _mm256_max_epi32(a, _mm256_set1_epi32(1));
  return _mm256_sub_epi32(a, _mm256_cmpeq_epi32(z, _mm256_set1_epi32(255)));
}

template <int32_t R>
AV1_AVX2_INLINE void BoxRow(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, uint32_t s,
                            int32_t oneOverN, int32_t bitDepth, int32_t* scratch) {
  constexpr int32_t kSize = 2 * R + 1;
  int32_t columns = (w + 2 * R + 15) & ~15;
  uint16_t* sums = reinterpret_cast<uint16_t*>(scratch);
  int32_t* squares = scratch + columns / 2 + 8;
  ColumnSums<R>(sums, squares, src, srcStride, columns);
  int32_t sh = 2 * (bitDepth - 8), shd = bitDepth - 8;
  __m128i shift = _mm_cvtsi32_si128(sh), shiftD = _mm_cvtsi32_si128(shd);
  __m256i roundA = _mm256_set1_epi32(sh ? 1 << (sh - 1) : 0), roundD = _mm256_set1_epi32(shd ? 1 << (shd - 1) : 0);
  __m256i nV = _mm256_set1_epi32(kSize * kSize), sV = _mm256_set1_epi32(static_cast<int32_t>(s));
  __m256i roundZ = _mm256_set1_epi32(1 << (Av1::SGRPROJ_MTABLE_BITS - 1)), top = _mm256_set1_epi32(255);
  __m256i full = _mm256_set1_epi32(1 << Av1::SGRPROJ_SGR_BITS), oneOverNV = _mm256_set1_epi32(oneOverN);
  __m256i roundB = _mm256_set1_epi32(1 << (Av1::SGRPROJ_RECIP_BITS - 1)), zero = _mm256_setzero_si256();
  for (int32_t i = 0; i < w; i += 8) {
    __m256i a = Load(squares + i);
    __m256i b = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)));
    for (int32_t dx = 1; dx < kSize; dx++) {
      a = _mm256_add_epi32(a, Load(squares + i + dx));
      b = _mm256_add_epi32(b, _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i + dx))));
    }
    __m256i ar = _mm256_srl_epi32(_mm256_add_epi32(a, roundA), shift);
    __m256i dd = _mm256_srl_epi32(_mm256_add_epi32(b, roundD), shiftD);
    __m256i p = _mm256_max_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(ar, nV), _mm256_mullo_epi32(dd, dd)), zero);
    __m256i z = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(p, sV), roundZ), Av1::SGRPROJ_MTABLE_BITS);
    __m256i a2 = SgrA(_mm256_min_epu32(z, top));
    __m256i b2 = _mm256_mullo_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(full, a2), b), oneOverNV);
    __m256i bv = _mm256_srli_epi32(_mm256_add_epi32(b2, roundB), Av1::SGRPROJ_RECIP_BITS);
    if (w - i >= 8) {
      Store(A + i, a2);
      Store(B + i, bv);
    } else {
      alignas(32) int32_t lastA[8], lastB[8];
      Store(lastA, a2);
      Store(lastB, bv);
      memcpy(A + i, lastA, sizeof(int32_t) * static_cast<size_t>(w - i));
      memcpy(B + i, lastB, sizeof(int32_t) * static_cast<size_t>(w - i));
    }
  }
}

}  // namespace

AV1_AVX2 void Av1SgrBoxRowAvx2(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t r,
                               uint32_t s, int32_t oneOverN, int32_t bitDepth, int32_t* scratch) {
  if (r == 1) {
    BoxRow<1>(A, B, src, srcStride, w, s, oneOverN, bitDepth, scratch);
  } else {
    BoxRow<2>(A, B, src, srcStride, w, s, oneOverN, bitDepth, scratch);
  }
}

namespace {

// 5 6 5 over two rows: 6 c + 5 s = 5 (c + s) + c.
AV1_AVX2_INLINE __m256i Weigh565(const int32_t* r0, const int32_t* r2) {
  __m256i centre = _mm256_add_epi32(Load(r0), Load(r2));
  __m256i sides = _mm256_add_epi32(_mm256_add_epi32(Load(r0 - 1), Load(r0 + 1)), _mm256_add_epi32(Load(r2 - 1), Load(r2 + 1)));
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(centre, sides), _mm256_set1_epi32(5)), centre);
}

// 3 4 3 / 4 4 4 / 3 4 3: 4 x + 3 c = 3 (x + c) + x.
AV1_AVX2_INLINE __m256i Weigh343(const int32_t* r0, const int32_t* r1, const int32_t* r2) {
  __m256i cross = _mm256_add_epi32(_mm256_add_epi32(_mm256_add_epi32(Load(r1 - 1), Load(r1)), Load(r1 + 1)),
                                   _mm256_add_epi32(Load(r0), Load(r2)));
  __m256i corners = _mm256_add_epi32(_mm256_add_epi32(Load(r0 - 1), Load(r0 + 1)), _mm256_add_epi32(Load(r2 - 1), Load(r2 + 1)));
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(cross, corners), _mm256_set1_epi32(3)), cross);
}

// 5 6 5 along one row: 6 c + 5 s = 5 (c + s) + c.
AV1_AVX2_INLINE __m256i Weigh565Row(const int32_t* r) {
  __m256i centre = Load(r);
  return _mm256_add_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_add_epi32(Load(r - 1), Load(r + 1)), centre),
                                             _mm256_set1_epi32(5)),
                          centre);
}

// The rounded projection of 8 samples c (32-bit lanes) with the passes' outputs f0 and f1.
AV1_AVX2_INLINE __m256i Project(__m256i c, const int32_t* f0, const int32_t* f1, __m256i own, __m256i k0, __m256i k1) {
  constexpr int32_t kBits = Av1::SGRPROJ_RST_BITS + Av1::SGRPROJ_PRJ_BITS;
  __m256i v = _mm256_add_epi32(_mm256_mullo_epi32(c, own), _mm256_mullo_epi32(Load(f0), k0));
  v = _mm256_add_epi32(_mm256_add_epi32(v, _mm256_mullo_epi32(Load(f1), k1)), _mm256_set1_epi32(1 << (kBits - 1)));
  return _mm256_srai_epi32(v, kBits);
}

}  // namespace

// The weights' sums of A stay below 2^14 and the samples below 2^12, so each lane's product sa x src
// is a multiply-add of 16-bit halves whose upper halves are 0.
AV1_AVX2 void Av1SgrWeightRowAvx2(int32_t* out, const int32_t* a0, const int32_t* a1, const int32_t* a2, ptrdiff_t bOffset,
                                  const uint16_t* src, int32_t w, int32_t kind) {
  int32_t shift = kind == kAv1SgrWeights565Odd ? 8 : 9;
  __m128i count = _mm_cvtsi32_si128(shift);
  __m256i rounding = _mm256_set1_epi32(1 << (shift - 1));
  // The output row has room past w: whole vectors are written.
  for (int32_t j = 0; j < w; j += 8) {
    __m256i sa, sb;
    if (kind == kAv1SgrWeights565Odd) {
      sa = Weigh565Row(a1 + j);
      sb = Weigh565Row(a1 + bOffset + j);
    } else if (kind == kAv1SgrWeights565Even) {
      sa = Weigh565(a0 + j, a2 + j);
      sb = Weigh565(a0 + bOffset + j, a2 + bOffset + j);
    } else {
      sa = Weigh343(a0 + j, a1 + j, a2 + j);
      sb = Weigh343(a0 + bOffset + j, a1 + bOffset + j, a2 + bOffset + j);
    }
    __m256i x = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j)));
    __m256i v = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(sa, x), sb), rounding);
    Store(out + j, _mm256_sra_epi32(v, count));
  }
}

AV1_AVX2 void Av1SgrProjectRowAvx2(uint16_t* out, const uint16_t* src, const int32_t* f0, const int32_t* f1, int32_t w,
                                   int32_t own, int32_t k0, int32_t k1, int32_t bitDepth) {
  __m256i ownV = _mm256_set1_epi32(own * (1 << Av1::SGRPROJ_RST_BITS)), k0V = _mm256_set1_epi32(k0);
  __m256i k1V = _mm256_set1_epi32(k1);
  __m256i zero = _mm256_setzero_si256(), peak = _mm256_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
  for (int32_t j = 0; j < w; j += 16) {
    __m256i x = Load(src + j);
    __m256i lo = Project(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(x)), f0 + j, f1 + j, ownV, k0V, k1V);
    __m256i hi = Project(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(x, 1)), f0 + j + 8, f1 + j + 8, ownV, k0V, k1V);
    // Packing interleaves the halves' 128-bit lanes; the permutation puts them back in order.
    __m256i v = _mm256_min_epi16(_mm256_max_epi16(_mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8), zero), peak);
    if (w - j >= 16) {
      Store(out + j, v);
    } else {
      // The output is the frame: nothing past w is written.
      alignas(32) uint16_t last[16];
      Store(last, v);
      memcpy(out + j, last, sizeof(uint16_t) * static_cast<size_t>(w - j));
    }
  }
}
