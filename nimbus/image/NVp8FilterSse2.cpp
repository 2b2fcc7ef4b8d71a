// The whole-edge loop filters with SSE2: eight positions at a time in 16-bit lanes, so every step of
// the scalar arithmetic (clamps, arithmetic shifts) is repeated exactly. Edges across rows load the
// eight rows p3..q3 directly; edges across columns load eight 8-byte rows and transpose them.
#include "NVp8.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

// Lanes 0..7 of each vector: p3, p2, p1, p0, q0, q1, q2, q3 at eight positions.
struct EdgeLanes {
  // v[k] gathers one tap from eight positions, so v[3] is p0 and v[4] is q0, and one vector
  // operation handles that tap at eight places along the edge.
  __m128i v[8];
};

// Three rounds of interleaving at 16, 32 and 64 bits swap rows and columns in place. A transpose
// undoes itself, so Load and Store share it.
void Transpose8(__m128i* r) {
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

// With along == 1 the positions are neighbours in a row and the taps lie step bytes apart.
// Otherwise the taps must be adjacent bytes, since that path ignores step and reads eight bytes
// from p - 4, and along is the row distance. Both paths put q0, the pixel at p, in v[4].
void Load(const u8* p, i32 step, i32 along, EdgeLanes* e) {
  __m128i zero = _mm_setzero_si128();
  if (along == 1) {
    for (i32 k = 0; k < 8; ++k)
      e->v[k] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + (k - 4) * step)), zero);
    return;
  }
  for (i32 r = 0; r < 8; ++r)
    e->v[r] = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p - 4 + r * along)), zero);
  Transpose8(e->v);
}

// Writes back the full eight taps, p3 and q3 included though no filter changes them. On the column
// path e is transposed in place, so it no longer holds taps by index afterwards.
void Store(u8* p, i32 step, i32 along, EdgeLanes* e) {
  __m128i zero = _mm_setzero_si128();
  if (along == 1) {
    for (i32 k = 0; k < 8; ++k)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(p + (k - 4) * step), _mm_packus_epi16(e->v[k], zero));
    return;
  }
  Transpose8(e->v);
  for (i32 r = 0; r < 8; ++r)
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p - 4 + r * along), _mm_packus_epi16(e->v[r], zero));
}

// One of the two differences is never negative, so the larger is the absolute value; pixels of
// 0..255 cannot overflow the lanes.
inline __m128i AbsDiff(__m128i a, __m128i b) { return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a)); }
inline __m128i ClampS8(__m128i v) { return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(-128)); }
inline __m128i ClampU8(__m128i v) { return _mm_max_epi16(_mm_min_epi16(v, _mm_set1_epi16(255)), _mm_setzero_si128()); }
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// All-ones where v <= limit.
inline __m128i AtMost(__m128i v, __m128i limit) { return _mm_xor_si128(_mm_cmpgt_epi16(v, limit), _mm_set1_epi16(-1)); }

__m128i EdgeMask(const EdgeLanes& e, i32 limit) {
  // The sum peaks at 2 * 255 + 127 = 637, well inside 16 bits. With p1..q1 = 98, 100, 110, 113 it
  // is 20 + 7 = 27, which passes a limit of 27 and fails 26.
  __m128i d = _mm_add_epi16(_mm_slli_epi16(AbsDiff(e.v[3], e.v[4]), 1), _mm_srai_epi16(AbsDiff(e.v[2], e.v[5]), 1));
  return AtMost(d, _mm_set1_epi16(static_cast<i16>(limit)));
}

// 3 * (q0 - p0) plus, where `outer` is set, the clamped p1 - q1; clamped. Shared by the filters.
__m128i BaseStep(const EdgeLanes& e, __m128i outer) {
  // The unclamped total stays within -893..892, so the 16-bit additions are exact before the final
  // clamp.
  __m128i d = _mm_sub_epi16(e.v[4], e.v[3]);
  __m128i taps = _mm_and_si128(outer, ClampS8(_mm_sub_epi16(e.v[2], e.v[5])));
  return ClampS8(_mm_add_epi16(taps, _mm_add_epi16(d, _mm_add_epi16(d, d))));
}

// Moves p0 and q0 together where `mask` is set; returns the step applied to q0.
__m128i Adjust(EdgeLanes* e, __m128i mask, __m128i outer) {
  // The roundings differ so that a tie moves q0 one further than p0: a = 4 gives f = 1 and g = 0.
  // The returned f is not masked, so a caller must mask whatever it derives from it.
  __m128i a = BaseStep(*e, outer);
  __m128i f = _mm_srai_epi16(ClampS8(_mm_add_epi16(a, _mm_set1_epi16(4))), 3);
  __m128i g = _mm_srai_epi16(ClampS8(_mm_add_epi16(a, _mm_set1_epi16(3))), 3);
  e->v[4] = Select(mask, ClampU8(_mm_sub_epi16(e->v[4], f)), e->v[4]);
  e->v[3] = Select(mask, ClampU8(_mm_add_epi16(e->v[3], g)), e->v[3]);
  return f;
}

void Simple8(u8* p, i32 step, i32 along, i32 limit) {
  EdgeLanes e;
  Load(p, step, along, &e);
  __m128i mask = EdgeMask(e, limit);
  if (_mm_movemask_epi8(mask) == 0) return;
  Adjust(&e, mask, _mm_set1_epi16(-1));
  Store(p, step, along, &e);
}

__m128i NormalMask(const EdgeLanes& e, i32 limit, i32 interior) {
  __m128i il = _mm_set1_epi16(static_cast<i16>(interior));
  // The largest of the six neighbour differences is within the limit exactly when all six are, so
  // one comparison replaces six.
  __m128i m = _mm_max_epi16(AbsDiff(e.v[0], e.v[1]), AbsDiff(e.v[1], e.v[2]));
  m = _mm_max_epi16(m, AbsDiff(e.v[2], e.v[3]));
  m = _mm_max_epi16(m, AbsDiff(e.v[7], e.v[6]));
  m = _mm_max_epi16(m, AbsDiff(e.v[6], e.v[5]));
  m = _mm_max_epi16(m, AbsDiff(e.v[5], e.v[4]));
  return _mm_and_si128(EdgeMask(e, limit), AtMost(m, il));
}

__m128i HighVariance(const EdgeLanes& e, i32 hev) {
  __m128i m = _mm_max_epi16(AbsDiff(e.v[2], e.v[3]), AbsDiff(e.v[5], e.v[4]));
  // Strictly greater: a difference equal to the threshold counts as low variance.
  return _mm_cmpgt_epi16(m, _mm_set1_epi16(static_cast<i16>(hev)));
}

// (k * w + 63) >> 7, clamped.
inline __m128i Tap(__m128i w, i16 k) {
  // w is already clamped to -128..127, so the product is at most 27 * 128 = 3456 in size and its
  // low 16 bits are exact. For w = 40 the weights 27, 18 and 9 give 8, 6 and 3.
  return ClampS8(_mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(w, _mm_set1_epi16(k)), _mm_set1_epi16(63)), 7));
}

void MbEdge(EdgeLanes* e, __m128i mask, __m128i hev) {
  __m128i smooth = _mm_andnot_si128(hev, mask);
  __m128i w = BaseStep(*e, _mm_set1_epi16(-1));
  __m128i a27 = Tap(w, 27), a18 = Tap(w, 18), a9 = Tap(w, 9);
  // The smoothed pixels go to a copy, computed from the unfiltered taps before Adjust overwrites
  // p0 and q0 in e.
  EdgeLanes s = *e;
  s.v[3] = ClampU8(_mm_add_epi16(e->v[3], a27));
  s.v[4] = ClampU8(_mm_sub_epi16(e->v[4], a27));
  s.v[2] = ClampU8(_mm_add_epi16(e->v[2], a18));
  s.v[5] = ClampU8(_mm_sub_epi16(e->v[5], a18));
  s.v[1] = ClampU8(_mm_add_epi16(e->v[1], a9));
  s.v[6] = ClampU8(_mm_sub_epi16(e->v[6], a9));
  Adjust(e, _mm_and_si128(hev, mask), _mm_set1_epi16(-1));
  // smooth and the mask given to Adjust never overlap, so a position gets one filter or, where
  // mask is clear, neither.
  for (i32 k = 1; k < 7; ++k) e->v[k] = Select(smooth, s.v[k], e->v[k]);
}

void SubblockEdge(EdgeLanes* e, __m128i mask, __m128i hev) {
  __m128i p1 = e->v[2], q1 = e->v[5];
  // Passing hev as outer brings p1 - q1 into the step just at high-variance positions. Elsewhere
  // p1 and q1 move by half of f rounded up, so f = 3 gives 2 and f = -3 gives -1.
  __m128i f = Adjust(e, mask, hev);
  __m128i a = _mm_srai_epi16(_mm_add_epi16(f, _mm_set1_epi16(1)), 1);
  __m128i smooth = _mm_andnot_si128(hev, mask);
  e->v[2] = Select(smooth, ClampU8(_mm_add_epi16(p1, a)), p1);
  e->v[5] = Select(smooth, ClampU8(_mm_sub_epi16(q1, a)), q1);
}

void Normal8(u8* p, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  EdgeLanes e;
  Load(p, step, along, &e);
  __m128i mask = NormalMask(e, limit, interior);
  // Flat failure at all eight positions skips both the filter and the write.
  if (_mm_movemask_epi8(mask) == 0) return;
  __m128i high = HighVariance(e, hev);
  if (mbEdge) MbEdge(&e, mask, high);
  else SubblockEdge(&e, mask, high);
  Store(p, step, along, &e);
}

void SimpleEdge(u8* p, i32 step, i32 along, i32 count, i32 limit) {
  // Works in whole groups of eight, so count must be a multiple of 8; a count of 12 would filter
  // 16 positions.
  for (i32 i = 0; i < count; i += 8) Simple8(p + i * along, step, along, limit);
}

void NormalEdge(u8* p, i32 step, i32 along, i32 count, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  for (i32 i = 0; i < count; i += 8) Normal8(p + i * along, step, along, mbEdge, limit, interior, hev);
}

void NormalChroma(u8* u, u8* v, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev) {
  // Eight positions per plane, one group each, with the same limits for both.
  Normal8(u, step, along, mbEdge, limit, interior, hev);
  Normal8(v, step, along, mbEdge, limit, interior, hev);
}

const Vp8EdgeFilters kSse2 = {SimpleEdge, NormalEdge, NormalChroma, nullptr};

}  // namespace

// The choice is made at build time by __SSE2__, and the table is a static constant that the caller
// does not own.
const Vp8EdgeFilters* Vp8EdgeFiltersSse2() { return &kSse2; }

#else

const Vp8EdgeFilters* Vp8EdgeFiltersSse2() { return nullptr; }

#endif
