#pragma once
// One residual value added to every sample of a block, shared by the AVX2 inverse transforms (included by
// their files, which are built for every target; it has internal linkage).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

namespace {

// Adds value to every sample of the w x h block at dst (w 4, 8 or a multiple of 16), each sum clipped to
// 0 .. peak. Samples and value fit 16-bit lanes and so does their sum (the addition saturates all the
// same).
inline __attribute__((target("avx2"), always_inline)) void Av1AddConstantAvx2(uint16_t* dst, ptrdiff_t stride,
                                                                              int32_t w, int32_t h, int32_t value,
                                                                              int32_t peak) {
  __m256i add = _mm256_set1_epi16(static_cast<int16_t>(value)), top = _mm256_set1_epi16(static_cast<int16_t>(peak));
  __m256i zero = _mm256_setzero_si256();
  for (int32_t i = 0; i < h; i++) {
    uint16_t* p = dst + i * stride;
    if (w >= 16) {
      for (int32_t j = 0; j < w; j += 16) {
        __m256i v = _mm256_adds_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + j)), add);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + j), _mm256_min_epi16(_mm256_max_epi16(v, zero), top));
      }
      continue;
    }
    __m128i samples = w == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))
                             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i v = _mm_adds_epi16(samples, _mm256_castsi256_si128(add));
    v = _mm_min_epi16(_mm_max_epi16(v, _mm256_castsi256_si128(zero)), _mm256_castsi256_si128(top));
    if (w == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
  }
}

}  // namespace
