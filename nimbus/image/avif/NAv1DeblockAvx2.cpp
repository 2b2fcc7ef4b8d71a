// The deblocking filter with AVX2: 16 lines across an edge at once, one line per 16-bit lane. Built for
// every target, called only when the processor has AVX2 (NAv1Dsp).
//
// Every lane computes what the portable filter computes for its line: the masks as lane masks, then the
// narrow, wide and 16-tap results, of which each lane keeps the one its masks choose (or its samples,
// for pieces not filtered). Up to 10 bits every sum fits 16-bit lanes (the largest is 16 taps of 1023);
// deeper samples go to the portable filter.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1TransposeAvx2.h"

#define AV1_AVX2 __attribute__((target("avx2")))
#define AV1_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

namespace {

AV1_AVX2_INLINE __m256i AbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
AV1_AVX2_INLINE __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
AV1_AVX2_INLINE __m256i Greater(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(a, b); }
AV1_AVX2_INLINE __m256i Clamp(__m256i v, __m256i lo, __m256i hi) { return _mm256_min_epi16(_mm256_max_epi16(v, lo), hi); }
// mask ? a : b
AV1_AVX2_INLINE __m256i Select(__m256i mask, __m256i a, __m256i b) { return _mm256_blendv_epi8(b, a, mask); }

// A value per piece of 4 lines: lanes 4k .. 4k + 3 hold v[k].
AV1_AVX2_INLINE __m256i PerPiece(const int32_t* v) {
  auto lanes = [](int32_t x) { return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint16_t>(x)) * 0x0001000100010001ull); };
  return _mm256_set_epi64x(lanes(v[3]), lanes(v[2]), lanes(v[1]), lanes(v[0]));
}

// 16 rows of 16 values into 16 columns (and back: the transpose is its own inverse).
AV1_AVX2_INLINE void Transpose16(__m256i* r) {
  Av1Transpose8Halves(r);
  Av1Transpose8Halves(r + 8);
  for (int32_t k = 0; k < 8; k++) {
    __m256i lo = r[k], hi = r[8 + k];
    r[k] = _mm256_permute2x128_si256(lo, hi, 0x20);
    r[8 + k] = _mm256_permute2x128_si256(lo, hi, 0x31);
  }
}

// 16 rows of 8 values (two rows per vector: row k in the low half, row 8 + k in the high half) into 8
// columns of 16 lanes, and back.
AV1_AVX2_INLINE void Transpose16x8(__m256i* r) { Av1Transpose8Halves(r); }

// The wide filter of n taps each side (n2: the taps of weight 2 each side of the centre, log2Size the
// rounding shift) over x[0 .. 2n + 1] (positions -(n + 1) .. n across the edge) into out[0 .. 2n - 1]
// (positions -n .. n - 1). Each output is a sum over a window that slides by one tap per output, with
// positions past either end repeating the end tap, so the sums are kept running.
template <int32_t n>
constexpr int32_t TapIndex(int32_t pos) {
  return (pos < -(n + 1) ? -(n + 1) : pos > n ? n : pos) + n + 1;
}

template <int32_t n, int32_t n2, int32_t log2Size>
AV1_AVX2_INLINE void WideFilter(const __m256i* x, __m256i* out) {
  __m256i all = _mm256_setzero_si256(), inner = _mm256_setzero_si256();
  for (int32_t j = -n; j <= n; j++) all = _mm256_add_epi16(all, x[TapIndex<n>(-n + j)]);
  for (int32_t j = -n2; j <= n2; j++) inner = _mm256_add_epi16(inner, x[TapIndex<n>(-n + j)]);
  __m256i rounding = _mm256_set1_epi16(1 << (log2Size - 1));
  for (int32_t i = -n; i < n; i++) {
    __m256i sum = _mm256_add_epi16(_mm256_add_epi16(all, inner), rounding);
    out[i + n] = _mm256_srli_epi16(sum, log2Size);
    all = _mm256_add_epi16(_mm256_sub_epi16(all, x[TapIndex<n>(i - n)]), x[TapIndex<n>(i + n + 1)]);
    inner = _mm256_add_epi16(_mm256_sub_epi16(inner, x[TapIndex<n>(i - n2)]), x[TapIndex<n>(i + n2 + 1)]);
  }
}

// The filters of 16 lines whose taps are p[k] (k-th sample before the edge) and q[k] (k-th past it),
// results written back into p and q. p and q hold 7 taps each when wide is set, else 4.
AV1_AVX2_INLINE void FilterTaps(__m256i* p, __m256i* q, const NAv1EdgeFilter* f, int32_t chroma, int32_t bitDepth,
                                bool wide) {
  int32_t shift = bitDepth - 8;
  int32_t limit[4], blimit[4], thresh[4], is4[4], is16[4], on[4];
  for (int32_t k = 0; k < 4; k++) {
    limit[k] = f[k].limit << shift;
    blimit[k] = f[k].blimit << shift;
    thresh[k] = f[k].thresh << shift;
    is4[k] = f[k].size == 4 ? -1 : 0;
    is16[k] = f[k].size == 16 ? -1 : 0;
    on[k] = f[k].size ? -1 : 0;
  }
  __m256i mIs4 = PerPiece(is4), mIs16 = PerPiece(is16);
  __m256i flatBd = _mm256_set1_epi16(static_cast<int16_t>(1 << shift));
  __m256i ap1p0 = AbsDiff(p[1], p[0]), aq1q0 = AbsDiff(q[1], q[0]);
  __m256i m4 = Max(ap1p0, aq1q0);
  __m256i hev = Greater(m4, PerPiece(thresh));
  __m256i m6 = Max(m4, Max(AbsDiff(p[2], p[1]), AbsDiff(q[2], q[1])));
  __m256i m8 = Max(m6, Max(AbsDiff(p[3], p[2]), AbsDiff(q[3], q[2])));
  __m256i mLen = Select(mIs4, m4, chroma ? m6 : m8);
  __m256i edge = _mm256_adds_epi16(_mm256_slli_epi16(AbsDiff(p[0], q[0]), 1), _mm256_srli_epi16(AbsDiff(p[1], q[1]), 1));
  __m256i off = _mm256_or_si256(Greater(mLen, PerPiece(limit)), Greater(edge, PerPiece(blimit)));
  __m256i filterOn = _mm256_andnot_si256(off, PerPiece(on));
  __m256i flatMax = Max(m4, Max(AbsDiff(p[2], p[0]), AbsDiff(q[2], q[0])));
  if (!chroma) flatMax = Max(flatMax, Max(AbsDiff(p[3], p[0]), AbsDiff(q[3], q[0])));
  __m256i flat = _mm256_andnot_si256(Greater(flatMax, flatBd), _mm256_andnot_si256(mIs4, filterOn));
  __m256i useNarrow = _mm256_andnot_si256(flat, filterOn);

  // The narrow filter, on values centred on 0.
  __m256i offset = _mm256_set1_epi16(static_cast<int16_t>(0x80 << shift));
  __m256i lo = _mm256_set1_epi16(static_cast<int16_t>(-(1 << (bitDepth - 1))));
  __m256i hi = _mm256_set1_epi16(static_cast<int16_t>((1 << (bitDepth - 1)) - 1));
  __m256i ps1 = _mm256_sub_epi16(p[1], offset), ps0 = _mm256_sub_epi16(p[0], offset);
  __m256i qs0 = _mm256_sub_epi16(q[0], offset), qs1 = _mm256_sub_epi16(q[1], offset);
  __m256i filter = _mm256_and_si256(hev, Clamp(_mm256_sub_epi16(ps1, qs1), lo, hi));
  __m256i d = _mm256_sub_epi16(qs0, ps0);
  filter = Clamp(_mm256_add_epi16(filter, _mm256_add_epi16(d, _mm256_add_epi16(d, d))), lo, hi);
  __m256i filter1 = _mm256_srai_epi16(Clamp(_mm256_add_epi16(filter, _mm256_set1_epi16(4)), lo, hi), 3);
  __m256i filter2 = _mm256_srai_epi16(Clamp(_mm256_add_epi16(filter, _mm256_set1_epi16(3)), lo, hi), 3);
  __m256i filter3 = _mm256_srai_epi16(_mm256_add_epi16(filter1, _mm256_set1_epi16(1)), 1);
  __m256i nq0 = _mm256_add_epi16(Clamp(_mm256_sub_epi16(qs0, filter1), lo, hi), offset);
  __m256i np0 = _mm256_add_epi16(Clamp(_mm256_add_epi16(ps0, filter2), lo, hi), offset);
  __m256i nq1 = Select(hev, q[1], _mm256_add_epi16(Clamp(_mm256_sub_epi16(qs1, filter3), lo, hi), offset));
  __m256i np1 = Select(hev, p[1], _mm256_add_epi16(Clamp(_mm256_add_epi16(ps1, filter3), lo, hi), offset));

  // Flat lines of 16-sample pieces whose outer taps are flat too take the 16-tap filter; other flat
  // lines the 8-tap (6-tap for chroma) one.
  __m256i useWide16 = _mm256_setzero_si256();
  __m256i wide16[12];
  if (wide) {
    __m256i flat2Max = Max(Max(AbsDiff(p[6], p[0]), AbsDiff(q[6], q[0])),
                           Max(Max(AbsDiff(p[5], p[0]), AbsDiff(q[5], q[0])), Max(AbsDiff(p[4], p[0]), AbsDiff(q[4], q[0]))));
    useWide16 = _mm256_andnot_si256(Greater(flat2Max, flatBd), _mm256_and_si256(flat, mIs16));
    if (!_mm256_testz_si256(useWide16, useWide16)) {
      __m256i x[14];
      for (int32_t k = 0; k < 7; k++) {
        x[6 - k] = p[k];
        x[7 + k] = q[k];
      }
      WideFilter<6, 1, 4>(x, wide16);
    }
  }
  __m256i useWide = _mm256_andnot_si256(useWide16, flat);
  __m256i wide8[6];
  if (chroma) {
    __m256i x[6] = {p[2], p[1], p[0], q[0], q[1], q[2]};
    WideFilter<2, 1, 3>(x, wide8 + 1);  // p1 .. q1 in wide8[1 .. 4]
  } else {
    __m256i x[8] = {p[3], p[2], p[1], p[0], q[0], q[1], q[2], q[3]};
    WideFilter<3, 0, 3>(x, wide8);  // p2 .. q2
  }

  // Each lane keeps the result its masks choose.
  int32_t wideTaps = chroma ? 2 : 3;
  for (int32_t k = 0; k < (wide ? 6 : 3); k++) {
    __m256i pk = p[k], qk = q[k];
    if (k < 2) {
      pk = Select(useNarrow, k ? np1 : np0, pk);
      qk = Select(useNarrow, k ? nq1 : nq0, qk);
    }
    if (k < wideTaps) {
      pk = Select(useWide, wide8[2 - k], pk);
      qk = Select(useWide, wide8[3 + k], qk);
    }
    if (wide) {
      pk = Select(useWide16, wide16[5 - k], pk);
      qk = Select(useWide16, wide16[6 + k], qk);
    }
    p[k] = pk;
    q[k] = qk;
  }
}

}  // namespace

AV1_AVX2 void Av1DeblockLinesAvx2(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f,
                                  int32_t chroma, int32_t bitDepth) {
  if (bitDepth > 10) return Av1DeblockLinesPortable(s, stride, vertical, f, chroma, bitDepth);
  bool wide = f[0].size == 16 || f[1].size == 16 || f[2].size == 16 || f[3].size == 16;
  __m256i p[8], q[8];
  if (!vertical) {
    for (int32_t k = 0; k < (wide ? 7 : 4); k++) {
      p[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s - (k + 1) * stride));
      q[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k * stride));
    }
    FilterTaps(p, q, f, chroma, bitDepth, wide);
    for (int32_t k = 0; k < (wide ? 6 : 3); k++) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(s - (k + 1) * stride), p[k]);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + k * stride), q[k]);
    }
    return;
  }
  __m256i r[16];
  if (wide) {
    // Rows of samples -8 .. 7 around the edge; an edge of 16-sample pieces lies at least 16 from the
    // plane's left side.
    for (int32_t i = 0; i < 16; i++) r[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i * stride - 8));
    Transpose16(r);
    for (int32_t k = 0; k < 8; k++) {
      p[k] = r[7 - k];
      q[k] = r[8 + k];
    }
    FilterTaps(p, q, f, chroma, bitDepth, true);
    for (int32_t k = 0; k < 8; k++) {
      r[7 - k] = p[k];
      r[8 + k] = q[k];
    }
    Transpose16(r);
    for (int32_t i = 0; i < 16; i++) _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i * stride - 8), r[i]);
    return;
  }
  // Samples -4 .. 3: any edge lies at least its filter size (4 or 8) from the plane's left side.
  for (int32_t i = 0; i < 8; i++) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i * stride - 4));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (i + 8) * stride - 4));
    r[i] = _mm256_set_m128i(b, a);
  }
  Transpose16x8(r);
  for (int32_t k = 0; k < 4; k++) {
    p[k] = r[3 - k];
    q[k] = r[4 + k];
  }
  FilterTaps(p, q, f, chroma, bitDepth, false);
  for (int32_t k = 0; k < 4; k++) {
    r[3 - k] = p[k];
    r[4 + k] = q[k];
  }
  Transpose16x8(r);
  for (int32_t i = 0; i < 8; i++) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + i * stride - 4), _mm256_castsi256_si128(r[i]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(s + (i + 8) * stride - 4), _mm256_extracti128_si256(r[i], 1));
  }
}
