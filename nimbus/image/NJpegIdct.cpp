#include "NJpegIdct.h"

#include "NClasses/NCpuFeatures.h"

namespace {

// One butterfly over eight inputs; T is the working integer type of the pass.
template <typename T>
inline void Butterfly(T i0, T i1, T i2, T i3, T i4, T i5, T i6, T i7, T out[8]) {
  T z1 = (i2 + i6) * 4433;
  T e2 = z1 - i6 * 15137;
  T e3 = z1 + i2 * 6270;
  T e0 = (i0 + i4) * 8192;
  T e1 = (i0 - i4) * 8192;
  T t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;
  T z5 = (i1 + i3 + i5 + i7) * 9633;
  T y1 = -7373 * (i7 + i1);
  T y2 = -20995 * (i5 + i3);
  T y3 = -16069 * (i7 + i3) + z5;
  T y4 = -3196 * (i5 + i1) + z5;
  T o0 = 2446 * i7 + y1 + y3;
  T o1 = 16819 * i5 + y2 + y4;
  T o2 = 25172 * i3 + y2 + y3;
  T o3 = 12299 * i1 + y1 + y4;
  out[0] = t10 + o3;
  out[1] = t11 + o2;
  out[2] = t12 + o1;
  out[3] = t13 + o0;
  out[4] = t13 - o0;
  out[5] = t12 - o1;
  out[6] = t11 - o2;
  out[7] = t10 - o3;
}

}  // namespace

void JpegIdct8x8Portable(const i16* in, u8* out, u32 stride, const u8* sampleLimit) {
  i32 ws[64];
  for (int c = 0; c < 8; ++c) {
    const i16* col = in + c;
    if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
      i32 dc = col[0] * 4;
      for (int r = 0; r < 8; ++r) ws[r * 8 + c] = dc;
      continue;
    }
    // The first pass is 32-bit arithmetic; extreme (wrapped 16-bit) coefficients overflow it, so the sums
    // are formed in 64 bits and wrapped to 32 as the narrower pass would, without undefined behaviour.
    i64 o[8];
    Butterfly<i64>(col[0], col[8], col[16], col[24], col[32], col[40], col[48], col[56], o);
    for (int r = 0; r < 8; ++r) ws[r * 8 + c] = static_cast<i32>(static_cast<u32>(o[r]) + 1024u) >> 11;
  }
  for (int r = 0; r < 8; ++r, out += stride) {
    const i32* w = ws + r * 8;
    if ((w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) == 0) {
      u8 s = sampleLimit[((i64(w[0]) + 16) >> 5) & 1023];
      for (int x = 0; x < 8; ++x) out[x] = s;
      continue;
    }
    i64 o[8];
    Butterfly<i64>(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], o);
    for (int x = 0; x < 8; ++x) out[x] = sampleLimit[((o[x] + 131072) >> 18) & 1023];
  }
}

JpegIdctFn JpegIdctSelect() { return HasCpuFeature(kCpuAvx2) ? JpegIdct8x8Avx2 : JpegIdct8x8Portable; }

void JpegIdct8x8(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit) {
  JpegIdctSelect()(coefficients, out, stride, sampleLimit);
}
