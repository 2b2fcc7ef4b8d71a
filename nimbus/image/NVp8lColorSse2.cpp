// The VP8L colour transform's undo with SSE2, four pixels at a time. Each (t x c) >> 5 of signed bytes is
// one high multiply of c x 256 by t x 8, which floors like the arithmetic shift; only the low byte of each
// sum is kept, as in the scalar form, so the pixels come out the same.
#include "NVp8l.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

void ColorRun(u32 e, u32* px, i32 n) {
  const i16 greenToRed = static_cast<i8>(e), greenToBlue = static_cast<i8>(e >> 8), redToBlue = static_cast<i8>(e >> 16);
  // 16-bit lanes of a pixel: blue (with green above it), then red (with alpha above it).
  const __m128i byGreen = _mm_set_epi16(greenToRed * 8, greenToBlue * 8, greenToRed * 8, greenToBlue * 8,
                                        greenToRed * 8, greenToBlue * 8, greenToRed * 8, greenToBlue * 8);
  const __m128i byRed = _mm_set1_epi32(u16(redToBlue * 8));
  const __m128i greenMask = _mm_set1_epi32(0x0000FF00), lowBytes = _mm_set1_epi32(0x00FF00FF), blueMask = _mm_set1_epi32(0xFF);
  i32 k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + k));
    __m128i g = _mm_and_si128(p, greenMask);  // green x 256 in the blue lane
    g = _mm_shufflehi_epi16(_mm_shufflelo_epi16(g, 0xA0), 0xA0);  // and in the red lane
    p = _mm_add_epi8(p, _mm_and_si128(_mm_mulhi_epi16(g, byGreen), lowBytes));
    __m128i r = _mm_and_si128(_mm_srli_epi32(p, 8), greenMask);  // the new red x 256 in the blue lane
    p = _mm_add_epi8(p, _mm_and_si128(_mm_mulhi_epi16(r, byRed), blueMask));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(px + k), p);
  }
  if (k < n) Vp8lColorRunScalar(e, px + k, n - k);
}

}  // namespace

Vp8lColorRunFn Vp8lColorRunSse2() { return ColorRun; }

#else

Vp8lColorRunFn Vp8lColorRunSse2() { return nullptr; }

#endif
