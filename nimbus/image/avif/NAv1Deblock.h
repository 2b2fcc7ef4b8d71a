#pragma once
// The deblocking filter over a decoded frame's first plane set.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

void Av1Deblock(NAv1Decoder* d);
void Av1DeblockEdge(NAv1Decoder* d, int32_t plane, int32_t pass, int32_t row, int32_t col);
void Av1DeblockSamples(NAv1Decoder* d, int32_t x, int32_t y, int32_t plane, int32_t limit, int32_t blimit,
                       int32_t thresh, int32_t dx, int32_t dy, int32_t filterSize);
