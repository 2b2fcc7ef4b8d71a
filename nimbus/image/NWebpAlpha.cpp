// The ALPH chunk of a lossy WebP picture: a header byte, then the alpha plane raw or as the green
// channel of a headerless lossless image stream, then an optional spatial filter to undo.
#include <string.h>

#include "NClasses/NMemory.h"
#include "NImageBytes.h"
#include "NImageLimits.h"
#include "NVp8l.h"
#include "NWebpFile.h"

namespace {

u8* DecodeLosslessPlane(const u8* data, i32 size, i32 w, i32 h) {
  Vp8lBitReader r;
  Vp8lBitReaderInit(&r, data, size);
  u8* plane = static_cast<u8*>(MemAlloc(u64(w) * u64(h)));
  if (plane && !Vp8lDecodeGreenPlane(&r, w, h, plane)) {
    MemFree(plane);
    plane = nullptr;
  }
  return plane;
}

// Some writers put a whole VP8L bitstream, header included, in the chunk; accepted when its header
// names this picture's size.
bool HasMatchingHeader(const u8* p, i32 size, i32 w, i32 h) {
  if (size <= 5 || p[1] != 0x2F) return false;
  u32 v = ImageLoadLe32(p + 2);
  return (v >> 29) == 0 && i32(v & 0x3FFF) + 1 == w && i32(v >> 14 & 0x3FFF) + 1 == h;
}

void Unfilter(u8* a, i32 w, i32 h, i32 method) {
  if (method == 0) return;
  for (i32 x = 1; x < w; ++x) a[x] = static_cast<u8>(a[x] + a[x - 1]);
  for (i32 y = 1; y < h; ++y) {
    u8* row = a + i64(y) * w;
    const u8* up = row - w;
    row[0] = static_cast<u8>(row[0] + up[0]);
    for (i32 x = 1; x < w; ++x) {
      i32 pred;
      if (method == 1) pred = row[x - 1];
      else if (method == 2) pred = up[x];
      else {
        pred = row[x - 1] + up[x] - up[x - 1];
        pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
      }
      row[x] = static_cast<u8>(row[x] + pred);
    }
  }
}

}  // namespace

bool WebpDecodeAlpha(const u8* alph, i32 size, i32 w, i32 h, u8* rgba) {
  Vp8lEnsureDistanceMap();
  if (!alph || size <= 0 || !rgba || w <= 0 || h <= 0) return false;
  if (!ImagePixelsFit(u64(w), u64(h), kImageMaxPixels)) return false;
  i32 compression = alph[0] & 3, filter = alph[0] >> 2 & 3;
  if (compression & 2) return false;
  u64 n = u64(w) * u64(h);
  u8* plane = nullptr;
  if (compression == 1) {
    if (size < 2) return false;
    plane = DecodeLosslessPlane(alph + 1, size - 1, w, h);
    if (!plane && HasMatchingHeader(alph, size, w, h)) plane = DecodeLosslessPlane(alph + 6, size - 6, w, h);
  } else {
    if (u64(size) - 1 < n) return false;
    plane = static_cast<u8*>(MemAlloc(n));
    if (plane) memcpy(plane, alph + 1, n);
  }
  if (!plane) return false;
  Unfilter(plane, w, h, filter);
  for (u64 i = 0; i < n; ++i) rgba[i * 4 + 3] = plane[i];
  MemFree(plane);
  return true;
}
