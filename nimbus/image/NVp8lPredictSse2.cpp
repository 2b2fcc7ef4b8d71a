// VP8L predictors with SSE2. Those that read only the row above take four pixels at a time; the left
// predictor is a running sum of bytes; the gradient (L + T - TL per channel, clamped) and select modes go
// one pixel at a time (each needs the pixel just made on its left), the gradient with T - TL taken for
// four pixels at once and the select with its two sums of channel distances from one psadbw each. They
// give the same pixels as the scalar forms.
#include "NVp8l.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace {

inline __m128i Load32(u32 v) { return _mm_cvtsi32_si128(static_cast<i32>(v)); }

// Mode 12: cur[k] += clamp(L + T - TL) per channel.
void Gradient(u32* cur, const u32* top, i32 n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i left = _mm_unpacklo_epi8(Load32(cur[-1]), zero);
  i32 k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k));
    __m128i tl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + k - 1));
    // T - TL of four pixels, two to a register, in 16-bit lanes.
    __m128i d01 = _mm_sub_epi16(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(tl, zero));
    __m128i d23 = _mm_sub_epi16(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(tl, zero));
    __m128i d[4] = {d01, _mm_unpackhi_epi64(d01, d01), d23, _mm_unpackhi_epi64(d23, d23)};
    for (i32 j = 0; j < 4; ++j) {
      __m128i pred = _mm_packus_epi16(_mm_add_epi16(left, d[j]), zero);
      __m128i px = _mm_add_epi8(Load32(cur[k + j]), pred);
      left = _mm_unpacklo_epi8(px, zero);
      cur[k + j] = static_cast<u32>(_mm_cvtsi128_si32(px));
    }
  }
  for (; k < n; ++k) {
    __m128i d = _mm_sub_epi16(_mm_unpacklo_epi8(Load32(top[k]), zero), _mm_unpacklo_epi8(Load32(top[k - 1]), zero));
    __m128i px = _mm_add_epi8(Load32(cur[k]), _mm_packus_epi16(_mm_add_epi16(left, d), zero));
    left = _mm_unpacklo_epi8(px, zero);
    cur[k] = static_cast<u32>(_mm_cvtsi128_si32(px));
  }
}

// Mode 11: L when the channel distances of T from TL add up to less than those of L from TL, else T.
void Select(u32* cur, const u32* top, i32 n) {
  u32 left = cur[-1];
  for (i32 k = 0; k < n; ++k) {
    __m128i tl = Load32(top[k - 1]);
    i32 pl = _mm_cvtsi128_si32(_mm_sad_epu8(Load32(top[k]), tl));
    i32 pt = _mm_cvtsi128_si32(_mm_sad_epu8(Load32(left), tl));
    u32 pred = pl < pt ? left : top[k], p = cur[k];
    left = (((p & 0xFF00FF00u) + (pred & 0xFF00FF00u)) & 0xFF00FF00u) | (((p & 0x00FF00FFu) + (pred & 0x00FF00FFu)) & 0x00FF00FFu);
    cur[k] = left;
  }
}

// Mode 1: each pixel adds the one on its left, so four pixels are a running sum of bytes across the
// register plus the last pixel made.
void Left(u32* cur, const u32*, i32 n) {
  __m128i left = _mm_shuffle_epi32(Load32(cur[-1]), 0);
  i32 k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 4));
    s = _mm_add_epi8(s, _mm_slli_si128(s, 8));
    s = _mm_add_epi8(s, left);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + k), s);
    left = _mm_shuffle_epi32(s, 0xFF);
  }
  for (; k < n; ++k) {
    __m128i px = _mm_add_epi8(Load32(cur[k]), left);
    cur[k] = static_cast<u32>(_mm_cvtsi128_si32(px));
    left = px;
  }
}

// The average of two pixels per byte, rounded down.
inline __m128i Average2(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Modes that read only the row above: four pixels at a time, the rest one by one through the same
// arithmetic on a single pixel.
template <i32 M>
inline __m128i FromTop(const u32* top) {
  auto at = [top](i32 d) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + d)); };
  switch (M) {
    case 2: return at(0);
    case 3: return at(1);
    case 4: return at(-1);
    case 8: return Average2(at(-1), at(0));
    default: return Average2(at(0), at(1));  // 9
  }
}

template <i32 M>
inline u32 FromTopOne(const u32* top) {
  auto at = [top](i32 d) { return Load32(top[d]); };
  switch (M) {
    case 2: return top[0];
    case 3: return top[1];
    case 4: return top[-1];
    case 8: return static_cast<u32>(_mm_cvtsi128_si32(Average2(at(-1), at(0))));
    default: return static_cast<u32>(_mm_cvtsi128_si32(Average2(at(0), at(1))));
  }
}

template <i32 M>
void Top(u32* cur, const u32* top, i32 n) {
  i32 k = 0;
  for (; k + 4 <= n; k += 4) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + k));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + k), _mm_add_epi8(c, FromTop<M>(top + k)));
  }
  for (; k < n; ++k)
    cur[k] = static_cast<u32>(_mm_cvtsi128_si32(_mm_add_epi8(Load32(cur[k]), Load32(FromTopOne<M>(top + k)))));
}

}  // namespace

Vp8lPredictRunFn Vp8lPredictRunSse2(i32 mode) {
  switch (mode) {
    case 1: return Left;
    case 2: return Top<2>;
    case 3: return Top<3>;
    case 4: return Top<4>;
    case 8: return Top<8>;
    case 9: return Top<9>;
    case 11: return Select;
    case 12: return Gradient;
    default: return nullptr;
  }
}

#else

Vp8lPredictRunFn Vp8lPredictRunSse2(i32) { return nullptr; }

#endif
