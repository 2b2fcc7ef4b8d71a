#pragma once
// Dequantisation, inverse transform and reconstruction of one transform block.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// The quantizer index of a segment: with its alternative-quantizer feature the frame's (or, with delta
// q, the current) index plus the feature value, clamped to 0..255.
int32_t Av1GetQIndex(const NAv1Decoder* d, bool ignoreDeltaQ, int32_t segmentId);

// The dequantisation of one transform block: its DC and AC quantizers, quantizer matrix (null when
// none) and divisor, and the range of the results (BitDepth + 8 signed bits).
struct NAv1Dequantiser {
  int64_t dcQ, acQ;
  const uint8_t* matrix;
  int32_t denomLog2;
  int64_t lo, hi;
};

// For a block of txSz in plane, with d->PlaneTxType and d->segment_id set.
void Av1DequantiserInit(NAv1Dequantiser* q, const NAv1Decoder* d, int32_t plane, int32_t txSz);

// The dequantised value of the signed level at position pos (row * Min(32, width) + column).
inline int32_t Av1Dequantise(const NAv1Dequantiser* q, int32_t pos, int32_t level) {
  int64_t quantizer = pos == 0 ? q->dcQ : q->acQ;
  if (q->matrix) quantizer = (quantizer * q->matrix[pos] + 16) >> 5;
  int64_t dq = level * quantizer;
  // Only the low 24 bits of the magnitude take part, as the standard's arithmetic defines it.
  int64_t magnitude = ((dq < 0 ? -dq : dq) & 0xFFFFFF) >> q->denomLog2;
  int64_t v = dq < 0 ? -magnitude : magnitude;
  return static_cast<int32_t>(v < q->lo ? q->lo : v > q->hi ? q->hi : v);
}

// Where the current block's dequantised coefficients go: by rows to d->Dequant for the portable
// transform; by columns, for the vector transforms of lossy blocks when the processor has them, to
// d->DequantT at 8 bits and to d->Dequant at 10 bits.
enum NAv1CoefLayout { kAv1CoefRows, kAv1CoefColumns16, kAv1CoefColumns32 };

inline NAv1CoefLayout Av1CoefLayout(const NAv1Decoder* d) {
  if (d->Lossless) return kAv1CoefRows;
  if (d->seq.BitDepth == 8 && d->dsp->inverseTransformAdd8) return kAv1CoefColumns16;
  if (d->seq.BitDepth == 10 && d->dsp->inverseTransformAdd10) return kAv1CoefColumns32;
  return kAv1CoefRows;
}

inline void Av1StoreCoefficient(NAv1Decoder* d, NAv1CoefLayout layout, int32_t row, int32_t col, int32_t v) {
  if (layout == kAv1CoefColumns16) {
    d->DequantT[col * kAv1CoefColumnStride + row] = static_cast<int16_t>(v);
  } else if (layout == kAv1CoefColumns32) {
    d->Dequant[col * kAv1CoefColumnStride + row] = v;
  } else {
    d->Dequant[row * 32 + col] = v;
  }
}

// Inverse transforms the block's dequantised coefficients and adds the residual to the prediction at
// (startX, startY) of the plane, clipped to the bit depth; the coefficients are cleared. Samples beyond
// the visible frame land in the planes' margin.
void Av1Reconstruct(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t txSz);
