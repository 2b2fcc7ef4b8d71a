#pragma once
// The CDEF block filter on vectors of 16-bit lanes, written once for 8 lanes (__m128i, SSE4.1) and 16
// lanes (__m256i, AVX2): each vector holds whole rows of the block (one 16-sample row, one or two
// 8-sample rows, two or four 4-sample rows). Included by NAv1CdefSse41.cpp and NAv1CdefAvx2.cpp under their own target
// options; everything here has internal linkage.
//
// Every lane computes what Av1CdefBlockPortable computes for its sample. Samples and the outside mark
// fit signed 16-bit lanes, and so does every step: a difference lies within -4095 .. 30000, a constrained
// one within +-240, the weighted sum within +-(12 x 240 + 12 x 64). The outside mark drops out of the sum
// by itself (its constrained difference is 0, see kAv1CdefOutside), out of the minimum because it is
// above every sample, and out of the maximum by being replaced with 0 there (the centre sample, never
// below 0, is in the maximum already).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

namespace {
namespace av1cdef {

#define AV1_CDEF_INLINE inline __attribute__((always_inline))

AV1_CDEF_INLINE __m128i Sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
AV1_CDEF_INLINE __m128i Add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
AV1_CDEF_INLINE __m128i Abs(__m128i a) { return _mm_abs_epi16(a); }
AV1_CDEF_INLINE __m128i Srl(__m128i a, __m128i n) { return _mm_srl_epi16(a, n); }
AV1_CDEF_INLINE __m128i SubsU(__m128i a, __m128i b) { return _mm_subs_epu16(a, b); }
AV1_CDEF_INLINE __m128i Min(__m128i a, __m128i b) { return _mm_min_epi16(a, b); }
AV1_CDEF_INLINE __m128i Max(__m128i a, __m128i b) { return _mm_max_epi16(a, b); }
AV1_CDEF_INLINE __m128i Sign(__m128i a, __m128i b) { return _mm_sign_epi16(a, b); }
AV1_CDEF_INLINE __m128i Mullo(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
AV1_CDEF_INLINE __m128i Srai(__m128i a, int32_t n) { return _mm_srai_epi16(a, n); }
AV1_CDEF_INLINE __m128i Less(__m128i a, __m128i b) { return _mm_cmplt_epi16(a, b); }
AV1_CDEF_INLINE __m128i Equal(__m128i a, __m128i b) { return _mm_cmpeq_epi16(a, b); }
AV1_CDEF_INLINE __m128i AndNot(__m128i a, __m128i b) { return _mm_andnot_si128(a, b); }

// 16 lanes: only the AVX2 file, which defines AV1_CDEF_256, compiles them.
#ifdef AV1_CDEF_256
AV1_CDEF_INLINE __m256i Sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
AV1_CDEF_INLINE __m256i Add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
AV1_CDEF_INLINE __m256i Abs(__m256i a) { return _mm256_abs_epi16(a); }
AV1_CDEF_INLINE __m256i Srl(__m256i a, __m128i n) { return _mm256_srl_epi16(a, n); }
AV1_CDEF_INLINE __m256i SubsU(__m256i a, __m256i b) { return _mm256_subs_epu16(a, b); }
AV1_CDEF_INLINE __m256i Min(__m256i a, __m256i b) { return _mm256_min_epi16(a, b); }
AV1_CDEF_INLINE __m256i Max(__m256i a, __m256i b) { return _mm256_max_epi16(a, b); }
AV1_CDEF_INLINE __m256i Sign(__m256i a, __m256i b) { return _mm256_sign_epi16(a, b); }
AV1_CDEF_INLINE __m256i Mullo(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
AV1_CDEF_INLINE __m256i Srai(__m256i a, int32_t n) { return _mm256_srai_epi16(a, n); }
AV1_CDEF_INLINE __m256i Less(__m256i a, __m256i b) { return _mm256_cmpgt_epi16(b, a); }
AV1_CDEF_INLINE __m256i Equal(__m256i a, __m256i b) { return _mm256_cmpeq_epi16(a, b); }
AV1_CDEF_INLINE __m256i AndNot(__m256i a, __m256i b) { return _mm256_andnot_si256(a, b); }
#endif

template <typename V>
AV1_CDEF_INLINE V Splat(int32_t v);
template <>
AV1_CDEF_INLINE __m128i Splat<__m128i>(int32_t v) { return _mm_set1_epi16(static_cast<int16_t>(v)); }
#ifdef AV1_CDEF_256
template <>
AV1_CDEF_INLINE __m256i Splat<__m256i>(int32_t v) { return _mm256_set1_epi16(static_cast<int16_t>(v)); }
#endif

AV1_CDEF_INLINE __m128i Load8(const uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AV1_CDEF_INLINE __m128i Load4x2(const uint16_t* p, ptrdiff_t stride) {
  return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + stride)));
}

// The rows a vector holds, from p on: kW samples each, stride apart.
template <typename V, int32_t kW>
AV1_CDEF_INLINE V LoadRows(const uint16_t* p, ptrdiff_t stride);
template <>
AV1_CDEF_INLINE __m128i LoadRows<__m128i, 8>(const uint16_t* p, ptrdiff_t) { return Load8(p); }
template <>
AV1_CDEF_INLINE __m128i LoadRows<__m128i, 4>(const uint16_t* p, ptrdiff_t stride) { return Load4x2(p, stride); }
#ifdef AV1_CDEF_256
template <>
AV1_CDEF_INLINE __m256i LoadRows<__m256i, 8>(const uint16_t* p, ptrdiff_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load8(p)), Load8(p + stride), 1);
}
template <>
AV1_CDEF_INLINE __m256i LoadRows<__m256i, 4>(const uint16_t* p, ptrdiff_t stride) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(Load4x2(p, stride)), Load4x2(p + 2 * stride, stride), 1);
}
template <>
AV1_CDEF_INLINE __m256i LoadRows<__m256i, 16>(const uint16_t* p, ptrdiff_t) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
#endif

AV1_CDEF_INLINE void Store8(uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
AV1_CDEF_INLINE void Store4x2(uint16_t* p, ptrdiff_t stride, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(p + stride), _mm_unpackhi_epi64(v, v));
}

template <int32_t kW>
AV1_CDEF_INLINE void StoreRows(uint16_t* p, ptrdiff_t stride, __m128i v) {
  if (kW == 8) {
    Store8(p, v);
  } else {
    Store4x2(p, stride, v);
  }
}
#ifdef AV1_CDEF_256
template <int32_t kW>
AV1_CDEF_INLINE void StoreRows(uint16_t* p, ptrdiff_t stride, __m256i v) {
  __m128i lo = _mm256_castsi256_si128(v), hi = _mm256_extracti128_si256(v, 1);
  if (kW == 16) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  } else if (kW == 8) {
    Store8(p, lo);
    Store8(p + stride, hi);
  } else {
    Store4x2(p, stride, lo);
    Store4x2(p + 2 * stride, stride, hi);
  }
}
#endif

template <typename V>
AV1_CDEF_INLINE V Constrain(V p, V x, V threshold, __m128i shift) {
  V diff = Sub(p, x);
  V magnitude = Abs(diff);
  V v = Min(SubsU(threshold, Srl(magnitude, shift)), magnitude);
  return Sign(v, diff);
}

// What one filter call holds for every vector of its block.
template <typename V>
struct Params {
  V priV, secV, priTap0, priTap1, outside;
  __m128i priShift, secShift;
  ptrdiff_t pri[2], sec[2][2];
};

// The constrained differences of the two taps offset before and after the samples x at at, added; with
// kRange the taps also widen the range [mn, mx] (the outside mark kept out of the maximum).
template <typename V, int32_t kW, bool kRange, bool kOutside>
AV1_CDEF_INLINE V TapPair(const uint16_t* at, ptrdiff_t stride, ptrdiff_t offset, V x, V threshold, __m128i shift,
                          V outside, V& mn, V& mx) {
  V a = LoadRows<V, kW>(at + offset, stride);
  V b = LoadRows<V, kW>(at - offset, stride);
  if (kRange) {
    mn = Min(mn, Min(a, b));
    mx = Max(mx, kOutside ? Max(AndNot(Equal(a, outside), a), AndNot(Equal(b, outside), b)) : Max(a, b));
  }
  return Add(Constrain(a, x, threshold, shift), Constrain(b, x, threshold, shift));
}

// The filtered samples of the rows one vector holds, at at. Every tap is written out: the primary pair k
// weighed by its tap (one multiply for the pair), the secondary pairs of k = 0 by 2 and of k = 1 by 1.
template <typename V, int32_t kW, bool kPrimary, bool kSecondary, bool kOutside>
AV1_CDEF_INLINE V FilterRows(const uint16_t* at, ptrdiff_t stride, const Params<V>& p) {
  constexpr bool kRange = kPrimary && kSecondary;
  V x = LoadRows<V, kW>(at, stride);
  V sum = Splat<V>(0), mx = x, mn = x;
  if (kPrimary) {
    V near = TapPair<V, kW, kRange, kOutside>(at, stride, p.pri[0], x, p.priV, p.priShift, p.outside, mn, mx);
    V far = TapPair<V, kW, kRange, kOutside>(at, stride, p.pri[1], x, p.priV, p.priShift, p.outside, mn, mx);
    sum = Add(Mullo(p.priTap0, near), Mullo(p.priTap1, far));
  }
  if (kSecondary) {
    V near = Add(TapPair<V, kW, kRange, kOutside>(at, stride, p.sec[0][0], x, p.secV, p.secShift, p.outside, mn, mx),
                 TapPair<V, kW, kRange, kOutside>(at, stride, p.sec[0][1], x, p.secV, p.secShift, p.outside, mn, mx));
    V far = Add(TapPair<V, kW, kRange, kOutside>(at, stride, p.sec[1][0], x, p.secV, p.secShift, p.outside, mn, mx),
                TapPair<V, kW, kRange, kOutside>(at, stride, p.sec[1][1], x, p.secV, p.secShift, p.outside, mn, mx));
    sum = Add(sum, Add(Add(near, near), far));
  }
  // x + ((8 + sum - (sum < 0)) >> 4); the comparison gives -1 where sum < 0.
  V v = Add(x, Srai(Add(Add(sum, Splat<V>(8)), Less(sum, Splat<V>(0))), 4));
  return kRange ? Min(Max(v, mn), mx) : v;
}

// A whole kW x kH block, its size known, every vector of it (kLanes / kW rows each) filtered in turn. With
// only one of the two strengths the sum's weights add up to at most 12 / 16, so the result never leaves
// the taps' range and the range is not kept. Without kOutside no tap is the outside mark (the source is
// the frame itself), and the maximum takes the taps as they are.
template <typename V, int32_t kW, int32_t kH, bool kPrimary, bool kSecondary, bool kOutside>
void Filter(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t priStr,
            int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  constexpr int32_t kRows = static_cast<int32_t>(sizeof(V) / 2) / kW;
  static_assert(kH % kRows == 0, "a vector holds whole rows of the block");
  Params<V> p;
  int32_t taps = (priStr >> coeffShift) & 1;
  p.priShift = _mm_cvtsi32_si128(kPrimary ? Av1CdefDampingShift(damping, priStr) : 0);
  p.secShift = _mm_cvtsi32_si128(kSecondary ? Av1CdefDampingShift(damping, secStr) : 0);
  p.priV = Splat<V>(priStr);
  p.secV = Splat<V>(secStr);
  p.priTap0 = Splat<V>(Av1::Cdef_Pri_Taps[taps][0]);
  p.priTap1 = Splat<V>(Av1::Cdef_Pri_Taps[taps][1]);
  p.outside = Splat<V>(kAv1CdefOutside);
  Av1CdefTapOffsets(dir, srcStride, p.pri, p.sec);
  for (int32_t i = 0; i < kH; i += kRows) {
    V v = FilterRows<V, kW, kPrimary, kSecondary, kOutside>(src + i * srcStride, srcStride, p);
    StoreRows<kW>(dst + i * dstStride, dstStride, v);
  }
}

template <typename V, bool kOutside, int32_t kW, int32_t kH>
void BlockOfSize(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t priStr,
                 int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  if (priStr && secStr) {
    Filter<V, kW, kH, true, true, kOutside>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  } else if (priStr) {
    Filter<V, kW, kH, true, false, kOutside>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  } else {
    Filter<V, kW, kH, false, true, kOutside>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  }
}

template <typename V, bool kOutside>
void Block(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t h,
           int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  if (!priStr && !secStr) {
    for (int32_t i = 0; i < h; i++) memcpy(dst + i * dstStride, src + i * srcStride, sizeof(uint16_t) * static_cast<size_t>(w));
  } else if (w == 16) {
    // Two 8 x 8 blocks side by side: a row per vector where one holds 16 samples, else block by block.
    if constexpr (sizeof(V) == 32) {
      BlockOfSize<V, kOutside, 16, 8>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
    } else {
      BlockOfSize<V, kOutside, 8, 8>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
      BlockOfSize<V, kOutside, 8, 8>(dst + 8, dstStride, src + 8, srcStride, priStr, secStr, damping, dir, coeffShift);
    }
  } else if (w == 8 && h == 8) {
    BlockOfSize<V, kOutside, 8, 8>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  } else if (w == 4 && h == 4) {
    BlockOfSize<V, kOutside, 4, 4>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  } else if (w == 4) {
    BlockOfSize<V, kOutside, 4, 8>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  } else {
    BlockOfSize<V, kOutside, 8, 4>(dst, dstStride, src, srcStride, priStr, secStr, damping, dir, coeffShift);
  }
}

}  // namespace av1cdef
}  // namespace
