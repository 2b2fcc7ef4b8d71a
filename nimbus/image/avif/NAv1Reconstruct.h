#pragma once
// Dequantisation, inverse transform and reconstruction of one transform block.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// The quantizer index of a segment: with its alternative-quantizer feature the frame's (or, with delta
// q, the current) index plus the feature value, clamped to 0..255.
int32_t Av1GetQIndex(const NAv1Decoder* d, bool ignoreDeltaQ, int32_t segmentId);

// Dequantises d->Quant into d->Dequant, inverse transforms it and adds the residual to the prediction
// at (startX, startY) of the plane, clipped to the bit depth. Samples beyond the visible frame land in
// the planes' margin.
void Av1Reconstruct(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);
