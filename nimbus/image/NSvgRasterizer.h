// RasterizeSvg: renders a small SVG document (an icon) to an RGBA canvas of 1 to 2048 pixels a side. It
// draws rect, line, circle, ellipse, polygon, polyline and path with flat fills and strokes; groups,
// transforms, styles, gradients, text, references and arcs are ignored without error.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NTypes.h"

constexpr i32 kSvgMaxCanvasSide = 2048;

// True when a canvas was produced: *width and *height are set and *canvas holds width * height * 4 bytes
// (R, G, B, straight A; rows top to bottom). False for null arguments, fewer than 15 bytes, no "<svg"
// tag, an unterminated root tag, or a canvas that could not be allocated.
bool RasterizeSvg(const char* text, i32 length, i32* width, i32* height, NByteArray* canvas);
// As RasterizeSvg with `budget` pixel visits in place of kSvgPixelBudget; drawing stops once it is spent.
bool RasterizeSvgWithBudget(const char* text, i32 length, i32* width, i32* height, NByteArray* canvas, i64 budget);
