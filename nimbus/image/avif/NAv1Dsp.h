#pragma once
// The decoder's kernels that have vector forms, as one table per instruction set, chosen once per
// decode from the processor feature word (so SetCpuFeatureMask forces the portable paths in tests). The
// portable code is the reference: every vector kernel gives exactly its results, on any input.
#include <stddef.h>
#include <stdint.h>

struct NAv1EdgeFilter;

// Coefficients of the vector transforms: column-major 16-bit values, column j at coef + 32 * j.
constexpr int32_t kAv1CoefColumnStride = 32;

struct NAv1Dsp {
  // 8-bit samples, lossy blocks: adds the 2-D inverse transform of txType and txSz to the w x h samples
  // at dst (rows stride samples apart), clipped to 0..255, then clears the coefficients. Only the first
  // rows x cols corner of coef may be non-zero (rows, cols <= 32); every other entry of the first 32
  // rows of each column must be 0. Null when the set has no such kernel.
  void (*inverseTransformAdd8)(int16_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                               uint16_t* dst, ptrdiff_t stride);
  // The deblocking filter of 16 lines across one edge (Av1DeblockLinesPortable in NAv1Deblock.h).
  void (*deblockLines)(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f, int32_t chroma,
                       int32_t bitDepth);
};

// The fastest table this processor runs.
const NAv1Dsp* Av1DspSelect();
const NAv1Dsp* Av1DspPortable();
const NAv1Dsp* Av1DspAvx2();  // AVX2 only

void Av1DeblockLinesAvx2(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f, int32_t chroma,
                         int32_t bitDepth);
void Av1InverseTransformAdd8Avx2(int16_t* coef, int32_t rows, int32_t cols, int32_t txSz, int32_t txType,
                                 uint16_t* dst, ptrdiff_t stride);
