// The 10-bit inverse transforms with AVX2, eight rows or columns at once in 32-bit lanes. Built for
// every target, called only when the processor has AVX2 (NAv1Dsp).
//
// Every step is the portable transform's, in exact 32-bit arithmetic: at 10 bits the rows are clamped
// to 18 bits and the columns to 16, so a rotation's two products with 4096-scale constants stay below
// 2^30, the four-point ADST's sums of four products below 11,000 x 2^17 < 2^31, the identity scalings
// below 11586 x 2^17 < 2^31, and a Hadamard step below 2^18, each clamped as the portable code clamps.
// So every sample equals the portable one.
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

using V = __m256i;

// The clamp ranges in bits of the row and column passes at 10 bits.
constexpr int32_t kRowRange = 18, kColumnRange = 16;

AV1_NET_INLINE V Splat(int32_t v) { return _mm256_set1_epi32(v); }
AV1_NET_INLINE V Add(V a, V b) { return _mm256_add_epi32(a, b); }
AV1_NET_INLINE V Sub(V a, V b) { return _mm256_sub_epi32(a, b); }
AV1_NET_INLINE V Mul(V a, int32_t k) { return _mm256_mullo_epi32(a, Splat(k)); }
AV1_NET_INLINE V Round12(V x) { return _mm256_srai_epi32(Add(x, Splat(2048)), 12); }
AV1_NET_INLINE V Round2(V x, int32_t n) { return n ? _mm256_srai_epi32(Add(x, Splat(1 << (n - 1))), n) : x; }

// The network's steps on eight 32-bit lanes, clamped to r bits.
struct Lane32Ops {
  V lo, hi;
  explicit Lane32Ops(int32_t r) : lo(Splat(-(1 << (r - 1)))), hi(Splat((1 << (r - 1)) - 1)) {}
  AV1_NET_INLINE V Clamp(V v) const { return _mm256_min_epi32(_mm256_max_epi32(v, lo), hi); }
  AV1_NET_INLINE void B(V* t, int32_t a, int32_t b, int32_t angle, int32_t flip) {
    int32_t c = av1net::Cos128(angle), s = av1net::Sin128(angle);
    V x = Clamp(Round12(Sub(Mul(t[a], c), Mul(t[b], s))));
    V y = Clamp(Round12(Add(Mul(t[a], s), Mul(t[b], c))));
    t[flip ? b : a] = x;
    t[flip ? a : b] = y;
  }
  AV1_NET_INLINE void H(V* t, int32_t a, int32_t b, int32_t flip) {
    V x = t[flip ? b : a], y = t[flip ? a : b];
    t[flip ? b : a] = Clamp(Add(x, y));
    t[flip ? a : b] = Clamp(Sub(x, y));
  }
  AV1_NET_INLINE V Neg(V x) { return Sub(_mm256_setzero_si256(), x); }
  AV1_NET_INLINE void Adst4(V* t) {
    using namespace av1net;
    auto out = [&](int32_t k0, int32_t k1, int32_t k2, int32_t k3) {
      return Clamp(Round12(Add(Add(Mul(t[0], k0), Mul(t[1], k1)), Add(Mul(t[2], k2), Mul(t[3], k3)))));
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

// The 1-D kernel of length 2^n over t (identity unclamped, as the portable one). Flattened: the
// network's steps are small lambdas, and those of the longer kernels were otherwise left as calls, each
// loading and storing its lanes through memory.
__attribute__((flatten)) void RunFullKernel(NAv1Kernel k, int32_t n, int32_t r, V* t) {
  Lane32Ops ops(r);
  if (k == kAv1Dct) {
    av1net::DctOfLength(n, t, ops);
  } else if (k == kAv1Adst) {
    av1net::AdstOfLength(n, t, ops);
  } else {
    int32_t len = 1 << n;
    for (int32_t i = 0; i < len; i++) {
      t[i] = n == 2 ? Round12(Mul(t[i], 5793)) : n == 3 ? Add(t[i], t[i]) : n == 4 ? Round12(Mul(t[i], 11586))
                                                                                     : _mm256_slli_epi32(t[i], 2);
    }
  }
}

// The DCT of length 2^n whose inputs past the first z are zero. The same network, with those inputs
// written as constants and the clamp range fixed, so that the compiler drops every step they make
// trivial: most blocks code only a small top-left corner, and their long kernels are mostly such steps.
template <int32_t n, int32_t z, int32_t r>
__attribute__((flatten)) void RunShortDct(V* t) {
  av1net::For<(1 << n) - z>([&](auto i) { t[z + i] = _mm256_setzero_si256(); });
  Lane32Ops ops(r);
  av1net::Dct<n>(t, ops);
}

// The kernel of length 2^n in range r over t, of whose inputs only the first `nonzero` may be non-zero.
template <int32_t r>
void RunKernel(NAv1Kernel k, int32_t n, int32_t nonzero, V* t) {
  if (k == kAv1Dct) {
    switch (n) {
      case 3:
        if (nonzero <= 4) return RunShortDct<3, 4, r>(t);
        break;
      case 4:
        if (nonzero <= 4) return RunShortDct<4, 4, r>(t);
        if (nonzero <= 8) return RunShortDct<4, 8, r>(t);
        break;
      case 5:
        if (nonzero <= 4) return RunShortDct<5, 4, r>(t);
        if (nonzero <= 8) return RunShortDct<5, 8, r>(t);
        if (nonzero <= 16) return RunShortDct<5, 16, r>(t);
        break;
      case 6:
        if (nonzero <= 4) return RunShortDct<6, 4, r>(t);
        if (nonzero <= 8) return RunShortDct<6, 8, r>(t);
        if (nonzero <= 16) return RunShortDct<6, 16, r>(t);
        break;
      default:
        break;
    }
  }
  RunFullKernel(k, n, r, t);
}

// Transposes the 8 x 8 block of 32-bit values in r[0..7].
AV1_NET_INLINE void Transpose8x8(V* r) {
  V a0 = _mm256_unpacklo_epi32(r[0], r[1]), a1 = _mm256_unpackhi_epi32(r[0], r[1]);
  V a2 = _mm256_unpacklo_epi32(r[2], r[3]), a3 = _mm256_unpackhi_epi32(r[2], r[3]);
  V a4 = _mm256_unpacklo_epi32(r[4], r[5]), a5 = _mm256_unpackhi_epi32(r[4], r[5]);
  V a6 = _mm256_unpacklo_epi32(r[6], r[7]), a7 = _mm256_unpackhi_epi32(r[6], r[7]);
  V b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2);
  V b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3);
  V b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6);
  V b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
  r[0] = _mm256_permute2x128_si256(b0, b4, 0x20), r[4] = _mm256_permute2x128_si256(b0, b4, 0x31);
  r[1] = _mm256_permute2x128_si256(b1, b5, 0x20), r[5] = _mm256_permute2x128_si256(b1, b5, 0x31);
  r[2] = _mm256_permute2x128_si256(b2, b6, 0x20), r[6] = _mm256_permute2x128_si256(b2, b6, 0x31);
  r[3] = _mm256_permute2x128_si256(b3, b7, 0x20), r[7] = _mm256_permute2x128_si256(b3, b7, 0x31);
}

// Round12 of v x 2896 (a rotation by pi / 4) clamped to r bits, in the lanes' wrapping 32-bit arithmetic.
int32_t QuarterTurn(int32_t v, int32_t r) {
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(v) * 2896u + 2048u) >> 12;
  int32_t lo = -(1 << (r - 1)), hi = (1 << (r - 1)) - 1;
  return x < lo ? lo : x > hi ? hi : x;
}

// A block whose only coefficient is the DC of a DCT both ways has one residual value throughout: in
// either pass's network the DC meets a single rotation by pi / 4 and otherwise only additions of zeros,
// so it takes that rotation's rounding and clamp once per pass, between the same scaling and shifts as
// in the full transform; then it is added to every sample of the w x h block.
void AddDc(int32_t dc, bool rect, int32_t rowShift, int32_t w, int32_t h, uint16_t* dst, ptrdiff_t stride) {
  if (rect) dc = static_cast<int32_t>(static_cast<uint32_t>(dc) * 2896u + 2048u) >> 12;
  int32_t row = QuarterTurn(dc, kRowRange);
  row = rowShift ? (row + (1 << (rowShift - 1))) >> rowShift : row;
  const int32_t lo = -(1 << (kColumnRange - 1)), hi = (1 << (kColumnRange - 1)) - 1;
  row = row < lo ? lo : row > hi ? hi : row;
  int32_t residual = (QuarterTurn(row, kColumnRange) + 8) >> 4;
  Av1AddConstantAvx2(dst, stride, w, h, residual, 1023);
}

}  // namespace

void Av1InverseTransformAdd10Avx2(int32_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                  uint16_t* dst, ptrdiff_t stride, int32_t* tmp) {
  int32_t log2W = Av1::Tx_Width_Log2[txSz], log2H = Av1::Tx_Height_Log2[txSz];
  int32_t w = 1 << log2W, h = 1 << log2H;
  bool rect = log2W - log2H == 1 || log2H - log2W == 1;
  int32_t rowShift = Av1::Transform_Row_Shift[txSz];
  if (rows == 1 && cols == 1 && txType == Av1::DCT_DCT) {
    AddDc(coef[0], rect, rowShift, w, h, dst, stride);
    coef[0] = 0;
    return;
  }
  NAv1Kernel rowKernel = Av1RowKernel(txType), columnKernel = Av1ColumnKernel(txType);
  bool flipColumns = Av1FlipsColumns(txType), flipRows = Av1FlipsRows(txType);
  // Rows past the last coded one transform to zeros; the row pass covers groups of 8 rows, and the column
  // pass takes the rows past them as zeros without reading tmp.
  int32_t coded = rows < h ? rows : h;
  int32_t covered = (coded + 7) & ~7;
  if (covered > h) covered = h;
  Lane32Ops columnClamp(kColumnRange);
  for (int32_t i0 = 0; i0 < covered; i0 += 8) {
    V t[64];
    for (int32_t j = 0; j < w; j++) {
      // Rows i0 .. i0 + 7 of column j (rows past the block's coded ones are 0 in coef).
      t[j] = j < cols ? _mm256_loadu_si256(reinterpret_cast<const V*>(coef + j * kAv1CoefColumnStride + i0)) : Splat(0);
      if (rect) t[j] = Round12(Mul(t[j], 2896));
    }
    RunKernel<kRowRange>(rowKernel, log2W, cols, t);
    for (int32_t j = 0; j < w; j++) t[j] = columnClamp.Clamp(Round2(t[j], rowShift));
    // Back to rows: 8 x 8 transposes, columns mirrored for flipLR; a 4-wide block fills 8 columns, of
    // which the column pass reads 4.
    int32_t rowsHere = h - i0 < 8 ? h - i0 : 8;
    for (int32_t j0 = 0; j0 < (w < 8 ? 8 : w); j0 += 8) {
      V r[8];
      for (int32_t k = 0; k < 8; k++) {
        int32_t j = j0 + k;
        r[k] = j < w ? t[flipColumns ? w - 1 - j : j] : Splat(0);
      }
      Transpose8x8(r);
      for (int32_t k = 0; k < rowsHere; k++) _mm256_storeu_si256(reinterpret_cast<V*>(tmp + (i0 + k) * 64 + j0), r[k]);
    }
  }
  V zero = Splat(0), peak = Splat(1023);
  for (int32_t c0 = 0; c0 < w; c0 += 8) {
    V t[64];
    for (int32_t i = 0; i < covered; i++) t[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(tmp + i * 64 + c0));
    for (int32_t i = covered; i < h; i++) t[i] = zero;
    RunKernel<kColumnRange>(columnKernel, log2H, coded, t);
    for (int32_t i = 0; i < h; i++) {
      uint16_t* p = dst + (flipRows ? h - 1 - i : i) * stride + c0;
      __m128i samples = w == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                               : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      V v = Add(_mm256_cvtepu16_epi32(samples), Round2(t[i], 4));
      v = _mm256_min_epi32(_mm256_max_epi32(v, zero), peak);
      __m128i packed = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
      if (w == 4) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), packed);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), packed);
      }
    }
  }
  for (int32_t j = 0; j < cols; j++) memset(coef + j * kAv1CoefColumnStride, 0, sizeof(int32_t) * static_cast<size_t>(rows));
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
