// Glyph coverage of ours against a reference bitmap (FreeType's exact-area coverage, live or as
// stored in the test data): the mean absolute difference over the union of both bitmaps, summed over
// many glyphs, with the worst single glyph kept.
#pragma once
#include <stdlib.h>

#include <algorithm>

#include "NClasses/NTypes.h"

// Our bytes go through a brightening table (8 of 16 samples give 155); back to linear 0..255 so that
// only the geometry is compared.
inline int LinearCoverage(u8 v) {
  static const u8 kCoverage[17] = {0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255};
  int k = 0;
  while (k < 16 && kCoverage[k] != v) ++k;
  return k * 255 / 16;
}

// A bitmap placed in pixel space: x0, y0 the top-left pixel (y down), pitch bytes per row.
struct PlacedCoverage {
  const u8* bytes;
  i32 w, h, x0, y0, pitch;
};

struct CoverageDifference {
  double sum = 0;
  double pixels = 0;
  double worstGlyph = 0;

  void Add(const PlacedCoverage& ours, const PlacedCoverage& ref) {
    if (ours.w == 0 && ref.w == 0) return;
    i32 left = std::min(ours.w ? ours.x0 : ref.x0, ref.w ? ref.x0 : ours.x0);
    i32 top = std::min(ours.h ? ours.y0 : ref.y0, ref.h ? ref.y0 : ours.y0);
    i32 right = std::max(ours.x0 + ours.w, ref.x0 + ref.w), bottom = std::max(ours.y0 + ours.h, ref.y0 + ref.h);
    double glyphSum = 0;
    for (i32 y = top; y < bottom; ++y)
      for (i32 x = left; x < right; ++x) {
        int a = Inside(ours, x, y) ? LinearCoverage(ours.bytes[(y - ours.y0) * ours.pitch + (x - ours.x0)]) : 0;
        int c = Inside(ref, x, y) ? ref.bytes[(y - ref.y0) * ref.pitch + (x - ref.x0)] : 0;
        glyphSum += abs(a - c);
      }
    double area = double(right - left) * (bottom - top);
    sum += glyphSum;
    pixels += area;
    if (area > 0) worstGlyph = std::max(worstGlyph, glyphSum / area);
  }
  double Mean() const { return pixels > 0 ? sum / pixels : 0; }

 private:
  static bool Inside(const PlacedCoverage& b, i32 x, i32 y) {
    return x >= b.x0 && x < b.x0 + b.w && y >= b.y0 && y < b.y0 + b.h;
  }
};
