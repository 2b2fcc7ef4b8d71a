// YCbCr and grey rows to RGBA sixteen pixels at a time. Built for every target, called only when the
// processor has AVX2. The chroma terms are the table formulas computed in 32-bit lanes (every product
// fits), and luma plus term is clamped exactly as the range-limit table clamps, so the bytes are the
// portable rows' bytes.
#include <immintrin.h>

#include "NJpegColor.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

struct ChromaTerms {
  __m256i r, g, b;  // 16 lanes of i16
};

// Terms of eight chroma pairs, as four i32 halves packed to eight i16 (lanes 0..7 of a 128-bit value).
NIMBUS_AVX2_TARGET inline void Terms8(const u8* cb, const u8* cr, __m128i* r, __m128i* g, __m128i* b) {
  const __m256i bias = _mm256_set1_epi32(128), half = _mm256_set1_epi32(32768);
  __m256i vb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb))), bias);
  __m256i vr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr))), bias);
  __m256i tr = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vr, _mm256_set1_epi32(91881)), half), 16);
  __m256i tb = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(vb, _mm256_set1_epi32(116130)), half), 16);
  __m256i tg = _mm256_sub_epi32(half, _mm256_mullo_epi32(vb, _mm256_set1_epi32(22554)));
  tg = _mm256_srai_epi32(_mm256_sub_epi32(tg, _mm256_mullo_epi32(vr, _mm256_set1_epi32(46802))), 16);
  *r = _mm_packs_epi32(_mm256_castsi256_si128(tr), _mm256_extracti128_si256(tr, 1));
  *g = _mm_packs_epi32(_mm256_castsi256_si128(tg), _mm256_extracti128_si256(tg, 1));
  *b = _mm_packs_epi32(_mm256_castsi256_si128(tb), _mm256_extracti128_si256(tb, 1));
}

// Terms for sixteen pixels: sixteen chroma pairs, or eight each used twice.
template <int kShift>
NIMBUS_AVX2_TARGET inline ChromaTerms Terms16(const u8* cb, const u8* cr) {
  __m128i r0, g0, b0;
  Terms8(cb, cr, &r0, &g0, &b0);
  if (kShift == 1)
    return {_mm256_set_m128i(_mm_unpackhi_epi16(r0, r0), _mm_unpacklo_epi16(r0, r0)),
            _mm256_set_m128i(_mm_unpackhi_epi16(g0, g0), _mm_unpacklo_epi16(g0, g0)),
            _mm256_set_m128i(_mm_unpackhi_epi16(b0, b0), _mm_unpacklo_epi16(b0, b0))};
  __m128i r1, g1, b1;
  Terms8(cb + 8, cr + 8, &r1, &g1, &b1);
  return {_mm256_set_m128i(r1, r0), _mm256_set_m128i(g1, g0), _mm256_set_m128i(b1, b0)};
}

NIMBUS_AVX2_TARGET inline __m256i Clamp255(__m256i v) {
  return _mm256_max_epi16(_mm256_min_epi16(v, _mm256_set1_epi16(255)), _mm256_setzero_si256());
}

// Sixteen pixels from 16 lanes of R, G, B (0..255 in i16) to 64 bytes of RGBA.
NIMBUS_AVX2_TARGET inline void Store16(__m256i r, __m256i g, __m256i b, u8* o) {
  __m256i rg = _mm256_or_si256(r, _mm256_slli_epi16(g, 8));
  __m256i ba = _mm256_or_si256(b, _mm256_set1_epi16(static_cast<i16>(0xFF00)));
  __m256i lo = _mm256_unpacklo_epi16(rg, ba), hi = _mm256_unpackhi_epi16(rg, ba);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), _mm256_permute2x128_si256(lo, hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), _mm256_permute2x128_si256(lo, hi, 0x31));
}

template <int kShift>
NIMBUS_AVX2_TARGET void YccRowAvx2(const JpegColorTables* t, const u8* clamp, const u8* y, const u8* cb, const u8* cr,
                                   u8* o, u32 width) {
  u32 x = 0;
  for (; x + 16 <= width; x += 16) {
    ChromaTerms c = Terms16<kShift>(cb + (x >> kShift), cr + (x >> kShift));
    __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y + x)));
    Store16(Clamp255(_mm256_add_epi16(l, c.r)), Clamp255(_mm256_add_epi16(l, c.g)),
            Clamp255(_mm256_add_epi16(l, c.b)), o + 4 * u64(x));
  }
  if (x < width) JpegYccRowPortable(kShift, t, clamp, y + x, cb + (x >> kShift), cr + (x >> kShift), o + 4 * u64(x), width - x);
}

NIMBUS_AVX2_TARGET void GreyRowAvx2(const u8* s, u8* o, u32 width) {
  u32 x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i l = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
    Store16(l, l, l, o + 4 * u64(x));
  }
  if (x < width) JpegGreyRowPortable(s + x, o + 4 * u64(x), width - x);
}

}  // namespace

const JpegRowKernels* JpegRowKernelsAvx2() {
  static const JpegRowKernels kKernels = {{YccRowAvx2<0>, YccRowAvx2<1>, nullptr}, GreyRowAvx2};
  return &kKernels;
}
