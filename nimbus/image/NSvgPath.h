// SvgPathContext: the point list a shape collects (already mapped to pixels) and the paints it is drawn
// with; SvgPaintPath fills and strokes it. DrawSvgPathData walks path data into it.
#pragma once
#include "NClasses/NTypes.h"
#include "NSvgPaint.h"

constexpr i32 kSvgMaxPathPoints = 512;

// User units to pixels: ((x - minX) * sx, (y - minY) * sy).
struct SvgMapping {
  float minX, minY, sx, sy;
};

struct SvgPathContext {
  i32 count;
  SvgPaint fill;
  u8* canvas;
  i32 width, height;
  float points[kSvgMaxPathPoints * 2];
  float strokeWidth;  // pixels
  SvgPaint stroke;
  SvgMapping mapping;
  i64* budget;  // pixel visits left for the whole render
};

void SvgPathContextInit(SvgPathContext* c, u8* canvas, i32 width, i32 height, SvgMapping mapping, i64* budget);
// Stores the user-space point mapped to pixels while fewer than kSvgMaxPathPoints are held.
void SvgPathAddPoint(SvgPathContext* c, float x, float y);
// Fills (more than 2 points, fill not none) then strokes each segment, and the closing one when closed;
// empties the list. Each subpath is filled on its own, so inner ones paint over outer ones.
void SvgPaintPath(SvgPathContext* c, bool closed);
// M, L, H, V, Q, C and Z in both forms; other commands consume their numbers and draw nothing.
void DrawSvgPathData(SvgPathContext* c, const char* data, i32 length);
