// The whole-edge loop filters with AVX2: the arithmetic of the SSE2 forms (16-bit lanes, every clamp and
// arithmetic shift of the scalar filter repeated exactly) over sixteen positions at once, so a luma edge,
// or the same edge of both chroma planes, is one pass. Edges across columns are transposed as bytes.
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

// Positions 0-7 start at a, 8-15 at b (the next eight of a luma edge, or the other chroma plane).
NIMBUS_AVX2_TARGET void Load(const u8* a, const u8* b, i32 step, i32 along, Lanes* e) {
  if (along == 1 && b == a + 8) {  // a luma edge: each row's sixteen positions are one load
    for (i32 k = 0; k < 8; ++k)
      e->v[k] = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + (k - 4) * step)));
    return;
  }
  if (along == 1) {
    for (i32 k = 0; k < 8; ++k) {
      __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + (k - 4) * step));
      __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + (k - 4) * step));
      e->v[k] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi));
    }
    return;
  }
  // Sixteen rows of eight bytes (eight from each start) transposed as bytes: pairs of rows, then fours,
  // eights and sixteens, so each vector ends as one column of the sixteen rows.
  __m128i r[16];
  for (i32 k = 0; k < 8; ++k) {
    r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(a - 4 + k * along));
    r[8 + k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b - 4 + k * along));
  }
  __m128i p[8], q[8], c[8];
  for (i32 k = 0; k < 8; ++k) p[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);  // rows 2k, 2k+1
  for (i32 k = 0; k < 4; ++k) {  // rows 4k..4k+3: columns 0-3, then 4-7
    q[2 * k] = _mm_unpacklo_epi16(p[2 * k], p[2 * k + 1]);
    q[2 * k + 1] = _mm_unpackhi_epi16(p[2 * k], p[2 * k + 1]);
  }
  for (i32 h = 0; h < 2; ++h) {  // rows 8h..8h+7: columns (0, 1), (2, 3), (4, 5), (6, 7)
    c[4 * h + 0] = _mm_unpacklo_epi32(q[4 * h + 0], q[4 * h + 2]);
    c[4 * h + 1] = _mm_unpackhi_epi32(q[4 * h + 0], q[4 * h + 2]);
    c[4 * h + 2] = _mm_unpacklo_epi32(q[4 * h + 1], q[4 * h + 3]);
    c[4 * h + 3] = _mm_unpackhi_epi32(q[4 * h + 1], q[4 * h + 3]);
  }
  for (i32 k = 0; k < 4; ++k) {
    e->v[2 * k] = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(c[k], c[4 + k]));
    e->v[2 * k + 1] = _mm256_cvtepu8_epi16(_mm_unpackhi_epi64(c[k], c[4 + k]));
  }
}

NIMBUS_AVX2_TARGET void Store(u8* a, u8* b, i32 step, i32 along, const Lanes* e) {
  if (along == 1 && b == a + 8) {
    for (i32 k = 1; k < 7; ++k) {
      __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(e->v[k], e->v[k]), 0xD8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(a + (k - 4) * step), _mm256_castsi256_si128(bytes));
    }
    return;
  }
  if (along == 1) {
    for (i32 k = 1; k < 7; ++k) {  // p3 and q3 never change
      __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(e->v[k], e->v[k]), 0xD8);
      __m128i both = _mm256_castsi256_si128(bytes);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(a + (k - 4) * step), both);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(b + (k - 4) * step), _mm_unpackhi_epi64(both, both));
    }
    return;
  }
  // The load's byte transpose backwards: columns as bytes, then pairs, fours and eights of columns.
  __m128i col[8];
  for (i32 k = 0; k < 8; ++k) {
    __m256i bytes = _mm256_packus_epi16(e->v[k], e->v[k]);  // rows 0-7 in the low lane, 8-15 in the high
    col[k] = _mm_unpacklo_epi64(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
  }
  __m128i p[8], q[8];
  for (i32 k = 0; k < 4; ++k) {  // columns 2k, 2k+1: rows 0-7, then 8-15
    p[2 * k] = _mm_unpacklo_epi8(col[2 * k], col[2 * k + 1]);
    p[2 * k + 1] = _mm_unpackhi_epi8(col[2 * k], col[2 * k + 1]);
  }
  for (i32 h = 0; h < 2; ++h) {  // rows 8h..8h+7: columns 0-3 of rows 8h..8h+3, of 8h+4..8h+7, then 4-7
    q[4 * h + 0] = _mm_unpacklo_epi16(p[h], p[2 + h]);
    q[4 * h + 1] = _mm_unpackhi_epi16(p[h], p[2 + h]);
    q[4 * h + 2] = _mm_unpacklo_epi16(p[4 + h], p[6 + h]);
    q[4 * h + 3] = _mm_unpackhi_epi16(p[4 + h], p[6 + h]);
  }
  for (i32 h = 0; h < 2; ++h)
    for (i32 k = 0; k < 2; ++k) {  // rows 8h + 4k .. 8h + 4k + 3
      __m128i r01 = _mm_unpacklo_epi32(q[4 * h + k], q[4 * h + 2 + k]);
      __m128i r23 = _mm_unpackhi_epi32(q[4 * h + k], q[4 * h + 2 + k]);
      u8* base = (h ? b : a) + 4 * k * along - 4;
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base), r01);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + along), _mm_unpackhi_epi64(r01, r01));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + 2 * along), r23);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(base + 3 * along), _mm_unpackhi_epi64(r23, r23));
    }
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

// Sixteen rows of sixteen bytes to sixteen columns, or back: pairs of rows, then fours, eights and
// sixteens, as in Load.
NIMBUS_AVX2_TARGET inline void Transpose16(const __m128i* in, __m128i* out) {
  __m128i a[16], b[16], c[16];
  for (i32 i = 0; i < 8; ++i) {  // rows 2i, 2i+1: columns 0-7, then 8-15
    a[i] = _mm_unpacklo_epi8(in[2 * i], in[2 * i + 1]);
    a[8 + i] = _mm_unpackhi_epi8(in[2 * i], in[2 * i + 1]);
  }
  for (i32 h = 0; h < 2; ++h)
    for (i32 i = 0; i < 4; ++i) {  // rows 4i..4i+3: columns 8h..8h+3, then 8h+4..8h+7
      b[8 * h + 2 * i] = _mm_unpacklo_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
      b[8 * h + 2 * i + 1] = _mm_unpackhi_epi16(a[8 * h + 2 * i], a[8 * h + 2 * i + 1]);
    }
  // c[8k + p]: rows 8k..8k+7 of columns 2p and 2p+1.
  for (i32 k = 0; k < 2; ++k)
    for (i32 h = 0; h < 2; ++h)
      for (i32 q = 0; q < 2; ++q) {
        i32 p = 4 * h + 2 * q;
        c[8 * k + p] = _mm_unpacklo_epi32(b[8 * h + 4 * k + q], b[8 * h + 4 * k + 2 + q]);
        c[8 * k + p + 1] = _mm_unpackhi_epi32(b[8 * h + 4 * k + q], b[8 * h + 4 * k + 2 + q]);
      }
  for (i32 p = 0; p < 8; ++p) {
    out[2 * p] = _mm_unpacklo_epi64(c[p], c[8 + p]);
    out[2 * p + 1] = _mm_unpackhi_epi64(c[p], c[8 + p]);
  }
}

// The inner column edges of a luma block with one transpose each way instead of one per edge (and no
// reload of bytes the edge before has just stored): each edge widens the eight columns around it and
// narrows back the four the sub-block filter changes.
NIMBUS_AVX2_TARGET void LumaInnerColumns(u8* y, i32 stride, i32 limit, i32 interior, i32 hev) {
  __m128i rows[16], cols[16];
  for (i32 r = 0; r < 16; ++r) rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + r * stride));
  Transpose16(rows, cols);
  bool changed = false;
  for (i32 x = 4; x < 16; x += 4) {
    Lanes e;
    for (i32 k = 0; k < 8; ++k) e.v[k] = _mm256_cvtepu8_epi16(cols[x - 4 + k]);
    __m256i mask = NormalMask(e, limit, interior);
    if (_mm256_testz_si256(mask, mask)) continue;
    SubblockEdge(&e, mask, HighVariance(e, hev));
    for (i32 k = 2; k < 6; ++k)
      cols[x - 4 + k] = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(e.v[k], e.v[k]), 0xD8));
    changed = true;
  }
  if (!changed) return;
  Transpose16(cols, rows);
  for (i32 r = 0; r < 16; ++r) _mm_storeu_si128(reinterpret_cast<__m128i*>(y + r * stride), rows[r]);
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

const Vp8EdgeFilters kAvx2 = {SimpleEdge, NormalEdge, NormalChroma, LumaInnerColumns};

}  // namespace

const Vp8EdgeFilters* Vp8EdgeFiltersAvx2() { return HasCpuFeature(kCpuAvx2) && Vp8EdgeFiltersSse2() ? &kAvx2 : nullptr; }

#else

const Vp8EdgeFilters* Vp8EdgeFiltersAvx2() { return nullptr; }

#endif
