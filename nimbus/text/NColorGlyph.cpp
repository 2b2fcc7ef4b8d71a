// Colour glyph bitmaps: PNG strikes resampled to the requested size, and COLR layers composited.
#include "text/NColorGlyph.h"

#include <math.h>
#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NMemory.h"
#include "NClasses/NString.h"
#include "image/NImageDecode.h"
#include "text/NFontBytes.h"

namespace {

constexpr i32 kMaxPngSide = 4096;
constexpr double kMaxScaledSide = 2048;
constexpr i32 kMaxLayerSide = 4096;
// Painting work per colour glyph, in layer texels: a font may list 65535 layers of 4096 x 4096 texels
// each. Past this the glyph gets no colour bitmap, and the cache draws its outline instead.
constexpr u64 kMaxLayerTexels = u64(1) << 26;

// Only a PNG whose header declares a size within the glyph limit is decoded: the image front end would
// otherwise take any format it recognises, and a huge size, from font data.
bool IsGlyphPng(const u8* p, i32 length) {
  static const u8 kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // 33 bytes are the 8-byte signature and the whole IHDR chunk: length, type, 13 data bytes and
  // checksum. This also covers the reads of width at 16 and height at 20.
  if (!p || length < 33 || memcmp(p, kSignature, 8) != 0 || memcmp(p + 12, "IHDR", 4) != 0) return false;
  u32 w = FontBe32(p + 16), h = FontBe32(p + 20);
  return w >= 1 && w <= u32(kMaxPngSide) && h >= 1 && h <= u32(kMaxPngSide);
}

// Rounds to nearest but never below one texel, so a side of 0.3 becomes 1 and a tiny glyph still
// has a bitmap.
i32 RoundedSide(double v) {
  double r = floor(v + 0.5);
  return r < 1 ? 1 : i32(r);
}

// One rasterized layer. It owns its coverage block, one byte per texel; x and y place it in
// coordinates shared by all layers of the glyph.
struct Layer {
  u8* coverage;
  i32 w, h, x, y;
  u16 palette;
};

}  // namespace

// Each destination texel maps to a rectangle of the source, and every pixel it touches counts by
// the area of overlap. Scaling 3 pixels to 2, the first texel spans 0 to 1.5 and takes pixel 0
// with weight 1 and pixel 1 with weight 0.5.
void ScaleRgba(const u8* src, i32 sw, i32 sh, u8* dst, i32 dw, i32 dh) {
  for (i32 y = 0; y < dh; ++y) {
    double y0 = double(y) * sh / dh, y1 = double(y + 1) * sh / dh;
    if (y1 > sh) y1 = sh;
    for (i32 x = 0; x < dw; ++x) {
      double x0 = double(x) * sw / dw, x1 = double(x + 1) * sw / dw;
      if (x1 > sw) x1 = sw;
      double a = 0, t = 0, c[3] = {0, 0, 0};
      for (i32 sy = i32(y0); sy < sh && sy < y1; ++sy) {
        double hy = fmin(y1, sy + 1.0) - fmax(y0, double(sy));
        if (hy <= 0) continue;
        for (i32 sx = i32(x0); sx < sw && sx < x1; ++sx) {
          double wx = fmin(x1, sx + 1.0) - fmax(x0, double(sx));
          if (wx <= 0) continue;
          double w = wx * hy;
          const u8* p = src + (i64(sy) * sw + sx) * 4;
          // Weighting colour by alpha keeps the hidden colour of transparent pixels out of the
          // result: opaque red averaged evenly with a transparent pixel stays full red, at alpha
          // 127.5, stored as 128.
          double wa = w * p[3];
          a += wa;
          t += w;
          for (int k = 0; k < 3; ++k) c[k] += wa * p[k];
        }
      }
      u8* o = dst + (i64(y) * dw + x) * 4;
      // With no alpha in the rectangle there is no colour to divide out, so the texel becomes
      // transparent black.
      if (a == 0 || t == 0) {
        memset(o, 0, 4);
        continue;
      }
      // Index 2 - k swaps red and blue, as the source is R, G, B, A and the output B, G, R, A.
      for (int k = 0; k < 3; ++k) o[2 - k] = u8(i32(c[k] / a + 0.5) > 255 ? 255 : i32(c[k] / a + 0.5));
      double alpha = a / t;
      o[3] = alpha > 254.5 ? 255 : u8(i32(alpha + 0.5));
    }
  }
}

u8* DecodeColorGlyphPng(const u8* png, i32 length, float f, i32* width, i32* height) {
  *width = *height = 0;
  // Written as a negated comparison so that NaN is refused too.
  if (!(f > 0) || !isfinite(f) || !IsGlyphPng(png, length)) return nullptr;
  NString ext = StringFromCStr("png");
  NByteArray rgba;
  BytesInit(&rgba);
  i32 w = 0, h = 0;
  bool ok = DecodeImageToRgba(png, length, &ext, &w, &h, &rgba);
  StringRelease(&ext);
  u8* out = nullptr;
  // ScaleRgba reads w * h * 4 bytes unchecked, so the decoder's sizes and byte count must agree
  // here.
  if (ok && w >= 1 && w <= kMaxPngSide && h >= 1 && h <= kMaxPngSide && BytesSize(&rgba) == u64(w) * h * 4) {
    double tw = double(w) * f, th = double(h) * f;
    // Tested as doubles, before rounding to i32, so a huge factor cannot overflow the conversion.
    if (tw <= kMaxScaledSide && th <= kMaxScaledSide) {
      i32 dw = RoundedSide(tw), dh = RoundedSide(th);
      out = static_cast<u8*>(MemAlloc(u64(dw) * dh * 4));
      if (out) {
        ScaleRgba(BytesData(&rgba), w, h, out, dw, dh);
        *width = dw;
        *height = dh;
      }
    }
  }
  BytesRelease(&rgba);
  return out;
}

// Works in two passes: the first rasterizes the layers and finds their common bounds, the second
// paints them in order into one float image, later layers over earlier ones. The outputs stay zero
// whenever null is returned.
u8* RasterizeColorLayers(const NFontFace* font, u32 glyph, float s, i32* width, i32* height, i32* xOffset,
                         i32* yOffset, bool* foregroundOnly) {
  *width = *height = *xOffset = *yOffset = 0;
  *foregroundOnly = false;
  // Without arrays the call only returns the layer count.
  i32 n = font->GetColrLayers(glyph, nullptr, nullptr, 0);
  if (n <= 0) return nullptr;
  // One block holds n glyph ids followed by n palette indices, two bytes each.
  u16* ids = static_cast<u16*>(MemAlloc(u64(n) * 4));
  Layer* layers = static_cast<Layer*>(MemAlloc(u64(n) * sizeof(Layer)));
  u8* out = nullptr;
  i32 made = 0;
  bool ok = ids && layers;
  if (ok) font->GetColrLayers(glyph, ids, ids + n, n);
  bool allForeground = true;
  i32 left = 0, top = 0, right = 0, bottom = 0;
  u64 work = 0;
  for (i32 k = 0; ok && k < n; ++k) {
    Layer& l = layers[made];
    l.palette = ids[n + k];
    if (l.palette != 0xFFFF) allForeground = false;
    l.coverage = font->RasterizeGlyph(s, s, ids[k], &l.w, &l.h, &l.x, &l.y);
    // A layer without coverage leaves its slot to the next one, so the first made entries are all
    // usable.
    if (!l.coverage) continue;
    work += u64(l.w) * u64(l.h);
    if (work > kMaxLayerTexels) {
      // This layer is not yet counted in made, so the cleanup loop at the end would miss it.
      MemFree(l.coverage);
      ok = false;
      break;
    }
    if (made == 0) left = l.x, top = l.y, right = l.x + l.w, bottom = l.y + l.h;
    else {
      // Grows the bounds to the union: layers spanning x 0 to 10 and -2 to 5 give left -2 and
      // width 12, with the first layer starting at column 2.
      left = l.x < left ? l.x : left, top = l.y < top ? l.y : top;
      right = l.x + l.w > right ? l.x + l.w : right, bottom = l.y + l.h > bottom ? l.y + l.h : bottom;
    }
    ++made;
  }
  i32 w = right - left, h = bottom - top;
  if (ok && made > 0 && w >= 1 && w <= kMaxLayerSide && h >= 1 && h <= kMaxLayerSide) {
    float* acc = static_cast<float*>(MemCalloc(w * h, 4 * sizeof(float)));  // premultiplied B, G, R, A
    out = acc ? static_cast<u8*>(MemAlloc(u64(w) * h * 4)) : nullptr;
    if (out) {
      for (i32 k = 0; k < made; ++k) {
        const Layer& l = layers[k];
        u8 bgra[4] = {0, 0, 0, 255};
        // A colour the font cannot supply drops just this layer; the others are still painted.
        if (l.palette != 0xFFFF && !font->GetCpalColor(l.palette, bgra)) continue;
        for (i32 y = 0; y < l.h; ++y)
          for (i32 x = 0; x < l.w; ++x) {
            float t = l.coverage[y * l.w + x] / 255.0f * (bgra[3] / 255.0f);
            if (!(t > 0)) continue;
            float* p = acc + (i64(l.y - top + y) * w + (l.x - left + x)) * 4;
            // Source-over blending on premultiplied values: white at t = 0.5 over opaque black
            // gives 127.5 with alpha 1.
            for (int c = 0; c < 3; ++c) p[c] = bgra[c] * t + p[c] * (1 - t);
            p[3] = t + p[3] * (1 - t);
          }
      }
      for (i64 i = 0; i < i64(w) * h; ++i) {
        const float* p = acc + i * 4;
        u8* o = out + i * 4;
        if (!(p[3] > 0)) {
          memset(o, 0, 4);
          continue;
        }
        for (int c = 0; c < 3; ++c) {
          // Dividing by alpha returns to straight colour: 127.5 at alpha 0.5 becomes 255.
          float v = p[c] / p[3];
          o[c] = v <= 0 ? 0 : v >= 255 ? 255 : u8(v + 0.5f);
        }
        float a = p[3] * 255;
        o[3] = a >= 255 ? 255 : u8(a + 0.5f);
      }
      *width = w;
      *height = h;
      *xOffset = left;
      *yOffset = top;
      *foregroundOnly = allForeground;
    }
    MemFree(acc);
  }
  // The coverage blocks are released on success and failure alike; only out passes to the caller.
  for (i32 k = 0; k < made; ++k) MemFree(layers[k].coverage);
  MemFree(layers);
  MemFree(ids);
  return out;
}
