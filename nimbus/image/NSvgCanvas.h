// Drawing onto the icon rasteriser's RGBA canvas (rows top to bottom, straight alpha): one blended pixel,
// an even-odd polygon fill and an anti-aliased capsule for strokes.
//
// Every drawing call takes the render's budget of pixel visits (null: unlimited). A single wide stroke
// over a large canvas costs millions of visits, and a small file can hold thousands of them, so one render
// spends from a shared budget and drawing stops once it is used up.
#pragma once
#include "NClasses/NTypes.h"
#include "NSvgPaint.h"

constexpr i64 kSvgPixelBudget = i64{1} << 26;  // about 16 full passes over the largest canvas
constexpr i32 kSvgMaxCrossings = 256;

// The float converted to an integer in lo ... hi; NaN gives lo. Converting an out-of-range float directly
// is undefined, and the numbers here come from the file.
i32 ClampFloatToInt(float v, i32 lo, i32 hi);
void BlendPixel(u8* canvas, i32 width, i32 height, i32 x, i32 y, SvgPaint paint, float coverage);
// points: count pairs of pixel coordinates.
void FillPolygon(u8* canvas, i32 width, i32 height, const float* points, i32 count, SvgPaint paint, i64* budget);
void DrawThickLine(u8* canvas, i32 width, i32 height, float x0, float y0, float x1, float y1, float halfWidth,
                   SvgPaint paint, i64* budget);
