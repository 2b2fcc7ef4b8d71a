// The VP8 inverse DCT and residue add with SSE4.1: the four columns, then the four rows, in 32-bit lanes
// with the scalar form's products; the first pass wraps its results to 16 bits as the scalar form stores
// them, and the second pass's results always fit 16 bits, so packing is exact. A lone DC value is one
// saturating add.
#include "NClasses/NCpuFeatures.h"
#include "NVp8.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <smmintrin.h>

#define NIMBUS_SSE41_TARGET __attribute__((target("sse4.1")))

namespace {

NIMBUS_SSE41_TARGET inline __m128i MulSin(__m128i v) { return _mm_srai_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(35468)), 16); }
NIMBUS_SSE41_TARGET inline __m128i MulCos(__m128i v) {
  return _mm_add_epi32(v, _mm_srai_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(20091)), 16));
}
NIMBUS_SSE41_TARGET inline __m128i Wrap16(__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); }

// One pass over four vectors of four lanes: x0..x3 are the transform's inputs 0..3 for each lane.
NIMBUS_SSE41_TARGET inline void Pass(__m128i* x, __m128i* o) {
  __m128i a = _mm_add_epi32(x[0], x[2]), b = _mm_sub_epi32(x[0], x[2]);
  __m128i c = _mm_sub_epi32(MulSin(x[1]), MulCos(x[3]));
  __m128i d = _mm_add_epi32(MulCos(x[1]), MulSin(x[3]));
  o[0] = _mm_add_epi32(a, d);
  o[1] = _mm_add_epi32(b, c);
  o[2] = _mm_sub_epi32(b, c);
  o[3] = _mm_sub_epi32(a, d);
}

NIMBUS_SSE41_TARGET inline void Transpose(__m128i* r) {
  __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpacklo_epi32(r[2], r[3]);
  __m128i t2 = _mm_unpackhi_epi32(r[0], r[1]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t1);
  r[1] = _mm_unpackhi_epi64(t0, t1);
  r[2] = _mm_unpacklo_epi64(t2, t3);
  r[3] = _mm_unpackhi_epi64(t2, t3);
}

NIMBUS_SSE41_TARGET inline __m128i LoadRows(const u8* dst, i32 stride, i32 row) {
  i32 a, b;
  __builtin_memcpy(&a, dst + row * stride, 4);
  __builtin_memcpy(&b, dst + (row + 1) * stride, 4);
  return _mm_cvtepu8_epi16(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)));
}

NIMBUS_SSE41_TARGET inline void StoreRows(u8* dst, i32 stride, i32 row, __m128i v) {
  __m128i bytes = _mm_packus_epi16(v, v);
  i32 a = _mm_cvtsi128_si32(bytes), b = _mm_extract_epi32(bytes, 1);
  __builtin_memcpy(dst + row * stride, &a, 4);
  __builtin_memcpy(dst + (row + 1) * stride, &b, 4);
}

NIMBUS_SSE41_TARGET void AddResidue(u8* dst, i32 stride, const i16* coeffs) {
  __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs));
  __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coeffs + 8));
  __m128i rows[2];
  if (_mm_testz_si128(_mm_or_si128(_mm_srli_si128(lo, 2), hi), _mm_set1_epi32(-1))) {
    __m128i dc = _mm_set1_epi16(static_cast<i16>((coeffs[0] + 4) >> 3));
    rows[0] = dc;
    rows[1] = dc;
  } else {
    // Inputs 0..3 of the column pass are the coefficient rows 0..3.
    __m128i x[4] = {_mm_cvtepi16_epi32(lo), _mm_cvtepi16_epi32(_mm_srli_si128(lo, 8)), _mm_cvtepi16_epi32(hi),
                    _mm_cvtepi16_epi32(_mm_srli_si128(hi, 8))};
    __m128i t[4], o[4];
    Pass(x, t);  // t[k]: row k of the intermediate block
    for (__m128i& v : t) v = Wrap16(v);
    Transpose(t);  // t[k]: column k, the row pass's input k for each row
    Pass(t, o);    // o[k]: output column k of each row
    __m128i four = _mm_set1_epi32(4);
    for (__m128i& v : o) v = _mm_srai_epi32(_mm_add_epi32(v, four), 3);
    Transpose(o);  // o[k]: output row k
    rows[0] = _mm_packs_epi32(o[0], o[1]);
    rows[1] = _mm_packs_epi32(o[2], o[3]);
  }
  StoreRows(dst, stride, 0, _mm_add_epi16(LoadRows(dst, stride, 0), rows[0]));
  StoreRows(dst, stride, 2, _mm_add_epi16(LoadRows(dst, stride, 2), rows[1]));
}

}  // namespace

Vp8AddResidueFn Vp8AddResidueSse41() { return HasCpuFeature(kCpuSse41) ? AddResidue : nullptr; }

#else

Vp8AddResidueFn Vp8AddResidueSse41() { return nullptr; }

#endif
