// Intra prediction's kernels with SSE4.1 (the portable ones and the edges they read are in
// NAv1IntraPredict.h). Built for every target, called only when the processor has it (NAv1Dsp).
//
// Every output equals the portable kernel's:
// - the directional interpolation Round2(a (32 - s) + b s, 5) is a + Round2((b - a) s, 5), which
//   pmulhrsw gives exactly for b - a within 16 bits with s << 10 as the factor;
// - the smooth modes' sums are multiply-adds of (sample, sample) and (weight, 256 - weight) pairs into
//   exact 32-bit sums (samples up to 4095, weights up to 255);
// - Paeth's distances stay within 16 bits (at most twice the largest sample);
// - the edge filter's sums, with taps adding up to 16, stay below 2^16 as unsigned 16-bit lanes;
// - filter intra's sums are multiply-adds of sample pairs by tap pairs into 32-bit lanes.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1IntraPredict.h"
#include "image/avif/NAv1Tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

namespace {

#define AV1_INTRA_INLINE inline __attribute__((always_inline))

AV1_INTRA_INLINE __m128i Load4(const uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
AV1_INTRA_INLINE __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AV1_INTRA_INLINE void Store4(uint16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
AV1_INTRA_INLINE void Store8(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// The block's rows are 4 samples (half a vector) or a multiple of 8.
AV1_INTRA_INLINE void StoreRow(uint16_t* out, int32_t w, __m128i v) {
  if (w == 4) {
    Store4(out, v);
  } else {
    for (int32_t j = 0; j < w; j += 8) Store8(out + j, v);
  }
}

int32_t SumEdge(const uint16_t* e, int32_t n) {
  __m128i ones = _mm_set1_epi16(1), sum = _mm_setzero_si128();
  if (n == 4) {
    sum = _mm_madd_epi16(Load4(e), ones);
  } else {
    for (int32_t j = 0; j < n; j += 8) sum = _mm_add_epi32(sum, _mm_madd_epi16(Load8(e + j), ones));
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

// A run of n outputs (4 or a multiple of 8) along an edge: out[k] interpolates edge[k << up] and the
// entry after it with shift.
AV1_INTRA_INLINE void EdgeRun(uint16_t* out, const uint16_t* edge, int32_t shift, int32_t up, int32_t n) {
  __m128i factor = _mm_set1_epi16(static_cast<int16_t>(shift << 10));
  if (up == 0) {
    for (int32_t k = 0; k < n; k += 8) {
      __m128i a = Load8(edge + k), b = Load8(edge + k + 1);
      __m128i v = _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), factor));
      if (n == 4) {
        Store4(out, v);
      } else {
        Store8(out + k, v);
      }
    }
    return;
  }
  // Upsampled edges (at most 8 outputs): the even entries and the odd ones after them.
  __m128i pairs = _mm_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
  __m128i lo = _mm_shuffle_epi8(Load8(edge), pairs);
  __m128i hi = n == 4 ? lo : _mm_shuffle_epi8(Load8(edge + 8), pairs);
  __m128i a = _mm_unpacklo_epi64(lo, hi), b = _mm_unpackhi_epi64(lo, hi);
  __m128i v = _mm_add_epi16(a, _mm_mulhrs_epi16(_mm_sub_epi16(b, a), factor));
  if (n == 4) {
    Store4(out, v);
  } else {
    Store8(out, v);
  }
}

// One row of a single-edge angle (zone 1, or a column of zone 3): false, with nothing written, when it
// starts at or past maxBase, where it and every later one is the edge's last entry.
AV1_INTRA_INLINE bool EdgeRow(uint16_t* out, const uint16_t* edge, int32_t idx, int32_t up, int32_t n, int32_t maxBase) {
  int32_t base = idx >> (6 - up);
  if (base >= maxBase) return false;
  EdgeRun(out, edge + base, ((idx << up) >> 1) & 0x1F, up, n);
  return true;
}

void Transpose8x8(uint16_t* out, ptrdiff_t stride, const uint16_t* in, ptrdiff_t inStride) {
  __m128i a[8];
  for (int32_t r = 0; r < 8; r++) a[r] = Load8(in + r * inStride);
  __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpackhi_epi16(a[0], a[1]);
  __m128i b2 = _mm_unpacklo_epi16(a[2], a[3]), b3 = _mm_unpackhi_epi16(a[2], a[3]);
  __m128i b4 = _mm_unpacklo_epi16(a[4], a[5]), b5 = _mm_unpackhi_epi16(a[4], a[5]);
  __m128i b6 = _mm_unpacklo_epi16(a[6], a[7]), b7 = _mm_unpackhi_epi16(a[6], a[7]);
  __m128i c0 = _mm_unpacklo_epi32(b0, b2), c1 = _mm_unpackhi_epi32(b0, b2);
  __m128i c2 = _mm_unpacklo_epi32(b1, b3), c3 = _mm_unpackhi_epi32(b1, b3);
  __m128i c4 = _mm_unpacklo_epi32(b4, b6), c5 = _mm_unpackhi_epi32(b4, b6);
  __m128i c6 = _mm_unpacklo_epi32(b5, b7), c7 = _mm_unpackhi_epi32(b5, b7);
  Store8(out, _mm_unpacklo_epi64(c0, c4));
  Store8(out + stride, _mm_unpackhi_epi64(c0, c4));
  Store8(out + 2 * stride, _mm_unpacklo_epi64(c1, c5));
  Store8(out + 3 * stride, _mm_unpackhi_epi64(c1, c5));
  Store8(out + 4 * stride, _mm_unpacklo_epi64(c2, c6));
  Store8(out + 5 * stride, _mm_unpackhi_epi64(c2, c6));
  Store8(out + 6 * stride, _mm_unpacklo_epi64(c3, c7));
  Store8(out + 7 * stride, _mm_unpackhi_epi64(c3, c7));
}

void Transpose4x4(uint16_t* out, ptrdiff_t stride, const uint16_t* in, ptrdiff_t inStride) {
  __m128i b0 = _mm_unpacklo_epi16(Load4(in), Load4(in + inStride));
  __m128i b1 = _mm_unpacklo_epi16(Load4(in + 2 * inStride), Load4(in + 3 * inStride));
  __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
  Store4(out, c0);
  Store4(out + stride, _mm_srli_si128(c0, 8));
  Store4(out + 2 * stride, c1);
  Store4(out + 3 * stride, _mm_srli_si128(c1, 8));
}

// The h x w block out from the w rows of h samples in tmp (rows 64 apart).
void TransposeBlock(uint16_t* out, ptrdiff_t stride, const uint16_t* tmp, int32_t w, int32_t h) {
  int32_t step = w >= 8 && h >= 8 ? 8 : 4;
  for (int32_t j = 0; j < w; j += step) {
    for (int32_t i = 0; i < h; i += step) {
      if (step == 8) {
        Transpose8x8(out + i * stride + j, stride, tmp + j * 64 + i, 64);
      } else {
        Transpose4x4(out + i * stride + j, stride, tmp + j * 64 + i, 64);
      }
    }
  }
}

// The vector run of a zone-2 row or column from its first index `first` that the edge serves: whole
// vectors from the one holding it (the entries before it are written over by the other edge's part).
AV1_INTRA_INLINE void Zone2Run(uint16_t* out, const uint16_t* edge, int32_t base0, int32_t shift, int32_t up, int32_t first,
                               int32_t n) {
  int32_t start = n == 4 ? 0 : first & ~7;
  EdgeRun(out + start, edge + base0 + (start << up), shift, up, n - start);
}

}  // namespace

void Av1IntraDcSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                     int32_t log2H, int32_t edges, int32_t bitDepth) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  int32_t avg = 1 << (bitDepth - 1);
  if (edges == 3) {
    avg = (SumEdge(above, w) + SumEdge(left, h) + ((w + h) >> 1)) / (w + h);
  } else if (edges == 2) {
    avg = (SumEdge(left, h) + (h >> 1)) >> log2H;  // an average of samples needs no clipping
  } else if (edges == 1) {
    avg = (SumEdge(above, w) + (w >> 1)) >> log2W;
  }
  __m128i v = _mm_set1_epi16(static_cast<int16_t>(avg));
  for (int32_t i = 0; i < h; i++) StoreRow(out + i * stride, w, v);
}

void Av1IntraVerticalSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t w, int32_t h) {
  if (w == 4) {
    __m128i v = Load4(above);
    for (int32_t i = 0; i < h; i++) Store4(out + i * stride, v);
    return;
  }
  for (int32_t j = 0; j < w; j += 8) {
    __m128i v = Load8(above + j);
    for (int32_t i = 0; i < h; i++) Store8(out + i * stride + j, v);
  }
}

void Av1IntraHorizontalSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h; i++) StoreRow(out + i * stride, w, _mm_set1_epi16(static_cast<int16_t>(left[i])));
}

void Av1IntraSmoothSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                         int32_t log2H, int32_t mode) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  const uint8_t* wx = Av1SmoothWeights(log2W);
  const uint8_t* wy = Av1SmoothWeights(log2H);
  bool vertical = mode != Av1::SMOOTH_H_PRED, horizontal = mode != Av1::SMOOTH_V_PRED;
  int32_t shift = vertical && horizontal ? 9 : 8;
  __m128i rounding = _mm_set1_epi32(1 << (shift - 1));
  __m128i bottom = _mm_set1_epi16(static_cast<int16_t>(left[h - 1]));
  int32_t right = above[w - 1];
  for (int32_t j = 0; j < w; j += 8) {
    // Per column: the (above, bottom) sample pairs and the (weight, 256 - weight) pairs.
    __m128i a = w == 4 ? Load4(above) : Load8(above + j);
    __m128i abLo = _mm_unpacklo_epi16(a, bottom), abHi = _mm_unpackhi_epi16(a, bottom);
    __m128i weights;
    if (w == 4) {
      int32_t four;
      memcpy(&four, wx, 4);
      weights = _mm_cvtepu8_epi16(_mm_cvtsi32_si128(four));
    } else {
      weights = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(wx + j)));
    }
    __m128i rest = _mm_sub_epi16(_mm_set1_epi16(256), weights);
    __m128i wLo = _mm_unpacklo_epi16(weights, rest), wHi = _mm_unpackhi_epi16(weights, rest);
    for (int32_t i = 0; i < h; i++) {
      __m128i lo = rounding, hi = rounding;
      if (vertical) {
        __m128i rowWeights = _mm_set1_epi32(wy[i] | ((256 - wy[i]) << 16));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(abLo, rowWeights));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(abHi, rowWeights));
      }
      if (horizontal) {
        __m128i lr = _mm_set1_epi32(left[i] | (right << 16));
        lo = _mm_add_epi32(lo, _mm_madd_epi16(lr, wLo));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(lr, wHi));
      }
      __m128i v = _mm_packus_epi32(_mm_srli_epi32(lo, shift), _mm_srli_epi32(hi, shift));
      if (w == 4) {
        Store4(out + i * stride, v);
      } else {
        Store8(out + i * stride + j, v);
      }
    }
  }
}

void Av1IntraPaethSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                        int32_t h) {
  __m128i topLeft = _mm_set1_epi16(static_cast<int16_t>(above[-1]));
  for (int32_t j = 0; j < w; j += 8) {
    __m128i t = w == 4 ? Load4(above) : Load8(above + j);
    __m128i pLeft = _mm_abs_epi16(_mm_sub_epi16(t, topLeft));  // |base - left| = |top - topLeft|
    __m128i tMinusCorners = _mm_sub_epi16(_mm_sub_epi16(t, topLeft), topLeft);
    for (int32_t i = 0; i < h; i++) {
      __m128i l = _mm_set1_epi16(static_cast<int16_t>(left[i]));
      __m128i pTop = _mm_abs_epi16(_mm_sub_epi16(l, topLeft));  // |base - top|
      __m128i pTopLeft = _mm_abs_epi16(_mm_add_epi16(tMinusCorners, l));
      __m128i topOrCorner = _mm_blendv_epi8(t, topLeft, _mm_cmpgt_epi16(pTop, pTopLeft));
      __m128i notLeft = _mm_or_si128(_mm_cmpgt_epi16(pLeft, pTop), _mm_cmpgt_epi16(pLeft, pTopLeft));
      __m128i v = _mm_blendv_epi8(l, topOrCorner, notLeft);
      if (w == 4) {
        Store4(out + i * stride, v);
      } else {
        Store8(out + i * stride + j, v);
      }
    }
  }
}

void Av1IntraZone1Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t dx, int32_t up, int32_t w,
                        int32_t h) {
  int32_t maxBase = (w + h - 1) << up;
  int32_t i = 0;
  for (; i < h && EdgeRow(out + i * stride, above, (i + 1) * dx, up, w, maxBase); i++) {
  }
  __m128i last = _mm_set1_epi16(static_cast<int16_t>(above[maxBase]));
  for (; i < h; i++) StoreRow(out + i * stride, w, last);
}

// Each row has a part from the above edge (from column j0 on) and one from the left edge. The edge that
// serves the most samples is read a vector at a time, by rows for the above edge, by columns (into tmp,
// then transposed) for the left one; the other part sample by sample.
void Av1IntraZone2Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t dx,
                        int32_t dy, int32_t upAbove, int32_t upLeft, int32_t w, int32_t h, uint16_t* tmp) {
  // Where each row starts on the above edge and each column on the left one, with their shifts.
  int32_t rowBase[64], rowShift[64], colBase[64], colShift[64];
  for (int32_t i = 0; i < h; i++) {
    int32_t idx = -(i + 1) * dx;
    rowBase[i] = idx >> (6 - upAbove);
    rowShift[i] = ((idx * (1 << upAbove)) >> 1) & 0x1F;
  }
  for (int32_t j = 0; j < w; j++) {
    int32_t idx = -(j + 1) * dy;
    colBase[j] = idx >> (6 - upLeft);
    colShift[j] = ((idx * (1 << upLeft)) >> 1) & 0x1F;
  }
  if (dx <= dy) {
    for (int32_t i = 0; i < h; i++, out += stride) {
      // Column j reads the above edge when (i + 1) dx <= 64 (j + 1).
      int32_t j0 = (((i + 1) * dx + 63) >> 6) - 1;
      if (j0 > w) j0 = w;
      if (j0 < w) Zone2Run(out, above, rowBase[i], rowShift[i], upAbove, j0, w);
      for (int32_t j = 0; j < j0; j++) {
        const uint16_t* e = left + colBase[j] + (i << upLeft);
        out[j] = Av1IntraInterpolate(e[0], e[1], colShift[j]);
      }
    }
    return;
  }
  for (int32_t j = 0; j < w; j++) {
    uint16_t* column = tmp + j * 64;
    // Row i reads the above edge when (i + 1) dx <= 64 (j + 1).
    int32_t i0 = 64 * (j + 1) / dx;
    if (i0 > h) i0 = h;
    if (i0 < h) Zone2Run(column, left, colBase[j], colShift[j], upLeft, i0, h);
    for (int32_t i = 0; i < i0; i++) {
      const uint16_t* e = above + rowBase[i] + (j << upAbove);
      column[i] = Av1IntraInterpolate(e[0], e[1], rowShift[i]);
    }
  }
  TransposeBlock(out, stride, tmp, w, h);
}

void Av1IntraZone3Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t dy, int32_t up, int32_t w,
                        int32_t h, uint16_t* tmp) {
  int32_t maxBase = (w + h - 1) << up;
  __m128i last = _mm_set1_epi16(static_cast<int16_t>(left[maxBase]));
  for (int32_t j = 0; j < w; j++) {
    if (!EdgeRow(tmp + j * 64, left, (j + 1) * dy, up, h, maxBase)) StoreRow(tmp + j * 64, h, last);
  }
  TransposeBlock(out, stride, tmp, w, h);
}

void Av1IntraRecursiveSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                            int32_t h, int32_t filterMode, int32_t bitDepth) {
  const int8_t (*taps)[7] = Av1::Intra_Filter_Taps[filterMode];
  // Tap pairs (0, 1), (2, 3), (4, 5) and (6, -) of the outputs 0-3 (first row of the cell) and 4-7.
  __m128i pairs[2][4];
  for (int32_t half = 0; half < 2; half++) {
    for (int32_t t = 0; t < 4; t++) {
      int16_t lanes[8];
      for (int32_t k = 0; k < 4; k++) {
        lanes[2 * k] = taps[4 * half + k][2 * t];
        lanes[2 * k + 1] = t < 3 ? taps[4 * half + k][2 * t + 1] : 0;
      }
      pairs[half][t] = Load8(reinterpret_cast<const uint16_t*>(lanes));
    }
  }
  __m128i eight = _mm_set1_epi32(8), peak = _mm_set1_epi16(static_cast<int16_t>((1 << bitDepth) - 1));
  for (int32_t i2 = 0; i2 < h; i2 += 2) {
    const uint16_t* up = i2 == 0 ? above : out + (i2 - 1) * stride;
    for (int32_t j = 0; j < w; j += 4) {
      int32_t p[7];
      for (int32_t i = 0; i < 5; i++) p[i] = up[j + i - 1];
      if (j == 0) {
        if (i2 > 0) p[0] = left[i2 - 1];
        p[5] = left[i2];
        p[6] = left[i2 + 1];
      } else {
        p[5] = out[i2 * stride + j - 1];
        p[6] = out[(i2 + 1) * stride + j - 1];
      }
      __m128i v[2];
      for (int32_t half = 0; half < 2; half++) {
        __m128i s = _mm_add_epi32(_mm_madd_epi16(_mm_set1_epi32(p[0] | (p[1] << 16)), pairs[half][0]),
                                  _mm_madd_epi16(_mm_set1_epi32(p[2] | (p[3] << 16)), pairs[half][1]));
        s = _mm_add_epi32(s, _mm_add_epi32(_mm_madd_epi16(_mm_set1_epi32(p[4] | (p[5] << 16)), pairs[half][2]),
                                           _mm_madd_epi16(_mm_set1_epi32(p[6]), pairs[half][3])));
        // Round2Signed by 4: the magnitude rounded, the sign put back.
        v[half] = _mm_sign_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_abs_epi32(s), eight), 4), s);
      }
      __m128i cell = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(v[0], v[1]), _mm_setzero_si128()), peak);
      Store4(out + i2 * stride + j, cell);
      Store4(out + (i2 + 1) * stride + j, _mm_srli_si128(cell, 8));
    }
  }
}

void Av1FilterEdgeSse41(uint16_t* edge, int32_t size, int32_t strength) {
  if (size > 136) size = 136;
  // The edge from index -1 with its ends repeated twice (the filter's clamped reads), and room for the
  // last vector.
  uint16_t c[2 + 136 + 2 + 8];
  c[0] = c[1] = edge[-1];
  memcpy(c + 2, edge - 1, sizeof(uint16_t) * static_cast<size_t>(size));
  for (int32_t k = size + 2; k < size + 12; k++) c[k] = edge[size - 2];
  const uint8_t* kernel = Av1::Intra_Edge_Kernel[strength - 1];
  __m128i k[5];
  for (int32_t t = 0; t < 5; t++) k[t] = _mm_set1_epi16(kernel[t]);
  __m128i eight = _mm_set1_epi16(8);
  uint16_t filtered[136 + 8];
  // Output i (edge index i - 1, i = 1 .. size - 1) reads c[i .. i + 4].
  for (int32_t i = 1; i < size; i += 8) {
    __m128i s = eight;
    for (int32_t t = 0; t < 5; t++) s = _mm_add_epi16(s, _mm_mullo_epi16(Load8(c + i + t), k[t]));
    Store8(filtered + i - 1, _mm_srli_epi16(s, 4));
  }
  memcpy(edge, filtered, sizeof(uint16_t) * static_cast<size_t>(size - 1));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
