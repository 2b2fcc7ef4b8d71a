#pragma once
// The decoder's kernels that have vector forms, as one table per instruction set, chosen once per
// decode from the processor feature word (so SetCpuFeatureMask forces the portable paths in tests). The
// portable code is the reference: every vector kernel gives exactly its results, on any input.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Tables.h"

struct NAv1EdgeFilter;

// Coefficients of the vector transforms: column-major 16-bit values, column j at coef + 32 * j.
constexpr int32_t kAv1CoefColumnStride = 32;

// A tap outside the frame's mode-info grid in the filter's padded source: it takes part in neither the
// sum nor the range. Above every sample value, and far enough above that its constrained difference is 0
// at any strength and damping (the difference, at least 2^15 - 2^12, shifted by at most the damping, 10,
// stays above the largest strength, 15 << 4).
constexpr uint16_t kAv1CdefOutside = 30000;
// The padded source of one 64 x 64 filter block: 2 rows and columns of taps on every side.
constexpr int32_t kAv1CdefBorder = 2;
constexpr int32_t kAv1CdefStride = 64 + 2 * kAv1CdefBorder + 4;
// Where the CDEF taps of direction dir lie in a source whose rows are stride apart, each taken on both
// sides of the sample: the primary ones pri[k] and the secondary ones sec[k][0] (direction dir + 2) and
// sec[k][1] (dir - 2), k = 0 the nearer.
// Inline with the next, as every filtered block of every plane starts with them.
inline void Av1CdefTapOffsets(int32_t dir, ptrdiff_t stride, ptrdiff_t pri[2], ptrdiff_t sec[2][2]) {
  for (int32_t k = 0; k < 2; k++) {
    pri[k] = Av1::Cdef_Directions[dir][k][0] * stride + Av1::Cdef_Directions[dir][k][1];
    for (int32_t s = 0; s < 2; s++) {
      int32_t d2 = (dir + (s ? 6 : 2)) & 7;
      sec[k][s] = Av1::Cdef_Directions[d2][k][0] * stride + Av1::Cdef_Directions[d2][k][1];
    }
  }
}
// The shift that applies a strength's damping: Max(0, damping - FloorLog2(strength)), strength > 0.
inline int32_t Av1CdefDampingShift(int32_t damping, int32_t strength) {
  int32_t shift = damping - (31 - __builtin_clz(static_cast<uint32_t>(strength)));
  return shift < 0 ? 0 : shift;
}

struct NAv1Dsp {
  // 8-bit samples, lossy blocks: adds the 2-D inverse transform of txType and txSz to the w x h samples
  // at dst (rows stride samples apart), clipped to 0..255, then clears the coefficients. Only the first
  // rows x cols corner of coef may be non-zero (rows, cols <= 32); every other entry of the first 32
  // rows of each column must be 0. Null when the set has no such kernel.
  void (*inverseTransformAdd8)(int16_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                               uint16_t* dst, ptrdiff_t stride);
  // The same for 10-bit samples (clipped to 0..1023) and 32-bit coefficients, column j at coef + 32 * j;
  // tmp holds 64 x 64 values of working rows. Null when the set has no such kernel.
  void (*inverseTransformAdd10)(int32_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                uint16_t* dst, ptrdiff_t stride, int32_t* tmp);
  // The deblocking filter of 16 lines across one edge (Av1DeblockLinesPortable in NAv1Deblock.h).
  void (*deblockLines)(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f, int32_t chroma,
                       int32_t bitDepth);
  // The CDEF filter of one 4 or 8 square or 4 x 8 / 8 x 4 block (Av1CdefBlockPortable in NAv1Cdef.h).
  void (*cdefBlock)(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t h,
                    int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
  // The same for a source with no tap outside the frame (no kAv1CdefOutside among the taps).
  void (*cdefBlockInside)(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                          int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
  // The CDEF direction and variance of one 8 x 8 block (Av1CdefDirectionPortable in NAv1Cdef.h).
  int32_t (*cdefDirection)(const uint16_t* src, ptrdiff_t stride, int32_t coeffShift, int32_t* variance);
  // Loop restoration's row kernels (Av1WienerRowPortable and the others in NAv1LoopRestoration.h).
  void (*wienerRow)(int16_t* out, const uint16_t* in, int32_t w, const int16_t* f, int32_t bitDepth);
  void (*wienerColumn)(uint16_t* out, const int16_t* in, ptrdiff_t inStride, int32_t w, const int16_t* f,
                       int32_t bitDepth);
  void (*sgrBoxRow)(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t r, uint32_t s,
                    int32_t oneOverN, int32_t bitDepth, int32_t* scratch);
  void (*sgrWeightRow)(int32_t* out, const int32_t* a0, const int32_t* a1, const int32_t* a2, ptrdiff_t bOffset,
                       const uint16_t* src, int32_t w, int32_t kind);
  void (*sgrProjectRow)(uint16_t* out, const uint16_t* src, const int32_t* f0, const int32_t* f1, int32_t w, int32_t own,
                        int32_t k0, int32_t k1, int32_t bitDepth);
  // Intra prediction's kernels (Av1IntraDcPortable and the others, and the edges they read, in
  // NAv1IntraPredict.h).
  void (*intraDc)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                  int32_t log2H, int32_t edges, int32_t bitDepth);
  void (*intraVertical)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t w, int32_t h);
  void (*intraHorizontal)(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t w, int32_t h);
  void (*intraSmooth)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                      int32_t log2H, int32_t mode);
  void (*intraPaeth)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w, int32_t h);
  void (*intraZone1)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t dx, int32_t up, int32_t w,
                     int32_t h);
  void (*intraZone2)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t dx, int32_t dy,
                     int32_t upAbove, int32_t upLeft, int32_t w, int32_t h, uint16_t* tmp);
  void (*intraZone3)(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t dy, int32_t up, int32_t w, int32_t h,
                     uint16_t* tmp);
  void (*intraRecursive)(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                         int32_t h, int32_t filterMode, int32_t bitDepth);
  void (*intraFilterEdge)(uint16_t* edge, int32_t size, int32_t strength);
  // Chroma from luma over one block (Av1CflPredictPortable in NAv1Residual.h).
  void (*cflPredict)(uint16_t* out, ptrdiff_t stride, const uint16_t* luma, ptrdiff_t lumaStride, int32_t log2W,
                     int32_t log2H, int32_t wIn, int32_t hIn, int32_t subX, int32_t subY, int32_t alpha,
                     int32_t bitDepth, int32_t* scratch);
};

// The fastest table this processor runs.
const NAv1Dsp* Av1DspSelect();
const NAv1Dsp* Av1DspPortable();
const NAv1Dsp* Av1DspSse41();  // SSE4.1 only
const NAv1Dsp* Av1DspAvx2();   // AVX2 only

void Av1DeblockLinesAvx2(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f, int32_t chroma,
                         int32_t bitDepth);
void Av1CdefBlockSse41(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                       int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
void Av1CdefBlockAvx2(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                      int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
void Av1CdefBlockInsideSse41(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                             int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
void Av1CdefBlockInsideAvx2(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                            int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift);
int32_t Av1CdefDirectionAvx2(const uint16_t* src, ptrdiff_t stride, int32_t coeffShift, int32_t* variance);
void Av1WienerRowAvx2(int16_t* out, const uint16_t* in, int32_t w, const int16_t* f, int32_t bitDepth);
void Av1WienerColumnAvx2(uint16_t* out, const int16_t* in, ptrdiff_t inStride, int32_t w, const int16_t* f,
                         int32_t bitDepth);
void Av1SgrBoxRowAvx2(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t r,
                      uint32_t s, int32_t oneOverN, int32_t bitDepth, int32_t* scratch);
void Av1SgrWeightRowAvx2(int32_t* out, const int32_t* a0, const int32_t* a1, const int32_t* a2, ptrdiff_t bOffset,
                         const uint16_t* src, int32_t w, int32_t kind);
void Av1SgrProjectRowAvx2(uint16_t* out, const uint16_t* src, const int32_t* f0, const int32_t* f1, int32_t w,
                          int32_t own, int32_t k0, int32_t k1, int32_t bitDepth);
void Av1IntraDcSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                     int32_t log2H, int32_t edges, int32_t bitDepth);
void Av1IntraVerticalSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t w, int32_t h);
void Av1IntraHorizontalSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t w, int32_t h);
void Av1IntraSmoothSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                         int32_t log2H, int32_t mode);
void Av1IntraPaethSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                        int32_t h);
void Av1IntraZone1Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t dx, int32_t up, int32_t w,
                        int32_t h);
void Av1IntraZone2Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t dx,
                        int32_t dy, int32_t upAbove, int32_t upLeft, int32_t w, int32_t h, uint16_t* tmp);
void Av1IntraZone3Sse41(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t dy, int32_t up, int32_t w,
                        int32_t h, uint16_t* tmp);
void Av1IntraRecursiveSse41(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                            int32_t h, int32_t filterMode, int32_t bitDepth);
void Av1FilterEdgeSse41(uint16_t* edge, int32_t size, int32_t strength);
void Av1InverseTransformAdd10Avx2(int32_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                  uint16_t* dst, ptrdiff_t stride, int32_t* tmp);
void Av1InverseTransformAdd8Avx2(int16_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                 uint16_t* dst, ptrdiff_t stride);
void Av1CflPredictAvx2(uint16_t* out, ptrdiff_t stride, const uint16_t* luma, ptrdiff_t lumaStride, int32_t log2W,
                       int32_t log2H, int32_t wIn, int32_t hIn, int32_t subX, int32_t subY, int32_t alpha,
                       int32_t bitDepth, int32_t* scratch);
