#pragma once
// The residual of one block: its transform blocks in order, each predicted, its coefficients read and
// reconstructed.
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
