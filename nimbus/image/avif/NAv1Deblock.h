#pragma once
// The deblocking filter over a decoded frame's first plane set.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// One 4-line piece of an edge: its filter size (0: left alone, 4, 8 or 16) and the limits of its level.
struct NAv1EdgeFilter {
  uint8_t size, limit, blimit, thresh;
};

void Av1Deblock(NAv1Decoder* d);
// The same for the mode-info rows miRow .. miRowEnd - 1 only (miRow a multiple of 16, so that every plane's
// part starts at a multiple of 4 of its 4 x 4 rows): their vertical edges, then their horizontal edges,
// which change up to 7 rows above miRow. Run on consecutive row bands from the top, it gives the picture
// of the whole-frame filter, since no edge reaches a row below its own band.
void Av1DeblockRows(NAv1Decoder* d, int32_t miRow, int32_t miRowEnd);

// Filters 16 lines across one edge, in four pieces of 4 lines with their own filters. For a vertical
// edge s is the first sample right of the edge on the first of 16 rows; for a horizontal edge the first
// sample below the edge on the first of 16 columns. Chroma filters of size 8 take 6 taps.
void Av1DeblockLinesPortable(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f,
                             int32_t chroma, int32_t bitDepth);
