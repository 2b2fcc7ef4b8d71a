// Chroma from luma with AVX2: the block's L in 16-bit lanes (at most 8 x 4095 = 32760 at 12 bits), its
// sum and the scaled distances in 32-bit lanes (alpha x L reaches 2^19). Built for every target, called
// only when the processor has it (NAv1Dsp).
#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Residual.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

// L of 8 chroma samples from the luma row at p (the next luma row lumaStride on); reads 8 << kSubX luma
// samples of each row.
template <int32_t kSubX, int32_t kSubY>
inline __m128i LumaRow8(const uint16_t* p, ptrdiff_t lumaStride) {
  if (!kSubX) return _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), 3);
  __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  if (kSubY) a = _mm256_add_epi16(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lumaStride)));
  __m256i pairs = _mm256_madd_epi16(a, _mm256_set1_epi16(1));
  __m128i sums = _mm_packs_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
  return _mm_slli_epi16(sums, kSubY ? 1 : 2);
}

// The block's L into rows of 32 entries, the columns and rows past the inside ones repeating the last.
template <int32_t kSubX, int32_t kSubY>
void BuildL(int16_t* L, const uint16_t* luma, ptrdiff_t lumaStride, int32_t w, int32_t h, int32_t wIn, int32_t hIn) {
  for (int32_t i = 0; i < hIn; i++) {
    const uint16_t* row = luma + static_cast<ptrdiff_t>(i << kSubY) * lumaStride;
    int16_t* out = L + i * 32;
    if (w == 4) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out), LumaRow8<kSubX, kSubY>(row, lumaStride));
    } else {
      for (int32_t j = 0; j < w; j += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), LumaRow8<kSubX, kSubY>(row + (j << kSubX), lumaStride));
      }
    }
    for (int32_t j = wIn; j < w; j++) out[j] = out[wIn - 1];
  }
  for (int32_t i = hIn; i < h; i++) memcpy(L + i * 32, L + (hIn - 1) * 32, sizeof(int16_t) * static_cast<size_t>(w));
}

// out + round(alpha (L - mean) / 64) for 4 samples, clipped to 0 .. peak.
inline __m128i Apply4(__m128i out, __m128i l, __m128i mean, __m128i alpha, __m128i peak) {
  __m128i scaled = _mm_mullo_epi32(alpha, _mm_sub_epi32(l, mean));
  __m128i rounded = _mm_sign_epi32(_mm_srli_epi32(_mm_add_epi32(_mm_abs_epi32(scaled), _mm_set1_epi32(32)), 6), scaled);
  return _mm_min_epi32(_mm_max_epi32(_mm_add_epi32(out, rounded), _mm_setzero_si128()), peak);
}

inline __m256i Apply8(__m256i out, __m256i l, __m256i mean, __m256i alpha, __m256i peak) {
  __m256i scaled = _mm256_mullo_epi32(alpha, _mm256_sub_epi32(l, mean));
  __m256i rounded =
      _mm256_sign_epi32(_mm256_srli_epi32(_mm256_add_epi32(_mm256_abs_epi32(scaled), _mm256_set1_epi32(32)), 6), scaled);
  return _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(out, rounded), _mm256_setzero_si256()), peak);
}

void ApplyL(uint16_t* out, ptrdiff_t stride, const int16_t* L, int32_t w, int32_t h, int32_t log2Size, int32_t alpha,
            int32_t bitDepth) {
  __m128i sum = _mm_setzero_si128();
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j += 8) {
      __m128i l = w == 4 ? _mm_loadl_epi64(reinterpret_cast<const __m128i*>(L + i * 32))
                         : _mm_loadu_si128(reinterpret_cast<const __m128i*>(L + i * 32 + j));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(l, _mm_set1_epi16(1)));
    }
  }
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  int32_t mean = (_mm_cvtsi128_si32(sum) + (1 << (log2Size - 1))) >> log2Size;
  int32_t peak = (1 << bitDepth) - 1;
  if (w == 4) {
    __m128i meanV = _mm_set1_epi32(mean), alphaV = _mm_set1_epi32(alpha), peakV = _mm_set1_epi32(peak);
    for (int32_t i = 0; i < h; i++) {
      uint16_t* o = out + i * stride;
      __m128i l = _mm_cvtepi16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(L + i * 32)));
      __m128i v = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(o)));
      v = Apply4(v, l, meanV, alphaV, peakV);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_packus_epi32(v, v));
    }
    return;
  }
  __m256i meanV = _mm256_set1_epi32(mean), alphaV = _mm256_set1_epi32(alpha), peakV = _mm256_set1_epi32(peak);
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j += 8) {
      uint16_t* o = out + i * stride + j;
      __m256i l = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(L + i * 32 + j)));
      __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o)));
      v = Apply8(v, l, meanV, alphaV, peakV);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                       _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
  }
}

}  // namespace

// Reads up to 8 << subX luma samples from each row's first, and the row below it: within the plane's
// margin whatever the block's place.
void Av1CflPredictAvx2(uint16_t* out, ptrdiff_t stride, const uint16_t* luma, ptrdiff_t lumaStride, int32_t log2W,
                       int32_t log2H, int32_t wIn, int32_t hIn, int32_t subX, int32_t subY, int32_t alpha,
                       int32_t bitDepth, int32_t* scratch) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  int16_t* L = reinterpret_cast<int16_t*>(scratch);
  if (!subX && !subY) {
    BuildL<0, 0>(L, luma, lumaStride, w, h, wIn, hIn);
  } else if (subX && subY) {
    BuildL<1, 1>(L, luma, lumaStride, w, h, wIn, hIn);
  } else if (subX) {
    BuildL<1, 0>(L, luma, lumaStride, w, h, wIn, hIn);
  } else {
    Av1CflPredictPortable(out, stride, luma, lumaStride, log2W, log2H, wIn, hIn, subX, subY, alpha, bitDepth, scratch);
    return;
  }
  ApplyL(out, stride, L, w, h, log2W + log2H, alpha, bitDepth);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
