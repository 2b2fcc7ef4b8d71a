// The VP8 colour conversion with AVX2, sixteen pixels at a time. Each 32-bit sum of the scalar form is
// one or two pairwise multiply-adds of 16-bit values: the factors too large for 16 bits are split across
// a pre-scaled sample (76284 y = 19071 x 4y, 104595 v = 20919 x 5v, 132252 u = 22042 x 6u) or across a
// pair of lanes holding the same sample (53281 v = 26640 v + 26641 v), so the sums, shifts and clamps
// give the same bytes. The row's last pixels go through the scalar form.
#include "NClasses/NCpuFeatures.h"
#include "NVp8.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

// (madd(a, ka) [+ madd(b, kb)] + k) >> 16 for the sixteen pixels whose operand pairs are split across
// lo (pixels 0-3 and 8-11) and hi (4-7 and 12-15), as sixteen saturated 16-bit lanes in pixel order.
NIMBUS_AVX2_TARGET inline __m256i Channel(__m256i lo, __m256i hi, __m256i k) {
  return _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(lo, k), 16), _mm256_srai_epi32(_mm256_add_epi32(hi, k), 16));
}

NIMBUS_AVX2_TARGET inline __m256i Pairs(i16 a, i16 b) { return _mm256_set1_epi32(i32(u16(a)) | i32(u32(u16(b)) << 16)); }

NIMBUS_AVX2_TARGET void Convert16(const u8* ys, const u8* us, const u8* vs, u8* o) {
  __m256i y = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ys)));
  __m128i u8x8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(us));
  __m128i v8x8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs));
  __m256i u = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(u8x8, u8x8));
  __m256i v = _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(v8x8, v8x8));
  __m256i y4 = _mm256_slli_epi16(y, 2);
  __m256i v5 = _mm256_add_epi16(_mm256_slli_epi16(v, 2), v);
  __m256i u6 = _mm256_add_epi16(_mm256_slli_epi16(u, 2), _mm256_add_epi16(u, u));
  const __m256i kR = Pairs(19071, 20919), kG = Pairs(19071, -25624), kGv = Pairs(-26640, -26641);
  const __m256i kB = Pairs(19071, 22042);
  __m256i yv5lo = _mm256_unpacklo_epi16(y4, v5), yv5hi = _mm256_unpackhi_epi16(y4, v5);
  __m256i r = Channel(_mm256_madd_epi16(yv5lo, kR), _mm256_madd_epi16(yv5hi, kR), _mm256_set1_epi32(-14575936));
  __m256i yulo = _mm256_unpacklo_epi16(y4, u), yuhi = _mm256_unpackhi_epi16(y4, u);
  __m256i vvlo = _mm256_unpacklo_epi16(v, v), vvhi = _mm256_unpackhi_epi16(v, v);
  __m256i g = Channel(_mm256_add_epi32(_mm256_madd_epi16(yulo, kG), _mm256_madd_epi16(vvlo, kGv)),
                      _mm256_add_epi32(_mm256_madd_epi16(yuhi, kG), _mm256_madd_epi16(vvhi, kGv)), _mm256_set1_epi32(8912064));
  __m256i yu6lo = _mm256_unpacklo_epi16(y4, u6), yu6hi = _mm256_unpackhi_epi16(y4, u6);
  __m256i b = Channel(_mm256_madd_epi16(yu6lo, kB), _mm256_madd_epi16(yu6hi, kB), _mm256_set1_epi32(-18116032));
  // Bytes: each 128-bit lane holds eight pixels (0-7, 8-15); interleave to R, G, B, A per lane.
  __m256i r8 = _mm256_packus_epi16(r, r), g8 = _mm256_packus_epi16(g, g), b8 = _mm256_packus_epi16(b, b);
  __m256i rg = _mm256_unpacklo_epi8(r8, g8), ba = _mm256_unpacklo_epi8(b8, _mm256_set1_epi8(-1));
  __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

void Row(const u8* ys, const u8* us, const u8* vs, u8* o, i32 width) {
  i32 x = 0;
  for (; x + 16 <= width; x += 16, o += 64) Convert16(ys + x, us + x / 2, vs + x / 2, o);
  if (x < width) Vp8YuvRowScalar(ys + x, us + x / 2, vs + x / 2, o, width - x);
}

}  // namespace

Vp8YuvRowFn Vp8YuvRowAvx2() { return HasCpuFeature(kCpuAvx2) ? Row : nullptr; }

#else

Vp8YuvRowFn Vp8YuvRowAvx2() { return nullptr; }

#endif
