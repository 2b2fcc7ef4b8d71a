// The 8-bit inverse transforms with AVX2. Built for every target, called only when the processor has
// AVX2 (NAv1Dsp).
//
// At 8 bits every stage of the portable transforms clamps to 16 bits (rows to BitDepth + 8, columns to
// Max(BitDepth + 6, 16)) and its inputs are dequantised values clamped to 16 bits, so the values fit
// 16-bit lanes: a rotation is a multiply-add of 16-bit pairs into exact 32-bit sums, rounded, then
// packed with signed saturation, which is the clamp; an add or subtract is the saturating one. The
// rectangular scaling and the rounding shifts are rounding high multiplies (exact for these inputs),
// the identity transforms widen to 32 bits. So every sample equals the portable one.
//
// Rows are transformed with one row per lane (8 or 16 rows at once, the coefficients stored by
// column), then transposed into a row-major block for the columns, with one column per lane.
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <utility>

#include "image/avif/NAv1AddConstantAvx2.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1TransformType.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "image/avif/NAv1TransformNetwork.h"

namespace {

using av1net::For;

// Lane operations for 8 lanes (__m128i) and 16 lanes (__m256i) of 16-bit values.
AV1_NET_INLINE __m128i Adds(__m128i a, __m128i b) { return _mm_adds_epi16(a, b); }
AV1_NET_INLINE __m256i Adds(__m256i a, __m256i b) { return _mm256_adds_epi16(a, b); }
AV1_NET_INLINE __m128i Subs(__m128i a, __m128i b) { return _mm_subs_epi16(a, b); }
AV1_NET_INLINE __m256i Subs(__m256i a, __m256i b) { return _mm256_subs_epi16(a, b); }
AV1_NET_INLINE __m128i Add32(__m128i a, __m128i b) { return _mm_add_epi32(a, b); }
AV1_NET_INLINE __m256i Add32(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
AV1_NET_INLINE __m128i Madd(__m128i a, __m128i b) { return _mm_madd_epi16(a, b); }
AV1_NET_INLINE __m256i Madd(__m256i a, __m256i b) { return _mm256_madd_epi16(a, b); }
AV1_NET_INLINE __m128i Srai32(__m128i a, int32_t n) { return _mm_srai_epi32(a, n); }
AV1_NET_INLINE __m256i Srai32(__m256i a, int32_t n) { return _mm256_srai_epi32(a, n); }
AV1_NET_INLINE __m128i Packs(__m128i a, __m128i b) { return _mm_packs_epi32(a, b); }
AV1_NET_INLINE __m256i Packs(__m256i a, __m256i b) { return _mm256_packs_epi32(a, b); }
AV1_NET_INLINE __m128i UnpackLo(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
AV1_NET_INLINE __m256i UnpackLo(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
AV1_NET_INLINE __m128i UnpackHi(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
AV1_NET_INLINE __m256i UnpackHi(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
AV1_NET_INLINE __m128i Mulhrs(__m128i a, int32_t k) { return _mm_mulhrs_epi16(a, _mm_set1_epi16(static_cast<int16_t>(k))); }
AV1_NET_INLINE __m256i Mulhrs(__m256i a, int32_t k) { return _mm256_mulhrs_epi16(a, _mm256_set1_epi16(static_cast<int16_t>(k))); }

template <typename V>
AV1_NET_INLINE V Splat32(int32_t v);
template <>
AV1_NET_INLINE __m128i Splat32<__m128i>(int32_t v) { return _mm_set1_epi32(v); }
template <>
AV1_NET_INLINE __m256i Splat32<__m256i>(int32_t v) { return _mm256_set1_epi32(v); }

template <typename V>
AV1_NET_INLINE V Splat16(int32_t v);
template <>
AV1_NET_INLINE __m128i Splat16<__m128i>(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
template <>
AV1_NET_INLINE __m256i Splat16<__m256i>(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }

template <typename V>
AV1_NET_INLINE V Load(const int16_t* p);
template <>
AV1_NET_INLINE __m128i Load<__m128i>(const int16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
template <>
AV1_NET_INLINE __m256i Load<__m256i>(const int16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// A 32-bit lane holding the 16-bit pair (a, b): multiply-add gives x * a + y * b for lanes (x, y).
constexpr int32_t Pair(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF));
}

// Round2(x, 12) of 32-bit sums, packed back to 16 bits with saturation (the 16-bit clamp).
template <typename V>
AV1_NET_INLINE V RoundPack12(V lo, V hi) {
  V rounding = Splat32<V>(2048);
  return Packs(Srai32(Add32(lo, rounding), 12), Srai32(Add32(hi, rounding), 12));
}

struct VectorOps {
  template <typename V>
  AV1_NET_INLINE void B(V* t, int32_t a, int32_t b, int32_t angle, int32_t flip) {
    int32_t c = av1net::Cos128(angle), s = av1net::Sin128(angle);
    V lo = UnpackLo(t[a], t[b]), hi = UnpackHi(t[a], t[b]);
    V kx = Splat32<V>(Pair(c, -s)), ky = Splat32<V>(Pair(s, c));
    V x = RoundPack12(Madd(lo, kx), Madd(hi, kx));
    V y = RoundPack12(Madd(lo, ky), Madd(hi, ky));
    t[a] = flip ? y : x;
    t[b] = flip ? x : y;
  }
  template <typename V>
  AV1_NET_INLINE void H(V* t, int32_t a, int32_t b, int32_t flip) {
    V x = t[flip ? b : a], y = t[flip ? a : b];
    t[flip ? b : a] = Adds(x, y);
    t[flip ? a : b] = Subs(x, y);
  }
  // Saturating: -(-32768) becomes 32767, which every later rounding shift and clamp maps to the same
  // value as 32768.
  template <typename V>
  AV1_NET_INLINE V Neg(V x) {
    return Subs(Splat16<V>(0), x);
  }
  // The four-point ADST as four exact 32-bit sums of products.
  template <typename V>
  AV1_NET_INLINE void Adst4(V* t) {
    using namespace av1net;
    V p01lo = UnpackLo(t[0], t[1]), p01hi = UnpackHi(t[0], t[1]);
    V p23lo = UnpackLo(t[2], t[3]), p23hi = UnpackHi(t[2], t[3]);
    auto out = [&](int32_t k0, int32_t k1, int32_t k2, int32_t k3) {
      V a = Splat32<V>(Pair(k0, k1)), b = Splat32<V>(Pair(k2, k3));
      return RoundPack12(Add32(Madd(p01lo, a), Madd(p23lo, b)), Add32(Madd(p01hi, a), Madd(p23hi, b)));
    };
    V x0 = out(kSinpi19, kSinpi39, kSinpi49, kSinpi29);
    V x1 = out(kSinpi29, kSinpi39, -kSinpi19, -kSinpi49);
    V x2 = out(kSinpi39, 0, -kSinpi39, kSinpi39);
    V x3 = out(kSinpi49, -kSinpi39, kSinpi29, -kSinpi19);
    t[0] = x0;
    t[1] = x1;
    t[2] = x2;
    t[3] = x3;
  }
};

// The DCT or ADST of length 2^n over t. Flattened: the network's steps are small lambdas, and those of
// the longer kernels were otherwise left as calls, each loading and storing its lanes through memory.
template <typename V>
__attribute__((flatten)) void RunKernel(NAv1Kernel k, int32_t n, V* t) {
  VectorOps ops;
  if (k == kAv1Adst) {
    av1net::AdstOfLength(n, t, ops);
  } else {
    av1net::DctOfLength(n, t, ops);
  }
}

// The identity transform of length 2^n followed by Round2(., shift), in 32 bits, packed with saturation:
// x * 5793 and x * 11586 (lengths 4 and 16) are rounded by 12 bits, lengths 8 and 32 scale by 2 and 4.
template <typename V>
AV1_NET_INLINE V IdentityRound(V x, int32_t n, int32_t shift) {
  bool odd = n == 2 || n == 4;
  int32_t multiplier = n == 2 ? 5793 : n == 3 ? 2 : n == 4 ? 11586 : 4;
  V k = Splat32<V>(Pair(multiplier, odd ? 2048 : 0));
  V one = Splat16<V>(1);
  V lo = Madd(UnpackLo(x, one), k), hi = Madd(UnpackHi(x, one), k);
  if (odd) {
    lo = Srai32(lo, 12);
    hi = Srai32(hi, 12);
  }
  if (shift) {
    V rounding = Splat32<V>(1 << (shift - 1));
    lo = Srai32(Add32(lo, rounding), shift);
    hi = Srai32(Add32(hi, rounding), shift);
  }
  return Packs(lo, hi);
}

// Transposes the 8 x 8 blocks of r[0..7] (one block per 128-bit half).
template <typename V>
AV1_NET_INLINE void Transpose8(V* r) {
  V a0 = UnpackLo(r[0], r[1]), a1 = UnpackHi(r[0], r[1]);
  V a2 = UnpackLo(r[2], r[3]), a3 = UnpackHi(r[2], r[3]);
  V a4 = UnpackLo(r[4], r[5]), a5 = UnpackHi(r[4], r[5]);
  V a6 = UnpackLo(r[6], r[7]), a7 = UnpackHi(r[6], r[7]);
  V b0, b1, b2, b3, b4, b5, b6, b7;
  if constexpr (sizeof(V) == 16) {
    b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4), r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5), r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6), r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7), r[7] = _mm_unpackhi_epi64(b3, b7);
  } else {
    b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4), r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5), r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6), r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7), r[7] = _mm256_unpackhi_epi64(b3, b7);
  }
}

// Stores the row pass's outputs t[0..w-1] (lane k: row k of the group) as rows of out (stride 64),
// columns mirrored when flip is set; columns w..7 of a 4-wide block are written as zeros.
template <typename V>
AV1_NET_INLINE void StoreTransposed(const V* t, int32_t w, bool flip, int16_t* out) {
  for (int32_t j0 = 0; j0 < (w < 8 ? 8 : w); j0 += 8) {
    V r[8];
    for (int32_t k = 0; k < 8; k++) {
      int32_t j = j0 + k;
      r[k] = j < w ? t[flip ? w - 1 - j : j] : Splat16<V>(0);
    }
    Transpose8(r);
    for (int32_t k = 0; k < 8; k++) {
      if constexpr (sizeof(V) == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 64 + j0), r[k]);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * 64 + j0), _mm256_castsi256_si128(r[k]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (k + 8) * 64 + j0), _mm256_extracti128_si256(r[k], 1));
      }
    }
  }
}

// The row pass over the coded rows, in groups of as many rows as V has lanes, into tmp (rows of 64).
template <typename V>
void RowPass(const int16_t* coef, int32_t rows, int32_t cols, int32_t log2W, bool rect, NAv1Kernel kernel,
             int32_t shift, bool flip, int16_t* tmp) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  int32_t w = 1 << log2W;
  for (int32_t i0 = 0; i0 < rows; i0 += kLanes) {
    V t[64];
    for (int32_t j = 0; j < w; j++) {
      if (j >= cols) {
        t[j] = Splat16<V>(0);
        continue;
      }
      t[j] = Load<V>(coef + j * kAv1CoefColumnStride + i0);
      if (rect) t[j] = Mulhrs(t[j], 2896 * 8);  // Round2(x * 2896, 12)
    }
    if (kernel == kAv1Identity) {
      for (int32_t j = 0; j < w; j++) t[j] = IdentityRound(t[j], log2W, shift);
    } else {
      RunKernel(kernel, log2W, t);
      if (shift) {
        for (int32_t j = 0; j < w; j++) t[j] = Mulhrs(t[j], 1 << (15 - shift));  // Round2(x, shift)
      }
    }
    StoreTransposed(t, w, flip, tmp + i0 * 64);
  }
}

template <typename V>
AV1_NET_INLINE V LoadSamples(const uint16_t* p, int32_t w) {
  if constexpr (sizeof(V) == 16) {
    if (w == 4) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

template <typename V>
AV1_NET_INLINE void StoreSamples(uint16_t* p, V v, int32_t w) {
  if constexpr (sizeof(V) == 16) {
    if (w == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
}

// The column pass, as many columns at once as V has lanes, added to the samples.
template <typename V>
void ColumnPass(const int16_t* tmp, int32_t log2W, int32_t log2H, NAv1Kernel kernel, bool flip, uint16_t* dst,
                ptrdiff_t stride) {
  constexpr int32_t kLanes = sizeof(V) / 2;
  int32_t w = 1 << log2W, h = 1 << log2H;
  V zero = Splat16<V>(0), max = Splat16<V>(255);
  for (int32_t c0 = 0; c0 < w; c0 += kLanes) {
    V t[64];
    for (int32_t i = 0; i < h; i++) t[i] = Load<V>(tmp + i * 64 + c0);
    if (kernel == kAv1Identity) {
      for (int32_t i = 0; i < h; i++) t[i] = IdentityRound(t[i], log2H, 4);
    } else {
      RunKernel(kernel, log2H, t);
      for (int32_t i = 0; i < h; i++) t[i] = Mulhrs(t[i], 1 << 11);  // Round2(x, 4)
    }
    for (int32_t i = 0; i < h; i++) {
      uint16_t* p = dst + (flip ? h - 1 - i : i) * stride + c0;
      V v = Adds(LoadSamples<V>(p, w), t[i]);
      if constexpr (sizeof(V) == 16) {
        v = _mm_min_epi16(_mm_max_epi16(v, zero), max);
      } else {
        v = _mm256_min_epi16(_mm256_max_epi16(v, zero), max);
      }
      StoreSamples(p, v, w);
    }
  }
}

// Round12 of v x 2896 (a rotation by pi / 4), saturated to 16 bits as the packing does.
int32_t QuarterTurn(int32_t v) {
  int32_t x = (v * 2896 + 2048) >> 12;
  return x < -32768 ? -32768 : x > 32767 ? 32767 : x;
}

// A block whose only coefficient is the DC of a DCT both ways has one residual value throughout: in
// either pass's network the DC meets a single rotation by pi / 4 and otherwise only additions of zeros,
// so it takes that rotation's rounding once per pass, between the same scaling and shifts as in the full
// transform; then it is added to every sample of the w x h block.
void AddDc(int32_t dc, bool rect, int32_t rowShift, int32_t w, int32_t h, uint16_t* dst, ptrdiff_t stride) {
  if (rect) dc = (dc * 2896 + 2048) >> 12;
  int32_t row = QuarterTurn(dc);
  row = rowShift ? (row + (1 << (rowShift - 1))) >> rowShift : row;
  int32_t residual = (QuarterTurn(row) + 8) >> 4;
  Av1AddConstantAvx2(dst, stride, w, h, residual, 255);
}

}  // namespace

void Av1InverseTransformAdd8Avx2(int16_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                 uint16_t* dst, ptrdiff_t stride) {
  int32_t log2W = Av1::Tx_Width_Log2[txSz], log2H = Av1::Tx_Height_Log2[txSz];
  int32_t h = 1 << log2H;
  bool rect = log2W - log2H == 1 || log2H - log2W == 1;
  if (rows == 1 && cols == 1 && txType == Av1::DCT_DCT) {
    AddDc(coef[0], rect, Av1::Transform_Row_Shift[txSz], 1 << log2W, h, dst, stride);
    coef[0] = 0;
    return;
  }
  alignas(32) int16_t tmp[64 * 64];
  // Rows without coefficients transform to zeros; the row pass covers whole groups of rows.
  int32_t lanes = h >= 16 ? 16 : 8;
  int32_t covered = (rows + lanes - 1) / lanes * lanes;
  if (covered < h) memset(tmp + covered * 64, 0, sizeof(int16_t) * 64 * static_cast<size_t>(h - covered));
  NAv1Kernel rowKernel = Av1RowKernel(txType), columnKernel = Av1ColumnKernel(txType);
  int32_t rowShift = Av1::Transform_Row_Shift[txSz];
  if (lanes == 16) {
    RowPass<__m256i>(coef, rows, cols, log2W, rect, rowKernel, rowShift, Av1FlipsColumns(txType), tmp);
  } else {
    RowPass<__m128i>(coef, rows, cols, log2W, rect, rowKernel, rowShift, Av1FlipsColumns(txType), tmp);
  }
  if (log2W >= 4) {
    ColumnPass<__m256i>(tmp, log2W, log2H, columnKernel, Av1FlipsRows(txType), dst, stride);
  } else {
    ColumnPass<__m128i>(tmp, log2W, log2H, columnKernel, Av1FlipsRows(txType), dst, stride);
  }
  for (int32_t j = 0; j < cols; j++) memset(coef + j * kAv1CoefColumnStride, 0, sizeof(int16_t) * static_cast<size_t>(rows));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
