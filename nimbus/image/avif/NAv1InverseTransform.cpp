/*
 * Turns a block of dequantised coefficients into residual values with plain integer code, first
 * along the rows and then down the columns. Each line is gathered into one working array,
 * transformed in place and written to Residual, which carries the row results to the column pass.
 * The DCT and ADST run the shared network templates through PortableOps, which supplies the
 * rounding and clamping. The AVX2 transforms are meant to match these results exactly, so a change
 * to rounding, clamping or step order here has to be made there too.
 */
#include "image/avif/NAv1InverseTransform.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1TransformNetwork.h"
#include "image/avif/NAv1TransformType.h"

namespace {

// The stages of every kernel are clamped to r bits, so no coefficient stream can overflow 32 bits.
AV1_NET_INLINE int32_t Clamp(int64_t v, int32_t r) {
  int64_t hi = (int64_t(1) << (r - 1)) - 1;
  int64_t lo = -(int64_t(1) << (r - 1));
  return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

AV1_NET_INLINE int64_t Round12(int64_t x) { return (x + 2048) >> 12; }

// The network's steps on 32-bit values, clamped to r bits.
struct PortableOps {
  int32_t r;
  // Rotates the pair by the angle; flip only swaps the slots the two results go to. Both are
  // computed before either is stored, since each needs both old values.
  AV1_NET_INLINE void B(int32_t* T, int32_t a, int32_t b, int32_t angle, int32_t flip) {
    int64_t c = av1net::Cos128(angle), s = av1net::Sin128(angle);
    int64_t x = T[a] * c - T[b] * s;
    int64_t y = T[a] * s + T[b] * c;
    T[flip ? b : a] = Clamp(Round12(x), r);
    T[flip ? a : b] = Clamp(Round12(y), r);
  }
  // With flip set, slot b receives the sum and slot a receives b - a, so the sign of the
  // difference changes as well as its place.
  AV1_NET_INLINE void H(int32_t* T, int32_t a, int32_t b, int32_t flip) {
    int64_t x = T[flip ? b : a];
    int64_t y = T[flip ? a : b];
    T[flip ? b : a] = Clamp(x + y, r);
    T[flip ? a : b] = Clamp(x - y, r);
  }
  AV1_NET_INLINE int32_t Neg(int32_t x) { return -x; }
  // The four-point ADST, on 64-bit products, each output clamped.
  AV1_NET_INLINE void Adst4(int32_t* T) {
    using namespace av1net;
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
    // Relies on kSinpi19 + kSinpi29 = kSinpi49: the sum then reduces to weights 49, -39, 29 and
    // -19 on T[0] to T[3].
    int64_t x3 = s0 + s1 - s3;
    T[0] = Clamp(Round12(x0), r);
    T[1] = Clamp(Round12(x1), r);
    T[2] = Clamp(Round12(x2), r);
    T[3] = Clamp(Round12(x3), r);
  }
};

void RunKernel(NAv1Kernel k, int32_t* T, int32_t n, int32_t r) {
  if (k == kAv1Dct) {
    Av1InverseDct(T, n, r);
  } else if (k == kAv1Adst) {
    Av1InverseAdst(T, n, r);
  } else {
    Av1InverseIdentity(T, n);
  }
}

// Halves round upwards: 5 by one bit gives 3, -5 gives -2. Zero is handled apart because n - 1
// would be a negative shift.
int32_t Round2(int32_t x, int32_t n) { return n ? static_cast<int32_t>((static_cast<int64_t>(x) + (int64_t(1) << (n - 1))) >> n) : x; }

}  // namespace

void Av1InverseDct(int32_t* T, int32_t n, int32_t r) {
  PortableOps ops{r};
  av1net::DctOfLength(n, T, ops);
}

void Av1InverseAdst(int32_t* T, int32_t n, int32_t r) {
  PortableOps ops{r};
  av1net::AdstOfLength(n, T, ops);
}

void Av1InverseIdentity(int32_t* T, int32_t n) {
  int32_t len = 1 << n;
  for (int32_t i = 0; i < len; i++) {
    int64_t v = T[i];
    // Length 4 scales by about the square root of 2: 100 becomes 141. Nothing is clamped here.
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
  // The inputs are taken in the order a, c, d, b but stored as a, b, c, d. With shift 2, 16, 0, 0,
  // 0 becomes 2, 2, 2, 2.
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
  NAv1Kernel row = Av1RowKernel(d->PlaneTxType);
  NAv1Kernel col = Av1ColumnKernel(d->PlaneTxType);
  int32_t T[64];
  // Rows without a coefficient transform to zeros: only the rows up to the last coded one are run.
  int32_t codedRows = d->coefRows < (h < 32 ? h : 32) ? d->coefRows : (h < 32 ? h : 32);
  // The column pass reads all h rows, so the skipped ones must be cleared of earlier contents.
  for (int32_t i = codedRows; i < h; i++) memset(&d->Residual[i * 64], 0, sizeof(int32_t) * w);
  for (int32_t i = 0; i < codedRows; i++) {
    for (int32_t j = 0; j < w; j++) T[j] = j < 32 ? d->Dequant[i * 32 + j] : 0;
    // Only 2:1 shapes are scaled, by about 1 / sqrt(2); 4:1 shapes are not.
    if (log2W - log2H == 1 || log2H - log2W == 1) {
      for (int32_t j = 0; j < w; j++) T[j] = static_cast<int32_t>(Round12(static_cast<int64_t>(T[j]) * 2896));
    }
    if (d->Lossless) {
      Av1InverseWht(T, 2);
    } else {
      RunKernel(row, T, log2W, rowRange);
    }
    // Clamped after the shift, so the column kernel starts within its own range.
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
