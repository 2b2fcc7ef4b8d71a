// The CDEF block filter with SSE4.1 (NAv1CdefKernel.h). Built for every target, called only when the
// processor has it (NAv1Dsp).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse4.1"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse4.1")
#endif

#include "image/avif/NAv1CdefKernel.h"

// Taps here may read the outside mark, as at a frame edge. dst must not overlap src: later rows
// take their taps from source rows that have to be still unfiltered.
void Av1CdefBlockSse41(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                      int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  // With both strengths set, true zeroes marked taps before the maximum; a mark left in would lift
  // the upper clamp above every sample.
  av1cdef::Block<__m128i, true>(dst, dstStride, src, srcStride, w, h, priStr, secStr, damping, dir, coeffShift);
}

// The caller must ensure that no tap reads the outside mark, since the maximum takes taps
// unmasked.
void Av1CdefBlockInsideSse41(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                             int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  av1cdef::Block<__m128i, false>(dst, dstStride, src, srcStride, w, h, priStr, secStr, damping, dir, coeffShift);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
