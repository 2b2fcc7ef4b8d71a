// From a glyph's outline to its coverage bitmap: placement from the glyph's bounding box, outline to
// straight edges (quadratics flattened), then the scanline rasteriser.
#include <math.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "text/NFontBytes.h"
#include "text/NFontFace.h"
#include "text/NGlyphRaster.h"

namespace {

// Renders one glyph into a new bitmap that the caller owns. RasterizeGlyph sizes the bitmap from
// the box in the glyph's header, fetches the outline, and has BuildEdges convert it to pixel-space
// lines, with FlattenQuadratic splitting the curves. RasterizeEdges then fills the bitmap from the
// collected EdgeList. The edge helpers return nothing: a failed allocation is kept in the list's
// failed flag, which is tested before drawing.
constexpr i32 kMaxEdges = 65536;
constexpr i32 kMaxBitmapSide = 4096;

struct EdgeList {
  NFontEdge* e = nullptr;
  i32 n = 0, cap = 0;
  bool failed = false;
};

void AddEdge(EdgeList* l, float x0, float y0, float x1, float y1) {
  if (!isfinite(x0) || !isfinite(y0) || !isfinite(x1) || !isfinite(y1)) return;
  if (l->n >= kMaxEdges || l->failed) return;
  if (l->n == l->cap) {
    // Doubling from 256 lands exactly on kMaxEdges, so the capacity does not pass it.
    i32 cap = l->cap ? 2 * l->cap : 256;
    NFontEdge* grown = static_cast<NFontEdge*>(MemRealloc(l->e, u64(cap) * sizeof(NFontEdge)));
    if (!grown) {
      l->failed = true;
      return;
    }
    l->e = grown;
    l->cap = cap;
  }
  l->e[l->n++] = {x0, y0, x1, y1};
}

void FlattenQuadratic(EdgeList* l, float x0, float y0, float cx, float cy, float x1, float y1, i32 depth) {
  // This vector is four times the gap between the curve's midpoint and the chord's. Stopping below
  // length 0.5 therefore keeps that gap under an eighth of a pixel, and depth 10 caps a curve at
  // 1024 lines.
  float dx = 2 * cx - x0 - x1, dy = 2 * cy - y0 - y1;
  // Also stops on NaN: a comparison with NaN is false, so `!(... >= ...)` holds.
  if (!(dx * dx + dy * dy >= 0.25f) || depth >= 10) {
    AddEdge(l, x0, y0, x1, y1);
    return;
  }
  float ax = (x0 + cx) / 2, ay = (y0 + cy) / 2, bx = (cx + x1) / 2, by = (cy + y1) / 2;
  float mx = (ax + bx) / 2, my = (ay + by) / 2;
  // Both halves use the same middle point, so the line pieces join without a gap.
  FlattenQuadratic(l, x0, y0, ax, ay, mx, my, depth + 1);
  FlattenQuadratic(l, mx, my, bx, by, x1, y1, depth + 1);
}

void BuildEdges(EdgeList* l, const NFontVertex* v, i32 n, float sx, float sy, float shiftX, float shiftY) {
  float startX = 0, startY = 0, curX = 0, curY = 0;
  bool open = false;
  for (i32 i = 0; i < n; ++i) {
    // Font y grows upwards and bitmap rows downwards, hence the subtraction.
    float x = v[i].x * sx + shiftX, y = shiftY - v[i].y * sy;
    switch (v[i].kind) {
      case kFontVertexMove:
        if (open) AddEdge(l, curX, curY, startX, startY);
        startX = curX = x;
        startY = curY = y;
        open = true;
        break;
      case kFontVertexLine:
        AddEdge(l, curX, curY, x, y);
        curX = x;
        curY = y;
        break;
      default:
        // A control point consumes the following vertex as its curve's end; one at the end of the
        // list draws nothing.
        if (i + 1 < n) {
          float ex = v[i + 1].x * sx + shiftX, ey = shiftY - v[i + 1].y * sy;
          FlattenQuadratic(l, curX, curY, x, y, ex, ey, 0);
          curX = ex;
          curY = ey;
          ++i;
        }
        break;
    }
  }
  if (open) AddEdge(l, curX, curY, startX, startY);
}

}  // namespace

u8* NFontFace::RasterizeGlyph(float sx, float sy, u32 glyph, i32* width, i32* height, i32* xOffset,
                              i32* yOffset) const {
  *width = *height = *xOffset = *yOffset = 0;
  if (!isfinite(sx) || !isfinite(sy) || !(sx > 0) || !(sy > 0)) return nullptr;
  i32 len = 0;
  i32 at = GetGlyphLocation(glyph, &len);
  if (at < 0 || len < 10) return nullptr;
  const u8* g = data + at;
  i32 xMin = i16(FontBe16(g + 2)), yMin = i16(FontBe16(g + 4));
  i32 xMax = i16(FontBe16(g + 6)), yMax = i16(FontBe16(g + 8));
  if (xMin >= xMax || yMin >= yMax) return nullptr;
  double left = xMin * double(sx), top = -yMax * double(sy);
  double right = xMax * double(sx), bottom = -yMin * double(sy);
  // Bounding the values first keeps the conversions to i32 below in range.
  if (left < -32768 || top < -32768 || right > 32768 || bottom > 32768) return nullptr;
  if (right - left > kMaxBitmapSide || bottom - top > kMaxBitmapSide) return nullptr;
  // Rounding outwards keeps partly covered pixels. With sx 0.125, x from -10 to 110 spans -1.25 to
  // 13.75, so x0 is -2 and w is 16.
  i32 x0 = i32(floor(left)), y0 = i32(floor(top));
  i32 w = i32(ceil(right)) - x0, h = i32(ceil(bottom)) - y0;
  // Outward rounding can add a pixel to each side, so the size is checked again.
  if (w < 1 || w > kMaxBitmapSide || h < 1 || h > kMaxBitmapSide) return nullptr;
  NFontVertex* v = nullptr;
  i32 n = GetGlyphOutline(glyph, &v, 0);
  if (n <= 0) return nullptr;
  EdgeList edges;
  // Shifting by -x0 and -y0 puts the box's top left pixel at the bitmap's origin.
  BuildEdges(&edges, v, n, sx, sy, float(-x0), float(-y0));
  MemFree(v);
  u8* bitmap = nullptr;
  if (!edges.failed && edges.n > 0) {
    bitmap = static_cast<u8*>(MemAlloc(u64(w) * u64(h)));
    if (bitmap) {
      memset(bitmap, 0, size_t(w) * size_t(h));
      if (!RasterizeEdges(bitmap, w, h, edges.e, edges.n)) {
        MemFree(bitmap);
        bitmap = nullptr;
      }
    }
  }
  MemFree(edges.e);
  if (!bitmap) return nullptr;
  *width = w;
  *height = h;
  *xOffset = x0;
  *yOffset = y0;
  return bitmap;
}

u8* NFontFace::RasterizeCodepoint(float sx, float sy, u32 codepoint, i32* width, i32* height, i32* xOffset,
                                  i32* yOffset) const {
  // An unmapped code point reaches this as glyph 0 and draws that glyph.
  return RasterizeGlyph(sx, sy, FindGlyphIndex(codepoint), width, height, xOffset, yOffset);
}
