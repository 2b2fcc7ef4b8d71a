/*
 * Turns the coefficients of one transform block into samples added to its prediction.
 * Av1DequantiserInit prepares the quantizers before the coefficients are stored, and
 * Av1Reconstruct later transforms and adds them. Both depend on d->PlaneTxType, which must already
 * be set. Av1Reconstruct asks Av1CoefLayout again, so the bit depth, lossless flag and kernels
 * must not change between storing and transforming, or the coefficients would be read in the wrong
 * arrangement.
 */
#include "image/avif/NAv1Reconstruct.h"

#include <string.h>

#include "image/avif/NAv1InverseTransform.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1TransformType.h"

namespace {

int32_t Clip255(int32_t v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// log2 of the dequantisation divisor (1, 2 or 4); the magnitude it divides is never negative.
int32_t DqDenomLog2(int32_t txSz) {
  // The shift follows the area: 0 up to 256 samples, 1 for 512 and 1024, 2 above that. An 8 x 32
  // block is therefore not divided, while a 16 x 64 one is halved.
  switch (txSz) {
    case Av1::TX_32X32: case Av1::TX_16X32: case Av1::TX_32X16: case Av1::TX_16X64: case Av1::TX_64X16:
      return 1;
    case Av1::TX_64X64: case Av1::TX_32X64: case Av1::TX_64X32:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

int32_t Av1GetQIndex(const NAv1Decoder* d, bool ignoreDeltaQ, int32_t segmentId) {
  bool useCurrent = !ignoreDeltaQ && d->delta_q_present;
  if (d->segmentation_enabled && d->FeatureEnabled[segmentId][Av1::SEG_LVL_ALT_Q]) {
    int32_t q = (useCurrent ? d->CurrentQIndex : d->base_q_idx) + d->FeatureData[segmentId][Av1::SEG_LVL_ALT_Q];
    return Clip255(q);
  }
  return useCurrent ? d->CurrentQIndex : d->base_q_idx;
}

void Av1DequantiserInit(NAv1Dequantiser* q, const NAv1Decoder* d, int32_t plane, int32_t txSz) {
  int32_t bitDepth = d->seq.BitDepth;
  int32_t row = (bitDepth - 8) >> 1;
  int32_t qindex = Av1GetQIndex(d, false, d->segment_id);
  int32_t dcDelta = plane == 0 ? d->DeltaQYDc : plane == 1 ? d->DeltaQUDc : d->DeltaQVDc;
  int32_t acDelta = plane == 0 ? 0 : plane == 1 ? d->DeltaQUAc : d->DeltaQVAc;
  q->dcQ = Av1::Dc_Qlookup[row][Clip255(qindex + dcDelta)];
  q->acQ = Av1::Ac_Qlookup[row][Clip255(qindex + acDelta)];
  int32_t level = d->SegQMLevel[plane][d->segment_id];
  // A level of 15 means no matrix, and neither do types from IDTX upwards use one.
  bool qm = d->using_qmatrix && d->PlaneTxType < Av1::IDTX && level < 15;
  q->matrix = qm ? &Av1::Quantizer_Matrix[level][plane > 0][Av1::Qm_Offset[txSz]] : nullptr;
  q->denomLog2 = DqDenomLog2(txSz);
  q->hi = (int64_t(1) << (7 + bitDepth)) - 1;
  q->lo = -(int64_t(1) << (7 + bitDepth));
}

void Av1Reconstruct(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t txSz) {
  int32_t stride = d->planeStride[plane];
  uint16_t* base = d->CurrFrame[plane] + static_cast<int64_t>(startY) * stride + startX;
  NAv1CoefLayout layout = Av1CoefLayout(d);
  if (layout == kAv1CoefColumns16) {
    d->dsp->inverseTransformAdd8(d->DequantT, d->coefRows, d->coefCols, txSz, d->PlaneTxType, base, stride);
    return;
  }
  if (layout == kAv1CoefColumns32) {
    d->dsp->inverseTransformAdd10(d->Dequant, d->coefRows, d->coefCols, txSz, d->PlaneTxType, base, stride, d->Residual);
    return;
  }
  Av1InverseTransform(d, txSz);
  // Only the rectangle holding non-zero coefficients is wiped, so coefRows and coefCols must cover
  // every stored one, or a later block would inherit leftovers.
  for (int32_t i = 0; i < d->coefRows; i++) memset(&d->Dequant[i * 32], 0, sizeof(int32_t) * static_cast<size_t>(d->coefCols));
  int32_t w = 1 << Av1::Tx_Width_Log2[txSz];
  int32_t h = 1 << Av1::Tx_Height_Log2[txSz];
  bool flipUD = Av1FlipsRows(d->PlaneTxType);
  bool flipLR = Av1FlipsColumns(d->PlaneTxType);
  int32_t maxValue = (1 << d->seq.BitDepth) - 1;
  for (int32_t i = 0; i < h; i++) {
    // A vertical flip writes residual row 0 to the bottom row of the block.
    uint16_t* out = base + static_cast<int64_t>(flipUD ? h - 1 - i : i) * stride;
    const int32_t* residual = &d->Residual[i * 64];
    if (flipLR) {
      for (int32_t j = 0; j < w; j++) {
        int32_t v = out[w - 1 - j] + residual[j];
        out[w - 1 - j] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
      }
      continue;
    }
    for (int32_t j = 0; j < w; j++) {  // the common case, kept simple enough to vectorise
      int32_t v = out[j] + residual[j];
      out[j] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
    }
  }
}
