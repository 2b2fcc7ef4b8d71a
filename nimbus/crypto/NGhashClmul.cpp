// GHASH on the carry-less multiply instruction. Built for every target, called only when CpuHasPclmul().
#include <immintrin.h>
#include <string.h>

#include "NGhash.h"
#include "NWipe.h"

#define NIMBUS_CLMUL_TARGET __attribute__((target("pclmul,ssse3")))

namespace {

// Reverses the bits of every byte through two nibble lookups.
NIMBUS_CLMUL_TARGET inline __m128i Reflect(__m128i x) {
  const __m128i low = _mm_set1_epi8(0x0F);
  const __m128i rev = _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF);
  const __m128i revHigh = _mm_slli_epi16(rev, 4);  // bytes stay below 0x100: 0xF << 4 = 0xF0
  __m128i lo = _mm_and_si128(x, low);
  __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), low);
  return _mm_or_si128(_mm_shuffle_epi8(revHigh, lo), _mm_shuffle_epi8(rev, hi));
}

// Unreduced Karatsuba product, accumulated into lo, hi and mid.
NIMBUS_CLMUL_TARGET inline void MulAcc(__m128i a, __m128i b, __m128i* lo, __m128i* hi, __m128i* mid) {
  *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(a, b, 0x00));
  *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(a, b, 0x11));
  __m128i as = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
  __m128i bs = _mm_xor_si128(b, _mm_shuffle_epi32(b, 0x4E));
  *mid = _mm_xor_si128(*mid, _mm_clmulepi64_si128(as, bs, 0x00));
}

// Combines the Karatsuba parts and reduces modulo x^128 + x^7 + x^2 + x + 1 by folding the upper half
// down twice with the constant 0x87.
NIMBUS_CLMUL_TARGET inline __m128i Reduce(__m128i lo, __m128i hi, __m128i mid) {
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(0, 0x87);
  __m128i t = _mm_clmulepi64_si128(hi, poly, 0x01);
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(t, 8));
  return _mm_xor_si128(lo, _mm_clmulepi64_si128(hi, poly, 0x00));
}

NIMBUS_CLMUL_TARGET inline __m128i Mul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
  MulAcc(a, b, &lo, &hi, &mid);
  return Reduce(lo, hi, mid);
}

}  // namespace

NIMBUS_CLMUL_TARGET void GhashSetKeyClmul(const u8 h[16], NGhashKey* table) {
  if (!table) return;
  if (!h) {
    WipeBytes(table, sizeof *table);
    return;
  }
  __m128i h1 = Reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)));
  __m128i h2 = Mul(h1, h1);
  __m128i h3 = Mul(h1, h2);
  __m128i h4 = Mul(h1, h3);
  _mm_store_si128(reinterpret_cast<__m128i*>(table->powers[0]), h4);
  _mm_store_si128(reinterpret_cast<__m128i*>(table->powers[1]), h3);
  _mm_store_si128(reinterpret_cast<__m128i*>(table->powers[2]), h2);
  _mm_store_si128(reinterpret_cast<__m128i*>(table->powers[3]), h1);
}

NIMBUS_CLMUL_TARGET void GhashBlocksClmul(u8 acc[16], const NGhashKey* table, const u8* data, i32 count) {
  if (!acc || !table || !data || count <= 0) return;
  __m128i pw[4];
  for (int i = 0; i < 4; ++i) pw[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(table->powers[i]));
  __m128i x = Reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc)));
  const __m128i* in = reinterpret_cast<const __m128i*>(data);
  i32 i = 0;
  // Four blocks per reduction: (acc ^ X1)H^4 ^ X2 H^3 ^ X3 H^2 ^ X4 H.
  for (; count - i >= 4; i += 4) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
    MulAcc(_mm_xor_si128(x, Reflect(_mm_loadu_si128(in + i))), pw[0], &lo, &hi, &mid);
    MulAcc(Reflect(_mm_loadu_si128(in + i + 1)), pw[1], &lo, &hi, &mid);
    MulAcc(Reflect(_mm_loadu_si128(in + i + 2)), pw[2], &lo, &hi, &mid);
    MulAcc(Reflect(_mm_loadu_si128(in + i + 3)), pw[3], &lo, &hi, &mid);
    x = Reduce(lo, hi, mid);
  }
  i32 rest = count - i;
  if (rest > 0) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
    for (i32 k = 0; k < rest; ++k) {
      __m128i b = Reflect(_mm_loadu_si128(in + i + k));
      if (k == 0) b = _mm_xor_si128(b, x);
      MulAcc(b, pw[4 - rest + k], &lo, &hi, &mid);
    }
    x = Reduce(lo, hi, mid);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), Reflect(x));
  WipeBytes(pw, sizeof pw);
}
