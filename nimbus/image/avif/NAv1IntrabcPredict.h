#pragma once
// Intra block copy: a block predicted from samples of the same frame decoded before it (before any
// post filter), displaced by the block's vector.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// Predicts the w x h samples (at most 128 x 128) at (x, y) of the plane from the current frame displaced
// by d->Mv, with the bilinear filter (chroma vectors may land on half samples). Reference positions are
// clamped to the mode-info grid's area, not to the visible frame.
void Av1IntrabcCopy(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h);
// The prediction of every plane of the current block-copy block, made before its residual.
void Av1PredictIntrabc(NAv1Decoder* d);
