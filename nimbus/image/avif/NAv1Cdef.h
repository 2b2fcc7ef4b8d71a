#pragma once
// The constrained directional enhancement filter: from the deblocked first plane set into the second.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

void Av1Cdef(NAv1Decoder* d);
// Whether the frame is filtered by CDEF (known once its header is read). A frame without it has a second
// plane set only for the filters after it (restoration, upscaling), which then starts as a copy.
bool Av1CdefApplies(const NAv1Decoder* d);
// Av1Cdef in pieces: Av1CdefRows over spans of mode-info rows (miRow even; a span may end inside a
// filter block) whose deblocking, and that of each plane's 2 rows below them, is finished.
void Av1CdefRows(NAv1Decoder* d, int32_t miRow, int32_t miRowEnd);
// The dominant direction 0..7 of the 8x8 luma block at (row, col) (4x4 units) and its variance.
int32_t Av1CdefDirection(const NAv1Decoder* d, int32_t row, int32_t col, int32_t* variance);
// The same for the 8 x 8 block at src (rows stride apart) with samples shifted down by coeffShift to 8 bits.
int32_t Av1CdefDirectionPortable(const uint16_t* src, ptrdiff_t stride, int32_t coeffShift, int32_t* variance);
// The filter of one w x h block (w 4, 8 or 16, h 4 or 8; 16 only with h 8): src is its first sample in a padded source (rows
// srcStride apart, kAv1CdefBorder samples of taps around it, kAv1CdefOutside where a tap lies outside the
// frame), dst its first sample in the output. priStr and secStr are already scaled to the bit depth
// (coeffShift = BitDepth - 8); with both 0 the block is copied.
void Av1CdefBlockPortable(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                          int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
