// Flat drawing for icons: no anti-aliasing on fills, a one-pixel rim on strokes, segments drawn one by one
// (so joins and caps come out round).
#include "NSvgCanvas.h"

#include <algorithm>
#include <math.h>

namespace {

constexpr float kHugeCoordinate = 1e30f;

bool UsableCoordinate(float v) { return !isnan(v) && fabsf(v) < kHugeCoordinate; }

// Takes cost visits from the budget; false once it is spent.
bool Spend(i64* budget, i64 cost) {
  if (!budget) return true;
  // A charge that cannot be met empties the budget, so later, cheaper ones fail too: with 100
  // left, a cost of 150 sets it to 0 and a following cost of 10 is refused.
  if (*budget < cost) {
    *budget = 0;
    return false;
  }
  *budget -= cost;
  return true;
}

i32 RowCrossings(const float* p, i32 count, float line, float* xs) {
  i32 n = 0;
  // xs has room for kSvgMaxCrossings values; edges after that are ignored for this row.
  for (i32 i = 0; i < count && n < kSvgMaxCrossings; ++i) {
    i32 j = i + 1 == count ? 0 : i + 1;
    float ya = p[2 * i + 1], yb = p[2 * j + 1];
    if ((ya < line) == (yb < line)) continue;
    float xa = p[2 * i], xb = p[2 * j];
    xs[n++] = xa + (line - ya) / (yb - ya) * (xb - xa);
  }
  return n;
}

void FillSpan(u8* canvas, i32 width, i32 height, i32 y, float x0, float x1, SvgPaint paint) {
  // Spans wholly off the canvas must leave here, because the clamping below would pull them onto
  // the edge column.
  if (x1 - 0.5f < 0 || x0 + 0.5f >= width) return;
  // A pixel is filled when its centre lies in the span: 2.3 to 5.2 gives from = 2 and to = 4, with
  // centres 2.5 to 4.5.
  i32 from = ClampFloatToInt(x0 + 0.5f, 0, width - 1), to = ClampFloatToInt(x1 - 0.5f, 0, width - 1);
  for (i32 x = from; x <= to; ++x) BlendPixel(canvas, width, height, x, y, paint, 1.0f);
}

float SegmentDistance(float px, float py, float x0, float y0, float dx, float dy, float lengthSquared) {
  float t = 0;
  // Limiting t to 0 ... 1 measures from the nearest end point beyond the segment, which rounds the
  // caps. A segment of almost no length is treated as a point and draws a dot.
  if (lengthSquared > 1e-6f) t = std::min(1.0f, std::max(0.0f, ((px - x0) * dx + (py - y0) * dy) / lengthSquared));
  float ex = px - (x0 + t * dx), ey = py - (y0 + t * dy);
  return sqrtf(ex * ex + ey * ey);
}

}  // namespace

i32 ClampFloatToInt(float v, i32 lo, i32 hi) {
  // Written as a negation because comparisons with NaN are false, so NaN takes this branch and
  // never reaches the cast.
  if (!(v >= static_cast<float>(lo))) return lo;
  if (v >= static_cast<float>(hi)) return hi;
  return static_cast<i32>(v);
}

void BlendPixel(u8* canvas, i32 width, i32 height, i32 x, i32 y, SvgPaint paint, float coverage) {
  if (x < 0 || y < 0 || x >= width || y >= height || paint.none || !(coverage > 0)) return;
  u8* px = canvas + (static_cast<i64>(y) * width + x) * 4;
  float s = paint.a / 255.0f * std::min(1.0f, coverage);
  float d = px[3] / 255.0f;
  float a = s + (1 - s) * d;
  if (a <= 1e-5f) return;
  const u8 source[3] = {paint.r, paint.g, paint.b};
  // Source-over with straight alpha: the weighted sum is divided by the resulting alpha. Black at
  // coverage 0.5 over opaque white gives 128; over a transparent pixel the colour stays that of
  // the paint and only alpha is halved.
  for (i32 c = 0; c < 3; ++c) px[c] = static_cast<u8>((px[c] * d * (1 - s) + source[c] * s) / a + 0.5f);
  px[3] = static_cast<u8>(a * 255 + 0.5f);
}

void FillPolygon(u8* canvas, i32 width, i32 height, const float* points, i32 count, SvgPaint paint, i64* budget) {
  if (paint.none || count < 3) return;
  float minY = points[1], maxY = points[1];
  for (i32 i = 0; i < count * 2; ++i)
    if (!UsableCoordinate(points[i])) return;
  for (i32 i = 1; i < count; ++i) minY = std::min(minY, points[2 * i + 1]), maxY = std::max(maxY, points[2 * i + 1]);
  if (maxY < 0 || minY >= height) return;
  i32 top = ClampFloatToInt(minY, 0, height - 1), bottom = ClampFloatToInt(maxY, 0, height - 1);
  float xs[kSvgMaxCrossings];
  for (i32 y = top; y <= bottom; ++y) {
    // A row is charged for its edge tests and a full width of pixels. When the budget runs out,
    // the rows already drawn stay.
    if (!Spend(budget, count + width)) return;
    i32 n = RowCrossings(points, count, y + 0.5f, xs);
    std::sort(xs, xs + n);
    // Sorted crossings are taken in pairs, which is the even-odd rule: the area between the second
    // and third stays open.
    for (i32 i = 0; i + 1 < n; i += 2) FillSpan(canvas, width, height, y, xs[i], xs[i + 1], paint);
  }
}

void DrawThickLine(u8* canvas, i32 width, i32 height, float x0, float y0, float x1, float y1, float halfWidth,
                   SvgPaint paint, i64* budget) {
  if (paint.none || isnan(halfWidth) || !(halfWidth > 0) || halfWidth >= kHugeCoordinate) return;
  if (!UsableCoordinate(x0) || !UsableCoordinate(y0) || !UsableCoordinate(x1) || !UsableCoordinate(y1)) return;
  float r = std::min(halfWidth, static_cast<float>(width + height));
  float grow = r + 1.5f;
  float left = std::min(x0, x1) - grow, right = std::max(x0, x1) + grow;
  float top = std::min(y0, y1) - grow, bottom = std::max(y0, y1) + grow;
  if (right < 0 || bottom < 0 || left >= width || top >= height) return;
  i32 ix0 = ClampFloatToInt(left, 0, width - 1), ix1 = ClampFloatToInt(right, 0, width - 1);
  i32 iy0 = ClampFloatToInt(top, 0, height - 1), iy1 = ClampFloatToInt(bottom, 0, height - 1);
  float dx = x1 - x0, dy = y1 - y0, lengthSquared = dx * dx + dy * dy;
  for (i32 py = iy0; py <= iy1; ++py) {
    if (!Spend(budget, ix1 - ix0 + 1)) return;
    for (i32 px = ix0; px <= ix1; ++px) {
      // Coverage drops linearly across one pixel at the rim: with r = 2 it is 1 at distance 1.5,
      // 0.5 at 2 and 0 at 2.5.
      float coverage = r + 0.5f - SegmentDistance(px + 0.5f, py + 0.5f, x0, y0, dx, dy, lengthSquared);
      if (coverage > 0) BlendPixel(canvas, width, height, px, py, paint, coverage);
    }
  }
}
