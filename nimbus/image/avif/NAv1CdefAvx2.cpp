// The CDEF block filter with AVX2 (NAv1CdefKernel.h). Built for every target, called only when the
// processor has it (NAv1Dsp).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#define AV1_CDEF_256
#include "image/avif/NAv1CdefKernel.h"

// The form for padded sources, where FilterBlocks may pass taps marked kAv1CdefOutside. The kernel
// header is included inside the avx2 target region, so its templates are built for AVX2 here;
// moving the include above the push would lose that.
void Av1CdefBlockAvx2(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                      int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  av1cdef::Block<__m256i, true>(dst, dstStride, src, srcStride, w, h, priStr, secStr, damping, dir, coeffShift);
}

// The form for blocks read straight from the deblocked plane. BlockSource picks that source only
// when each tap lies inside the mode-info grid, so no marks can occur.
void Av1CdefBlockInsideAvx2(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                            int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  av1cdef::Block<__m256i, false>(dst, dstStride, src, srcStride, w, h, priStr, secStr, damping, dir, coeffShift);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
