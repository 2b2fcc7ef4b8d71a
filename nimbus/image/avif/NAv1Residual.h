#pragma once
// The residual of one block: its transform blocks in order, each predicted, its coefficients read and
// reconstructed.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

void Av1Residual(NAv1Decoder* d, NAv1BitReader* r);
// transform_tree: the luma transform blocks of a block copy over w x h samples at (startX, startY), split
// down to the sizes its transform-size tree gave.
void Av1TransformTree(NAv1Decoder* d, NAv1BitReader* r, int32_t startX, int32_t startY, int32_t w, int32_t h);
// The coefficients of one transform block, dequantised where its reconstruction reads them (Dequant or
// DequantT, with coefRows and coefCols); returns eob.
int32_t Av1ReadCoeffs(NAv1Decoder* d, NAv1BitReader* r, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);
// predict_chroma_from_luma: adds the scaled luma AC to the DC prediction already in the plane.
void Av1PredictCfl(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);
// Its kernel (NAv1Dsp's cflPredict) over one (1 << log2W) x (1 << log2H) chroma block at out (rows stride
// apart), log2W and log2H 2 .. 5: the block's luma, from luma on (rows lumaStride apart) subsampled by subX
// and subY, with columns from wIn on and rows from hIn on repeating the last inside ones (1 <= wIn <= w,
// 1 <= hIn <= h), gives each sample's L (the luma average in 3 fractional bits); each sample moves by
// alpha times its L's distance from the block's mean L (6 fractional bits, rounded away from zero), clipped
// to bitDepth. scratch holds 32 x 32 values.
void Av1CflPredictPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* luma, ptrdiff_t lumaStride, int32_t log2W,
                           int32_t log2H, int32_t wIn, int32_t hIn, int32_t subX, int32_t subY, int32_t alpha,
                           int32_t bitDepth, int32_t* scratch);
