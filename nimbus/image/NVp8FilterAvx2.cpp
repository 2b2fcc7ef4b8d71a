// The whole-edge loop filters with AVX2: the arithmetic of the SSE2 forms (16-bit lanes, every clamp and
// arithmetic shift of the scalar filter repeated exactly) over sixteen positions at once, so a luma edge,
// or the same edge of both chroma planes, is one pass. Edges across columns are transposed eight rows at a
// time with SSE2 and joined.
#include "NClasses/NCpuFeatures.h"
#include "NVp8.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

// p3, p2, p1, p0, q0, q1, q2, q3 at sixteen positions.
struct Lanes {
  __m256i v[8];
};

NIMBUS_AVX2_TARGET void Transpose8(__m128i* r) {
  __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

// Eight rows of eight bytes from p - 4, `along` apart, as eight vectors of the eight positions.
NIMBUS_AVX2_TARGET void LoadColumns(const u8* p, i32 along, __m128i* r) {
  __m128i zero = _mm_setzero_si128();
  for (i32 k = 0; k < 8; ++k)
    r[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 4 + k * along)), zero);
  Transpose8(r);
}

NIMBUS_AVX2_TARGET void StoreColumns(u8* p, i32 along, __m128i* r) {
  Transpose8(r);
  for (i32 k = 0; k < 8; ++k)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p - 4 + k * along), _mm_packus_epi16(r[k], r[k]));
}

// Positions 0-7 start at a, 8-15 at b (the next eight of a luma edge, or the other chroma plane).
NIMBUS_AVX2_TARGET void Load(const u8* a, const u8* b, i32 step, i32 along, Lanes* e) {
  if (along == 1) {
    for (i32 k = 0; k < 8; ++k) {
      __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + (k - 4) * step));
      __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (k - 4) * step));
      e->v[k] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
    }
    return;
  }
  __m128i lo[8], hi[8];
  LoadColumns(a, along, lo);
  LoadColumns(b, along, hi);
  for (i32 k = 0; k < 8; ++k) e->v[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo[k]), hi[k], 1);
}

NIMBUS_AVX2_TARGET void Store(u8* a, u8* b, i32 step, i32 along, const Lanes* e) {
  if (along == 1) {
    for (i32 k = 1; k < 7; ++k) {  // p3 and q3 never change
      __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(e->v[k], e->v[k]), 0xD8);
      __m128i both = _mm256_castsi256_si128(bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(a + (k - 4) * step), both);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b + (k - 4) * step), _mm_unpackhi_epi64(both, both));
    }
    return;
  }
  __m128i lo[8], hi[8];
  for (i32 k = 0; k < 8; ++k) {
    lo[k] = _mm256_castsi256_si128(e->v[k]);
    hi[k] = _mm256_extracti128_si256(e->v[k], 1);
  }
  StoreColumns(a, along, lo);
  StoreColumns(b, along, hi);
}

NIMBUS_AVX2_TARGET inline __m256i Set(i32 v) { return _mm256_set1_epi16(static_cast<i16>(v)); }
NIMBUS_AVX2_TARGET inline __m256i AbsDiff(__m256i a, __m256i b) { return _mm256_abs_epi16(_mm256_sub_epi16(a, b)); }
NIMBUS_AVX2_TARGET inline __m256i ClampS8(__m256i v) { return _mm256_max_epi16(_mm256_min_epi16(v, Set(127)), Set(-128)); }
NIMBUS_AVX2_TARGET inline __m256i ClampU8(__m256i v) {
  return _mm256_max_epi16(_mm256_min_epi16(v, Set(255)), _mm256_setzero_si256());
}
NIMBUS_AVX2_TARGET inline __m256i Select(__m256i mask, __m256i yes, __m256i no) { return _mm256_blendv_epi8(no, yes, mask); }
// All-ones where v <= limit.
NIMBUS_AVX2_TARGET inline __m256i AtMost(__m256i v, __m256i limit) {
  return _mm256_xor_si256(_mm256_cmpgt_epi16(v, limit), _mm256_set1_epi16(-1));
}

NIMBUS_AVX2_TARGET __m256i EdgeMask(const Lanes& e, i32 limit) {
  __m256i d = _mm256_add_epi16(_mm256_slli_epi16(AbsDiff(e.v[3], e.v[4]), 1), _mm256_srai_epi16(AbsDiff(e.v[2], e.v[5]), 1));
  return AtMost(d, Set(limit));
}

// 3 * (q0 - p0) plus, where `outer` is set, the clamped p1 - q1; clamped.
NIMBUS_AVX2_TARGET __m256i BaseStep(const Lanes& e, __m256i outer) {
  __m256i d = _mm256_sub_epi16(e.v[4], e.v[3]);
  __m256i taps = _mm256_and_si256(outer, ClampS8(_mm256_sub_epi16(e.v[2], e.v[5])));
  return ClampS8(_mm256_add_epi16(taps, _mm256_add_epi16(d, _mm256_add_epi16(d, d))));
}

// Moves p0 and q0 together where `mask` is set; returns the step applied to q0.
NIMBUS_AVX2_TARGET __m256i Adjust(Lanes* e, __m256i mask, __m256i outer) {
  __m256i a = BaseStep(*e, outer);
  __m256i f = _mm256_srai_epi16(ClampS8(_mm256_add_epi16(a, Set(4))), 3);
  __m256i g = _mm256_srai_epi16(ClampS8(_mm256_add_epi16(a, Set(3))), 3);
  e->v[4] = Select(mask, ClampU8(_mm256_sub_epi16(e->v[4], f)), e->v[4]);
  e->v[3] = Select(mask, ClampU8(_mm256_add_epi16(e->v[3], g)), e->v[3]);
  return f;
}

NIMBUS_AVX2_TARGET __m256i NormalMask(const Lanes& e, i32 limit, i32 interior) {
  __m256i m = _mm256_max_epi16(AbsDiff(e.v[0], e.v[1]), AbsDiff(e.v[1], e.v[2]));
  m = _mm256_max_epi16(m, AbsDiff(e.v[2], e.v[3]));
  m = _mm256_max_epi16(m, AbsDiff(e.v[7], e.v[6]));
  m = _mm256_max_epi16(m, AbsDiff(e.v[6], e.v[5]));
  m = _mm256_max_epi16(m, AbsDiff(e.v[5], e.v[4]));
  return _mm256_and_si256(EdgeMask(e, limit), AtMost(m, Set(interior)));
}

NIMBUS_AVX2_TARGET __m256i HighVariance(const Lanes& e, i32 hev) {
  __m256i m = _mm256_max_epi16(AbsDiff(e.v[2], e.v[3]), AbsDiff(e.v[5], e.v[4]));
  return _mm256_cmpgt_epi16(m, Set(hev));
}

// (k * w + 63) >> 7, clamped.
NIMBUS_AVX2_TARGET inline __m256i Tap(__m256i w, i16 k) {
  return ClampS8(_mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(w, Set(k)), Set(63)), 7));
}

NIMBUS_AVX2_TARGET void MbEdge(Lanes* e, __m256i mask, __m256i hev) {
  __m256i smooth = _mm256_andnot_si256(hev, mask);
  __m256i w = BaseStep(*e, _mm256_set1_epi16(-1));
  __m256i a27 = Tap(w, 27), a18 = Tap(w, 18), a9 = Tap(w, 9);
  __m256i s3 = ClampU8(_mm256_add_epi16(e->v[3], a27)), s4 = ClampU8(_mm256_sub_epi16(e->v[4], a27));
  __m256i s2 = ClampU8(_mm256_add_epi16(e->v[2], a18)), s5 = ClampU8(_mm256_sub_epi16(e->v[5], a18));
  __m256i s1 = ClampU8(_mm256_add_epi16(e->v[1], a9)), s6 = ClampU8(_mm256_sub_epi16(e->v[6], a9));
  Adjust(e, _mm256_and_si256(hev, mask), _mm256_set1_epi16(-1));
  e->v[1] = Select(smooth, s1, e->v[1]);
  e->v[2] = Select(smooth, s2, e->v[2]);
  e->v[3] = Select(smooth, s3, e->v[3]);
  e->v[4] = Select(smooth, s4, e->v[4]);
  e->v[5] = Select(smooth, s5, e->v[5]);
  e->v[6] = Select(smooth, s6, e->v[6]);
}

NIMBUS_AVX2_TARGET void SubblockEdge(Lanes* e, __m256i mask, __m256i hev) {
  __m256i p1 = e->v[2], q1 = e->v[5];
  __m256i f = Adjust(e, mask, hev);
  __m256i a = _mm256_srai_epi16(_mm256_add_epi16(f, Set(1)), 1);
  __m256i smooth = _mm256_andnot_si256(hev, mask);
  e->v[2] = Select(smooth, ClampU8(_mm256_add_epi16(p1, a)), p1);
  e->v[5] = Select(smooth, ClampU8(_mm256_sub_epi16(q1, a)), q1);
}

NIMBUS_AVX2_TARGET void Normal16(u8* a, u8* b, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  Lanes e;
  Load(a, b, step, along, &e);
  __m256i mask = NormalMask(e, limit, interior);
  if (_mm256_testz_si256(mask, mask)) return;
  __m256i high = HighVariance(e, hev);
  if (mbEdge) MbEdge(&e, mask, high);
  else SubblockEdge(&e, mask, high);
  Store(a, b, step, along, &e);
}

NIMBUS_AVX2_TARGET void Simple16(u8* p, i32 step, i32 along, i32 limit) {
  Lanes e;
  Load(p, p + 8 * along, step, along, &e);
  __m256i mask = EdgeMask(e, limit);
  if (_mm256_testz_si256(mask, mask)) return;
  Adjust(&e, mask, _mm256_set1_epi16(-1));
  Store(p, p + 8 * along, step, along, &e);
}

// Sixteen positions take one pass; shorter (chroma) edges go to the SSE2 forms.
void NormalEdge(u8* p, i32 step, i32 along, i32 count, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  if (count == 16) return Normal16(p, p + 8 * along, step, along, mbEdge, limit, interior, hev);
  Vp8EdgeFiltersSse2()->normal(p, step, along, count, mbEdge, limit, interior, hev);
}

void SimpleEdge(u8* p, i32 step, i32 along, i32 count, i32 limit) {
  if (count == 16) return Simple16(p, step, along, limit);
  Vp8EdgeFiltersSse2()->simple(p, step, along, count, limit);
}

void NormalChroma(u8* u, u8* v, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  Normal16(u, v, step, along, mbEdge, limit, interior, hev);
}

const Vp8EdgeFilters kAvx2 = {SimpleEdge, NormalEdge, NormalChroma};

}  // namespace

const Vp8EdgeFilters* Vp8EdgeFiltersAvx2() { return HasCpuFeature(kCpuAvx2) && Vp8EdgeFiltersSse2() ? &kAvx2 : nullptr; }

#else

const Vp8EdgeFilters* Vp8EdgeFiltersAvx2() { return nullptr; }

#endif
