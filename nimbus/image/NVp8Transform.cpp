// The VP8 inverse transforms. The first pass stores 16-bit values, as the format's reference does: with
// wider intermediates the second pass's multiplications overflow 32 bits on extreme coefficients.
#include "NVp8.h"

namespace {

constexpr i32 kCosMinusOne = 20091;  // cos(pi/8) * sqrt(2) - 1, in 16-bit fixed point
constexpr i32 kSin = 35468;          // sin(pi/8) * sqrt(2)

// The factor is above one, so its whole part is added as v itself: 100 gives 100 + 30 = 130. For
// 16-bit inputs the products here and in MulSin stay below 2^31. The shift rounds down, so MulSin
// gives 54 for 100 but -55 for -100.
inline i32 MulCos(i32 v) { return v + ((v * kCosMinusOne) >> 16); }
inline i32 MulSin(i32 v) { return (v * kSin) >> 16; }

}  // namespace

// Columns first, then rows. tmp is complete before out is written, so in and out may be the same
// array.
void Vp8InverseDct(const i16* in, i16* out) {
  i16 tmp[16];
  for (i32 i = 0; i < 4; ++i) {
    i32 a = in[i] + in[8 + i], b = in[i] - in[8 + i];
    i32 c = MulSin(in[4 + i]) - MulCos(in[12 + i]);
    i32 d = MulCos(in[4 + i]) + MulSin(in[12 + i]);
    tmp[i] = static_cast<i16>(a + d);
    tmp[12 + i] = static_cast<i16>(a - d);
    tmp[4 + i] = static_cast<i16>(b + c);
    tmp[8 + i] = static_cast<i16>(b - c);
  }
  for (i32 i = 0; i < 4; ++i) {
    const i16* t = tmp + 4 * i;
    i32 a = t[0] + t[2], b = t[0] - t[2];
    i32 c = MulSin(t[1]) - MulCos(t[3]);
    i32 d = MulCos(t[1]) + MulSin(t[3]);
    i16* o = out + 4 * i;
    // Rounding happens once, here; the column pass keeps its full scale.
    o[0] = static_cast<i16>((a + d + 4) >> 3);
    o[3] = static_cast<i16>((a - d + 4) >> 3);
    o[1] = static_cast<i16>((b + c + 4) >> 3);
    o[2] = static_cast<i16>((b - c + 4) >> 3);
  }
}

void Vp8AddResidueScalar(u8* dst, i32 stride, const i16* coeffs) {
  i16 r[16];
  bool dcOnly = true;
  // Stops at the first nonzero coefficient after the DC. A block of zeros also takes the short
  // path, where dc is 0 and dst keeps its values.
  for (i32 i = 1; i < 16 && dcOnly; ++i) dcOnly = coeffs[i] == 0;
  if (dcOnly) {
    // The transform of a lone DC value: every output is (dc + 4) >> 3.
    i32 dc = (coeffs[0] + 4) >> 3;
    for (i32 y = 0; y < 4; ++y)
      for (i32 x = 0; x < 4; ++x) {
        i32 v = dst[y * stride + x] + dc;
        dst[y * stride + x] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    return;
  }
  // dst holds the prediction on entry; the residue is added to it and the sum clamped, while
  // coeffs is left unchanged.
  Vp8InverseDct(coeffs, r);
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 4; ++x) {
      i32 v = dst[y * stride + x] + r[y * 4 + x];
      dst[y * stride + x] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
}

// Sums and differences alone, with no multiplications, in the same column-then-row order as the
// DCT.
void Vp8InverseWht(const i16* in, i16* out) {
  i16 tmp[16];
  for (i32 i = 0; i < 4; ++i) {
    i32 a = in[i] + in[12 + i], b = in[4 + i] + in[8 + i];
    i32 c = in[4 + i] - in[8 + i], d = in[i] - in[12 + i];
    tmp[i] = static_cast<i16>(a + b);
    tmp[4 + i] = static_cast<i16>(c + d);
    tmp[8 + i] = static_cast<i16>(a - b);
    tmp[12 + i] = static_cast<i16>(d - c);
  }
  for (i32 i = 0; i < 4; ++i) {
    const i16* t = tmp + 4 * i;
    i32 a = t[0] + t[3], b = t[1] + t[2], c = t[1] - t[2], d = t[0] - t[3];
    i16* o = out + 4 * i;
    // The bias is 3, not the DCT's 4, so the two cannot share a rounding step: a lone DC of 4
    // gives 7 >> 3 = 0 here but 8 >> 3 = 1 there.
    o[0] = static_cast<i16>((a + b + 3) >> 3);
    o[1] = static_cast<i16>((c + d + 3) >> 3);
    o[2] = static_cast<i16>((a - b + 3) >> 3);
    o[3] = static_cast<i16>((d - c + 3) >> 3);
  }
}
