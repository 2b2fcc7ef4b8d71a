// VP8L's ARGB pixels to R, G, B, A bytes with one byte shuffle per four pixels.
#include "NClasses/NCpuFeatures.h"
#include "NVp8l.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <tmmintrin.h>

namespace {

__attribute__((target("ssse3"))) void ArgbToRgba(const u32* px, u64 n, u8* o) {
  // In memory a pixel is B, G, R, A; the output wants R, G, B, A.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
  u64 i = 0;
  for (; i + 4 <= n; i += 4, o += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(px + i)), order));
  Vp8lArgbToRgbaScalar(px + i, n - i, o);
}

}  // namespace

Vp8lArgbToRgbaFn Vp8lArgbToRgbaSsse3() { return HasCpuFeature(kCpuSsse3) ? ArgbToRgba : nullptr; }

#else

Vp8lArgbToRgbaFn Vp8lArgbToRgbaSsse3() { return nullptr; }

#endif
