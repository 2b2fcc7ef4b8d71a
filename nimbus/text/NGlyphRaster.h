// The scanline rasteriser behind NFontFace::RasterizeGlyph: non-zero winding, 4 x 4 samples per pixel.
#pragma once
#include "NClasses/NTypes.h"

// A straight edge in bitmap pixels, y pointing down.
struct NFontEdge {
  float x0, y0, x1, y1;
};

// Accumulates the coverage of the closed edge set into a zeroed width x height bitmap. False (bitmap
// untouched or partly filled) only when scratch memory runs out.
bool RasterizeEdges(u8* bitmap, i32 width, i32 height, const NFontEdge* edges, i32 edgeCount);

// Orders crossings by x, keeping the order of equal x; `dirs` moves with them. `scratchX` and
// `scratchDir` hold at least n entries.
void SortCrossings(float* xs, i8* dirs, i32 n, float* scratchX, i8* scratchDir);
