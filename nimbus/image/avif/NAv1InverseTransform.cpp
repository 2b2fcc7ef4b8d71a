#include "image/avif/NAv1InverseTransform.h"

#include <string.h>

#include <utility>

#include "image/avif/NAv1Tables.h"

namespace {

// The butterflies are tiny and called with constant positions and angles: inlined, they fold to a few
// multiplies each (the compilers' size heuristics would otherwise keep them as calls).
#define AV1_KERNEL_INLINE inline __attribute__((always_inline))

// Calls f(0) .. f(N - 1) with compile-time indices, so that the butterflies' angles and positions fold
// into constants.
template <typename F, int32_t... I>
AV1_KERNEL_INLINE void ForEach(F&& f, std::integer_sequence<int32_t, I...>) {
  (f(std::integral_constant<int32_t, I>{}), ...);
}
template <int32_t N, typename F>
AV1_KERNEL_INLINE void For(F&& f) {
  ForEach(f, std::make_integer_sequence<int32_t, N>{});
}

constexpr int32_t Brev(int32_t numBits, int32_t x) {
  int32_t t = 0;
  for (int32_t i = 0; i < numBits; i++) t |= ((x >> i) & 1) << (numBits - 1 - i);
  return t;
}

constexpr int64_t Cos128(int32_t angle) {
  int32_t a = angle & 255;
  if (a <= 64) return Av1::Cos128_Lookup[a];
  if (a <= 128) return -Av1::Cos128_Lookup[128 - a];
  if (a <= 192) return -Av1::Cos128_Lookup[a - 128];
  return Av1::Cos128_Lookup[256 - a];
}

constexpr int64_t Sin128(int32_t angle) { return Cos128(angle - 64); }

// The stages of every kernel are clamped to r bits, so no coefficient stream can overflow 32 bits.
AV1_KERNEL_INLINE int32_t Clamp(int64_t v, int32_t r) {
  int64_t hi = (int64_t(1) << (r - 1)) - 1;
  int64_t lo = -(int64_t(1) << (r - 1));
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

AV1_KERNEL_INLINE int64_t Round12(int64_t x) { return (x + 2048) >> 12; }

AV1_KERNEL_INLINE void B(int32_t* T, int32_t a, int32_t b, int32_t angle, int32_t flip, int32_t r) {
  int64_t x = T[a] * Cos128(angle) - T[b] * Sin128(angle);
  int64_t y = T[a] * Sin128(angle) + T[b] * Cos128(angle);
  T[a] = Clamp(Round12(x), r);
  T[b] = Clamp(Round12(y), r);
  if (flip) {
    int32_t t = T[a];
    T[a] = T[b];
    T[b] = t;
  }
}

AV1_KERNEL_INLINE void H(int32_t* T, int32_t a, int32_t b, int32_t flip, int32_t r) {
  if (flip) {
    int32_t t = a;
    a = b;
    b = t;
  }
  int64_t x = T[a];
  int64_t y = T[b];
  T[a] = Clamp(x + y, r);
  T[b] = Clamp(x - y, r);
}

void AdstInputPermutation(int32_t* T, int32_t n) {
  int32_t n0 = 1 << n;
  int32_t copy[16];
  memcpy(copy, T, sizeof(int32_t) * n0);
  for (int32_t i = 0; i < n0; i++) T[i] = copy[(i & 1) ? i - 1 : n0 - i - 1];
}

void AdstOutputPermutation(int32_t* T, int32_t n) {
  int32_t n0 = 1 << n;
  int32_t copy[16];
  memcpy(copy, T, sizeof(int32_t) * n0);
  for (int32_t i = 0; i < n0; i++) {
    int32_t a = (i >> 3) & 1;
    int32_t b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
    int32_t c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
    int32_t d = (i & 1) ^ ((i >> 1) & 1);
    int32_t idx = ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
    T[i] = (i & 1) ? -copy[idx] : copy[idx];
  }
}

void Adst4(int32_t* T, int32_t r) {
  constexpr int64_t kSinpi19 = 1321, kSinpi29 = 2482, kSinpi39 = 3344, kSinpi49 = 3803;
  int64_t s0 = kSinpi19 * T[0];
  int64_t s1 = kSinpi29 * T[0];
  int64_t s2 = kSinpi39 * T[1];
  int64_t s3 = kSinpi49 * T[2];
  int64_t s4 = kSinpi19 * T[2];
  int64_t s5 = kSinpi29 * T[3];
  int64_t s6 = kSinpi49 * T[3];
  int64_t a7 = static_cast<int64_t>(T[0]) - T[2];
  int64_t b7 = a7 + T[3];
  s0 += s3;
  s1 -= s4;
  s3 = s2;
  s2 = kSinpi39 * b7;
  s0 += s5;
  s1 -= s6;
  int64_t x0 = s0 + s3;
  int64_t x1 = s1 + s3;
  int64_t x2 = s2;
  int64_t x3 = s0 + s1 - s3;
  T[0] = Clamp(Round12(x0), r);
  T[1] = Clamp(Round12(x1), r);
  T[2] = Clamp(Round12(x2), r);
  T[3] = Clamp(Round12(x3), r);
}

void Adst8(int32_t* T, int32_t r) {
  AdstInputPermutation(T, 3);
  For<4>([&](auto i) { B(T, 2 * i, 2 * i + 1, 60 - 16 * i, 1, r); });
  For<4>([&](auto i) { H(T, i, 4 + i, 0, r); });
  For<2>([&](auto i) { B(T, 4 + 3 * i, 5 + i, 48 - 32 * i, 1, r); });
  For<2>([&](auto i) {
    For<2>([&](auto j) { H(T, 4 * j + i, 2 + 4 * j + i, 0, r); });
  });
  For<2>([&](auto i) { B(T, 2 + 4 * i, 3 + 4 * i, 32, 1, r); });
  AdstOutputPermutation(T, 3);
}

void Adst16(int32_t* T, int32_t r) {
  AdstInputPermutation(T, 4);
  For<8>([&](auto i) { B(T, 2 * i, 2 * i + 1, 62 - 8 * i, 1, r); });
  For<8>([&](auto i) { H(T, i, 8 + i, 0, r); });
  For<2>([&](auto i) {
    B(T, 8 + 2 * i, 9 + 2 * i, 56 - 32 * i, 1, r);
    B(T, 13 + 2 * i, 12 + 2 * i, 8 + 32 * i, 1, r);
  });
  For<4>([&](auto i) {
    For<2>([&](auto j) { H(T, 8 * j + i, 4 + 8 * j + i, 0, r); });
  });
  For<2>([&](auto i) {
    For<2>([&](auto j) { B(T, 4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * i, 1, r); });
  });
  For<2>([&](auto i) {
    For<4>([&](auto j) { H(T, 4 * j + i, 2 + 4 * j + i, 0, r); });
  });
  For<4>([&](auto i) { B(T, 2 + 4 * i, 3 + 4 * i, 32, 1, r); });
  AdstOutputPermutation(T, 4);
}

// Which 1-D kernel a transform type uses in each direction.
enum Kernel { kDct, kAdst, kIdentity };

Kernel RowKernel(int32_t txType) {
  switch (txType) {
    case Av1::DCT_DCT: case Av1::ADST_DCT: case Av1::FLIPADST_DCT: case Av1::H_DCT:
      return kDct;
    case Av1::DCT_ADST: case Av1::ADST_ADST: case Av1::DCT_FLIPADST: case Av1::FLIPADST_FLIPADST:
    case Av1::ADST_FLIPADST: case Av1::FLIPADST_ADST: case Av1::H_ADST: case Av1::H_FLIPADST:
      return kAdst;
    default:
      return kIdentity;
  }
}

Kernel ColumnKernel(int32_t txType) {
  switch (txType) {
    case Av1::DCT_DCT: case Av1::DCT_ADST: case Av1::DCT_FLIPADST: case Av1::V_DCT:
      return kDct;
    case Av1::ADST_DCT: case Av1::ADST_ADST: case Av1::FLIPADST_DCT: case Av1::FLIPADST_FLIPADST:
    case Av1::ADST_FLIPADST: case Av1::FLIPADST_ADST: case Av1::V_ADST: case Av1::V_FLIPADST:
      return kAdst;
    default:
      return kIdentity;
  }
}

void RunKernel(Kernel k, int32_t* T, int32_t n, int32_t r) {
  if (k == kDct) {
    Av1InverseDct(T, n, r);
  } else if (k == kAdst) {
    Av1InverseAdst(T, n, r);
  } else {
    Av1InverseIdentity(T, n);
  }
}

int32_t Round2(int32_t x, int32_t n) { return n ? static_cast<int32_t>((static_cast<int64_t>(x) + (int64_t(1) << (n - 1))) >> n) : x; }

}  // namespace

namespace {

template <int32_t n>
void Dct(int32_t* T, int32_t r) {
  int32_t copy[1 << n];
  memcpy(copy, T, sizeof(copy));
  For<(1 << n)>([&](auto i) { T[i] = copy[Brev(n, i)]; });
  if constexpr (n == 6) For<16>([&](auto i) { B(T, 32 + i, 63 - i, 63 - 4 * Brev(4, i), 0, r); });
  if constexpr (n >= 5) For<8>([&](auto i) { B(T, 16 + i, 31 - i, 6 + (Brev(3, 7 - i) << 3), 0, r); });
  if constexpr (n == 6) For<16>([&](auto i) { H(T, 32 + i * 2, 33 + i * 2, i & 1, r); });
  if constexpr (n >= 4) For<4>([&](auto i) { B(T, 8 + i, 15 - i, 12 + (Brev(2, 3 - i) << 4), 0, r); });
  if constexpr (n >= 5) For<8>([&](auto i) { H(T, 16 + 2 * i, 17 + 2 * i, i & 1, r); });
  if constexpr (n == 6) {
    For<4>([&](auto i) {
      For<2>([&](auto j) { B(T, 62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * Brev(2, i) + 64 * j, 1, r); });
    });
  }
  if constexpr (n >= 3) For<2>([&](auto i) { B(T, 4 + i, 7 - i, 56 - 32 * i, 0, r); });
  if constexpr (n >= 4) For<4>([&](auto i) { H(T, 8 + 2 * i, 9 + 2 * i, i & 1, r); });
  if constexpr (n >= 5) {
    For<2>([&](auto i) {
      For<2>([&](auto j) { B(T, 30 - 4 * i - j, 17 + 4 * i + j, 24 + (j << 6) + ((1 - i) << 5), 1, r); });
    });
  }
  if constexpr (n == 6) {
    For<8>([&](auto i) {
      For<2>([&](auto j) { H(T, 32 + i * 4 + j, 35 + i * 4 - j, i & 1, r); });
    });
  }
  For<2>([&](auto i) { B(T, 2 * i, 2 * i + 1, 32 + 16 * i, 1 - i, r); });
  if constexpr (n >= 3) For<2>([&](auto i) { H(T, 4 + 2 * i, 5 + 2 * i, i, r); });
  if constexpr (n >= 4) For<2>([&](auto i) { B(T, 14 - i, 9 + i, 48 + 64 * i, 1, r); });
  if constexpr (n >= 5) {
    For<4>([&](auto i) {
      For<2>([&](auto j) { H(T, 16 + 4 * i + j, 19 + 4 * i - j, i & 1, r); });
    });
  }
  if constexpr (n == 6) {
    For<2>([&](auto i) {
      For<4>([&](auto j) { B(T, 61 - i * 8 - j, 34 + i * 8 + j, 56 - i * 32 + (j >> 1) * 64, 1, r); });
    });
  }
  For<2>([&](auto i) { H(T, i, 3 - i, 0, r); });
  if constexpr (n >= 3) B(T, 6, 5, 32, 1, r);
  if constexpr (n >= 4) {
    For<2>([&](auto i) {
      For<2>([&](auto j) { H(T, 8 + 4 * i + j, 11 + 4 * i - j, i, r); });
    });
  }
  if constexpr (n >= 5) For<4>([&](auto i) { B(T, 29 - i, 18 + i, 48 + (i >> 1) * 64, 1, r); });
  if constexpr (n == 6) {
    For<4>([&](auto i) {
      For<4>([&](auto j) { H(T, 32 + 8 * i + j, 39 + 8 * i - j, i & 1, r); });
    });
  }
  if constexpr (n >= 3) For<4>([&](auto i) { H(T, i, 7 - i, 0, r); });
  if constexpr (n >= 4) For<2>([&](auto i) { B(T, 13 - i, 10 + i, 32, 1, r); });
  if constexpr (n >= 5) {
    For<2>([&](auto i) {
      For<4>([&](auto j) { H(T, 16 + i * 8 + j, 23 + i * 8 - j, i, r); });
    });
  }
  if constexpr (n == 6) For<8>([&](auto i) { B(T, 59 - i, 36 + i, i < 4 ? 48 : 112, 1, r); });
  if constexpr (n >= 4) For<8>([&](auto i) { H(T, i, 15 - i, 0, r); });
  if constexpr (n >= 5) For<4>([&](auto i) { B(T, 27 - i, 20 + i, 32, 1, r); });
  if constexpr (n == 6) {
    For<8>([&](auto i) {
      H(T, 32 + i, 47 - i, 0, r);
      H(T, 48 + i, 63 - i, 1, r);
    });
  }
  if constexpr (n >= 5) For<16>([&](auto i) { H(T, i, 31 - i, 0, r); });
  if constexpr (n == 6) For<8>([&](auto i) { B(T, 55 - i, 40 + i, 32, 1, r); });
  if constexpr (n == 6) For<32>([&](auto i) { H(T, i, 63 - i, 0, r); });
}

}  // namespace

void Av1InverseDct(int32_t* T, int32_t n, int32_t r) {
  switch (n) {
    case 2: return Dct<2>(T, r);
    case 3: return Dct<3>(T, r);
    case 4: return Dct<4>(T, r);
    case 5: return Dct<5>(T, r);
    default: return Dct<6>(T, r);
  }
}

void Av1InverseAdst(int32_t* T, int32_t n, int32_t r) {
  if (n == 2) {
    Adst4(T, r);
  } else if (n == 3) {
    Adst8(T, r);
  } else {
    Adst16(T, r);
  }
}

void Av1InverseIdentity(int32_t* T, int32_t n) {
  int32_t len = 1 << n;
  for (int32_t i = 0; i < len; i++) {
    int64_t v = T[i];
    if (n == 2) {
      v = Round12(v * 5793);
    } else if (n == 3) {
      v *= 2;
    } else if (n == 4) {
      v = Round12(v * 11586);
    } else {
      v *= 4;
    }
    T[i] = static_cast<int32_t>(v);
  }
}

void Av1InverseWht(int32_t* T, int32_t shift) {
  int32_t a = T[0] >> shift;
  int32_t c = T[1] >> shift;
  int32_t d = T[2] >> shift;
  int32_t b = T[3] >> shift;
  a += c;
  d -= b;
  int32_t e = (a - d) >> 1;
  b = e - b;
  c = e - c;
  a -= b;
  d += c;
  T[0] = a;
  T[1] = b;
  T[2] = c;
  T[3] = d;
}

void Av1InverseTransform(NAv1Decoder* d, int32_t txSz) {
  int32_t log2W = Av1::Tx_Width_Log2[txSz];
  int32_t log2H = Av1::Tx_Height_Log2[txSz];
  int32_t w = 1 << log2W;
  int32_t h = 1 << log2H;
  int32_t bitDepth = d->seq.BitDepth;
  int32_t rowShift = d->Lossless ? 0 : Av1::Transform_Row_Shift[txSz];
  int32_t colShift = d->Lossless ? 0 : 4;
  int32_t rowRange = bitDepth + 8;
  int32_t colRange = bitDepth + 6 > 16 ? bitDepth + 6 : 16;
  Kernel row = RowKernel(d->PlaneTxType);
  Kernel col = ColumnKernel(d->PlaneTxType);
  int32_t T[64];
  // Rows without a coefficient transform to zeros: only the rows up to the last coded one are run.
  int32_t codedRows = 0;
  for (int32_t i = 0; i < (h < 32 ? h : 32); i++) {
    for (int32_t j = 0; j < (w < 32 ? w : 32); j++) {
      if (d->Dequant[i * 64 + j]) {
        codedRows = i + 1;
        break;
      }
    }
  }
  for (int32_t i = codedRows; i < h; i++) memset(&d->Residual[i * 64], 0, sizeof(int32_t) * w);
  for (int32_t i = 0; i < codedRows; i++) {
    for (int32_t j = 0; j < w; j++) T[j] = j < 32 ? d->Dequant[i * 64 + j] : 0;
    if (log2W - log2H == 1 || log2H - log2W == 1) {
      for (int32_t j = 0; j < w; j++) T[j] = static_cast<int32_t>(Round12(static_cast<int64_t>(T[j]) * 2896));
    }
    if (d->Lossless) {
      Av1InverseWht(T, 2);
    } else {
      RunKernel(row, T, log2W, rowRange);
    }
    for (int32_t j = 0; j < w; j++) d->Residual[i * 64 + j] = Clamp(Round2(T[j], rowShift), colRange);
  }
  for (int32_t j = 0; j < w; j++) {
    for (int32_t i = 0; i < h; i++) T[i] = d->Residual[i * 64 + j];
    if (d->Lossless) {
      Av1InverseWht(T, 0);
    } else {
      RunKernel(col, T, log2H, colRange);
    }
    for (int32_t i = 0; i < h; i++) d->Residual[i * 64 + j] = Round2(T[i], colShift);
  }
}
