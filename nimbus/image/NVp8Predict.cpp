// Intra prediction of VP8 key frames: whole 16 x 16 and 8 x 8 blocks and the ten 4 x 4 sub-block modes.
// The caller has filled the row above (from one pixel left of the block) and the column to the left.
#include "NVp8.h"

namespace {

inline u8 Clamp(i32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline u8 Avg2(i32 a, i32 b) { return static_cast<u8>((a + b + 1) >> 1); }
inline u8 Avg3(i32 a, i32 b, i32 c) { return static_cast<u8>((a + 2 * b + c + 2) >> 2); }

// The whole-block predictors with the block size fixed, so each row is a copy or fill of a known width
// that the compiler turns into vector stores instead of library calls.
template <i32 Size>
void Fill(u8* dst, i32 stride, u8 v) {
  for (i32 y = 0; y < Size; ++y) memset(dst + y * stride, v, Size);
}

template <i32 Size>
void PredictBlockSized(u8* dst, i32 stride, u8 mode, bool hasTop, bool hasLeft) {
  constexpr i32 kShift = Size == 16 ? 4 : 3;
  const u8* top = dst - stride;
  switch (mode) {
    case kVp8DcPred: {
      i32 sum = 0;
      if (hasTop)
        for (i32 i = 0; i < Size; ++i) sum += top[i];
      if (hasLeft)
        for (i32 i = 0; i < Size; ++i) sum += dst[i * stride - 1];
      u8 v = 128;
      if (hasTop && hasLeft) v = static_cast<u8>((sum + Size) >> (kShift + 1));
      else if (hasTop || hasLeft) v = static_cast<u8>((sum + (Size >> 1)) >> kShift);
      Fill<Size>(dst, stride, v);
      return;
    }
    case kVp8VPred:
      for (i32 y = 0; y < Size; ++y) memcpy(dst + y * stride, top, Size);
      return;
    case kVp8HPred:
      for (i32 y = 0; y < Size; ++y) memset(dst + y * stride, dst[y * stride - 1], Size);
      return;
    default: {
      // In 16-bit lanes (every sum is within -255..510) so the compiler turns each row into a few vector
      // operations; with 32-bit sums it kept one clamp per pixel.
      i16 above[Size];
      for (i32 x = 0; x < Size; ++x) above[x] = static_cast<i16>(top[x] - top[-1]);
      for (i32 y = 0; y < Size; ++y) {
        u8* row = dst + y * stride;
        i16 left = row[-1];
        for (i32 x = 0; x < Size; ++x) {
          i16 v = static_cast<i16>(above[x] + left);
          row[x] = static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
      }
      return;
    }
  }
}

}  // namespace

void Vp8PredictBlock(u8* dst, i32 stride, i32 size, u8 mode, bool hasTop, bool hasLeft) {
  if (size == 16) PredictBlockSized<16>(dst, stride, mode, hasTop, hasLeft);
  else PredictBlockSized<8>(dst, stride, mode, hasTop, hasLeft);
}

void Vp8PredictSubblock(u8* dst, i32 stride, u8 mode) {
  const u8* a = dst - stride;  // a[-1] is the corner, a[0..7] above and above-right
  const i32 l[4] = {dst[-1], dst[stride - 1], dst[2 * stride - 1], dst[3 * stride - 1]};
  const i32 p = a[-1];
  // The edge from the bottom-left pixel round the corner to the top-right one.
  const i32 e[9] = {l[3], l[2], l[1], l[0], p, a[0], a[1], a[2], a[3]};
  u8 b[4][4];
  switch (mode) {
    case kVp8BDc: {
      i32 sum = 4;
      for (i32 i = 0; i < 4; ++i) sum += a[i] + l[i];
      memset(b, sum >> 3, sizeof(b));
      break;
    }
    case kVp8BTm:
      for (i32 r = 0; r < 4; ++r)
        for (i32 c = 0; c < 4; ++c) b[r][c] = Clamp(l[r] + a[c] - p);
      break;
    case kVp8BVe:
      for (i32 c = 0; c < 4; ++c) {
        u8 v = Avg3(c ? a[c - 1] : p, a[c], a[c + 1]);
        for (i32 r = 0; r < 4; ++r) b[r][c] = v;
      }
      break;
    case kVp8BHe: {
      const u8 rows[4] = {Avg3(p, l[0], l[1]), Avg3(l[0], l[1], l[2]), Avg3(l[1], l[2], l[3]), Avg3(l[2], l[3], l[3])};
      for (i32 r = 0; r < 4; ++r) memset(b[r], rows[r], 4);
      break;
    }
    case kVp8BLd:
      for (i32 r = 0; r < 4; ++r)
        for (i32 c = 0; c < 4; ++c) {
          i32 i = r + c;
          b[r][c] = i < 6 ? Avg3(a[i], a[i + 1], a[i + 2]) : Avg3(a[6], a[7], a[7]);
        }
      break;
    case kVp8BRd:
      for (i32 r = 0; r < 4; ++r)
        for (i32 c = 0; c < 4; ++c) {
          i32 k = 3 - r + c;
          b[r][c] = Avg3(e[k], e[k + 1], e[k + 2]);
        }
      break;
    case kVp8BVr:
      b[3][0] = Avg3(e[1], e[2], e[3]);
      b[2][0] = Avg3(e[2], e[3], e[4]);
      b[3][1] = b[1][0] = Avg3(e[3], e[4], e[5]);
      b[2][1] = b[0][0] = Avg2(e[4], e[5]);
      b[3][2] = b[1][1] = Avg3(e[4], e[5], e[6]);
      b[2][2] = b[0][1] = Avg2(e[5], e[6]);
      b[3][3] = b[1][2] = Avg3(e[5], e[6], e[7]);
      b[2][3] = b[0][2] = Avg2(e[6], e[7]);
      b[1][3] = Avg3(e[6], e[7], e[8]);
      b[0][3] = Avg2(e[7], e[8]);
      break;
    case kVp8BVl:
      b[0][0] = Avg2(a[0], a[1]);
      b[1][0] = Avg3(a[0], a[1], a[2]);
      b[2][0] = b[0][1] = Avg2(a[1], a[2]);
      b[1][1] = b[3][0] = Avg3(a[1], a[2], a[3]);
      b[2][1] = b[0][2] = Avg2(a[2], a[3]);
      b[3][1] = b[1][2] = Avg3(a[2], a[3], a[4]);
      b[2][2] = b[0][3] = Avg2(a[3], a[4]);
      b[3][2] = b[1][3] = Avg3(a[3], a[4], a[5]);
      b[2][3] = Avg3(a[4], a[5], a[6]);
      b[3][3] = Avg3(a[5], a[6], a[7]);
      break;
    case kVp8BHd:
      b[3][0] = Avg2(e[0], e[1]);
      b[3][1] = Avg3(e[0], e[1], e[2]);
      b[2][0] = b[3][2] = Avg2(e[1], e[2]);
      b[2][1] = b[3][3] = Avg3(e[1], e[2], e[3]);
      b[2][2] = b[1][0] = Avg2(e[2], e[3]);
      b[2][3] = b[1][1] = Avg3(e[2], e[3], e[4]);
      b[1][2] = b[0][0] = Avg2(e[3], e[4]);
      b[1][3] = b[0][1] = Avg3(e[3], e[4], e[5]);
      b[0][2] = Avg3(e[4], e[5], e[6]);
      b[0][3] = Avg3(e[5], e[6], e[7]);
      break;
    default:  // HU
      b[0][0] = Avg2(l[0], l[1]);
      b[0][1] = Avg3(l[0], l[1], l[2]);
      b[0][2] = b[1][0] = Avg2(l[1], l[2]);
      b[0][3] = b[1][1] = Avg3(l[1], l[2], l[3]);
      b[1][2] = b[2][0] = Avg2(l[2], l[3]);
      b[1][3] = b[2][1] = Avg3(l[2], l[3], l[3]);
      b[2][2] = b[2][3] = b[3][0] = b[3][1] = b[3][2] = b[3][3] = static_cast<u8>(l[3]);
      break;
  }
  for (i32 r = 0; r < 4; ++r) memcpy(dst + r * stride, b[r], 4);
}
