#pragma once
// The constrained directional enhancement filter: from the deblocked first plane set into the second.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

void Av1Cdef(NAv1Decoder* d);
// The dominant direction 0..7 of the 8x8 luma block at (row, col) (4x4 units) and its variance.
int32_t Av1CdefDirection(const NAv1Decoder* d, int32_t row, int32_t col, int32_t* variance);
void Av1CdefFilter(NAv1Decoder* d, int32_t plane, int32_t row, int32_t col, int32_t priStr, int32_t secStr,
                   int32_t damping, int32_t dir);
