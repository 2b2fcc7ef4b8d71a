#pragma once
// The adaptation of a cdf (N cumulative values, then a counter) after a symbol is decoded. Values before
// the symbol fall towards 0 (by cdf >> rate), the others rise towards 32768 (by (32768 - cdf) >> rate);
// every value stays in [0, 32768] and the array stays non-decreasing. Only the N - 1 values before the
// final 32768 and the counter are written; nothing past cdf[N] is read or written.
#include <stdint.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The counter starts at 0 and Av1CdfCount stops it at 32, so count >> 4 is (count > 15) + (count > 31).
inline int32_t Av1CdfRate(uint32_t count, int32_t N) {
  return 3 + static_cast<int32_t>(count >> 4) + (N > 3 ? 2 : N > 1 ? 1 : 0);
}

inline void Av1CdfCount(uint16_t* cdf, int32_t N) {
  uint32_t count = cdf[N];
  cdf[N] = static_cast<uint16_t>(count + (count < 32));
}

// One value at a time: the form every alphabet can use, and the reference for the vector form.
inline void Av1UpdateCdfPortable(uint16_t* cdf, int32_t symbol, int32_t N) {
  int32_t rate = Av1CdfRate(cdf[N], N);
  // One expression serves both directions: moving towards 2^rate - 1 with a flooring shift takes off
  // exactly cdf >> rate.
  for (int32_t i = 0; i < N - 1; i++) {
    int32_t target = i < symbol ? (1 << rate) - 1 : 32768;
    cdf[i] = static_cast<uint16_t>(cdf[i] + ((target - static_cast<int32_t>(cdf[i])) >> rate));
  }
  Av1CdfCount(cdf, N);
}

#if defined(__SSE2__)
// Each lane's value moved by the rule for its index. 32768 - cdf fits an unsigned 16-bit lane, so both
// moves are logical shifts of non-negative amounts. A lane over the final 32768 (index N - 1, never below
// the symbol) rises by (32768 - 32768) >> rate, so it is stored back unchanged.
inline __m128i Av1CdfMoveSse2(__m128i v, __m128i index, __m128i symbol, __m128i shift) {
  __m128i below = _mm_cmplt_epi16(index, symbol);
  __m128i down = _mm_and_si128(below, _mm_srl_epi16(v, shift));
  __m128i up = _mm_andnot_si128(below, _mm_srl_epi16(_mm_sub_epi16(_mm_set1_epi16(-32768), v), shift));
  return _mm_add_epi16(v, _mm_sub_epi16(up, down));
}

// Eight values starting at index first.
inline __m128i Av1CdfStepSse2(__m128i v, int32_t first, __m128i symbol, __m128i shift) {
  __m128i index = _mm_add_epi16(_mm_set1_epi16(static_cast<int16_t>(first)), _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
  return Av1CdfMoveSse2(v, index, symbol, shift);
}

// Alphabets of 3 to 16 symbols (the largest AV1 has), all values at once. Only the N - 1 values before
// the final 32768 change: up to 7 of them in one vector (a 3-symbol cdf's two values as 32 bits, three or
// four as the low 64 bits, five or six as two overlapping 64-bit halves ending at the last one), more as
// one vector from index 0 and a second ending at the last value, overlapping the first. Overlapping parts
// are computed from the values as loaded, so the overlap stores the same results twice, and no load or
// store reaches past cdf[N].
inline void Av1UpdateCdfSse2(uint16_t* cdf, int32_t symbol, int32_t N) {
  __m128i shift = _mm_cvtsi32_si128(Av1CdfRate(cdf[N], N));
  __m128i sym = _mm_set1_epi16(static_cast<int16_t>(symbol));
  __m128i* low = reinterpret_cast<__m128i*>(cdf);
  if (N == 3) {
    uint32_t two;
    memcpy(&two, cdf, 4);
    __m128i v = Av1CdfStepSse2(_mm_cvtsi32_si128(static_cast<int32_t>(two)), 0, sym, shift);
    two = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    memcpy(cdf, &two, 4);
  } else if (N <= 5) {
    _mm_storel_epi64(low, Av1CdfStepSse2(_mm_loadl_epi64(low), 0, sym, shift));
  } else if (N <= 7) {
    // Lanes 0-3 are values 0-3, lanes 4-7 values N - 5 to N - 2.
    __m128i* high = reinterpret_cast<__m128i*>(cdf + N - 5);
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, static_cast<int16_t>(N - 5), static_cast<int16_t>(N - 4),
                                   static_cast<int16_t>(N - 3), static_cast<int16_t>(N - 2));
    __m128i v = Av1CdfMoveSse2(_mm_unpacklo_epi64(_mm_loadl_epi64(low), _mm_loadl_epi64(high)), index, sym, shift);
    _mm_storel_epi64(low, v);
    _mm_storel_epi64(high, _mm_unpackhi_epi64(v, v));
  } else if (N <= 9) {
    _mm_storeu_si128(low, Av1CdfStepSse2(_mm_loadu_si128(low), 0, sym, shift));
  } else {
    __m128i* high = reinterpret_cast<__m128i*>(cdf + N - 9);
    __m128i a = Av1CdfStepSse2(_mm_loadu_si128(low), 0, sym, shift);
    __m128i b = Av1CdfStepSse2(_mm_loadu_si128(high), N - 9, sym, shift);
    _mm_storeu_si128(low, a);
    _mm_storeu_si128(high, b);
  }
  Av1CdfCount(cdf, N);
}
#endif

inline void Av1UpdateCdf(uint16_t* cdf, int32_t symbol, int32_t N) {
#if defined(__SSE2__)
  if (N >= 3) return Av1UpdateCdfSse2(cdf, symbol, N);
#endif
  Av1UpdateCdfPortable(cdf, symbol, N);
}
