// The colour conversion of decoded VP8 planes, one row at a time, in 16-bit fixed point.
#include "NVp8.h"

namespace {

inline u8 Clamp(i32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace

void Vp8YuvRowScalar(const u8* ys, const u8* us, const u8* vs, u8* o, i32 width) {
  for (i32 x = 0; x < width; x += 2) {
    // Each chroma sample serves two pixels of the row.
    i32 u = us[x >> 1], v = vs[x >> 1];
    i32 rv = 104595 * v - 14575936, guv = 8912064 - 53281 * v - 25624 * u, bu = 132252 * u - 18116032;
    i32 n = width - x < 2 ? 1 : 2;
    for (i32 k = 0; k < n; ++k, o += 4) {
      i32 c = 76284 * ys[x + k];
      o[0] = Clamp((c + rv) >> 16);
      o[1] = Clamp((c + guv) >> 16);
      o[2] = Clamp((c + bu) >> 16);
      o[3] = 255;
    }
  }
}
