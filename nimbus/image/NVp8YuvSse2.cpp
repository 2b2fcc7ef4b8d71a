// The VP8 colour conversion with SSE2, sixteen pixels at a time. The 32-bit products of the scalar
// form are rebuilt exactly from 16 x 16-bit halves (factors above 65535 split off as shifts), so the
// sums, shifts and clamps give the same bytes. The row's last pixels go through the scalar form.
#include "NVp8.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Eight 32-bit values in two registers.
struct Wide {
  __m128i lo, hi;
};

// a * k for eight unsigned 16-bit lanes, k < 65536.
inline Wide Mul(__m128i a, u16 k) {
  __m128i kk = _mm_set1_epi16(static_cast<i16>(k));
  __m128i l = _mm_mullo_epi16(a, kk), h = _mm_mulhi_epu16(a, kk);
  return {_mm_unpacklo_epi16(l, h), _mm_unpackhi_epi16(l, h)};
}
// a << 16.
inline Wide Shift16(__m128i a) {
  __m128i zero = _mm_setzero_si128();
  return {_mm_unpacklo_epi16(zero, a), _mm_unpackhi_epi16(zero, a)};
}
inline Wide Add(Wide a, Wide b) { return {_mm_add_epi32(a.lo, b.lo), _mm_add_epi32(a.hi, b.hi)}; }
inline Wide Sub(Wide a, Wide b) { return {_mm_sub_epi32(a.lo, b.lo), _mm_sub_epi32(a.hi, b.hi)}; }
inline Wide AddK(Wide a, i32 k) {
  __m128i kk = _mm_set1_epi32(k);
  return {_mm_add_epi32(a.lo, kk), _mm_add_epi32(a.hi, kk)};
}
// (a >> 16) clamped to 0..255, as eight 16-bit lanes.
inline __m128i Channel(Wide a) {
  return _mm_packs_epi32(_mm_srai_epi32(a.lo, 16), _mm_srai_epi32(a.hi, 16));
}

// Eight pixels: y, u, v as 16-bit lanes (u and v already doubled up). Returns R, G, B in 16-bit lanes.
void Convert8(__m128i y, __m128i u, __m128i v, __m128i* r, __m128i* g, __m128i* b) {
  Wide c = Add(Mul(y, 10748), Shift16(y));                                      // 76284 y
  *r = Channel(AddK(Add(c, Add(Mul(v, 39059), Shift16(v))), -14575936));        // 104595 v
  *g = Channel(AddK(Sub(Sub(c, Mul(v, 53281)), Mul(u, 25624)), 8912064));
  Wide u2 = Shift16(_mm_add_epi16(u, u));                                       // 131072 u
  *b = Channel(AddK(Add(c, Add(Mul(u, 1180), u2)), -18116032));                 // 132252 u
}

void Store8(__m128i r, __m128i g, __m128i b, u8* o) {
  __m128i r8 = _mm_packus_epi16(r, r), g8 = _mm_packus_epi16(g, g), b8 = _mm_packus_epi16(b, b);
  __m128i rg = _mm_unpacklo_epi8(r8, g8), ba = _mm_unpacklo_epi8(b8, _mm_set1_epi8(-1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(rg, ba));
}

void Row(const u8* ys, const u8* us, const u8* vs, u8* o, i32 width) {
  __m128i zero = _mm_setzero_si128();
  i32 x = 0;
  for (; x + 16 <= width; x += 16, o += 64) {
    __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ys + x));
    __m128i u = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(us + x / 2));
    __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(vs + x / 2));
    u = _mm_unpacklo_epi8(u, u);
    v = _mm_unpacklo_epi8(v, v);
    __m128i r, g, b;
    Convert8(_mm_unpacklo_epi8(y, zero), _mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero), &r, &g, &b);
    Store8(r, g, b, o);
    Convert8(_mm_unpackhi_epi8(y, zero), _mm_unpackhi_epi8(u, zero), _mm_unpackhi_epi8(v, zero), &r, &g, &b);
    Store8(r, g, b, o + 32);
  }
  if (x < width) Vp8YuvRowScalar(ys + x, us + x / 2, vs + x / 2, o, width - x);
}

}  // namespace

Vp8YuvRowFn Vp8YuvRowSse2() { return Row; }

#else

Vp8YuvRowFn Vp8YuvRowSse2() { return nullptr; }

#endif
