// GHASH on the carry-less multiply instruction. Built for every target, called only when CpuHasPclmul().
#include <string.h>

#include "NGhash.h"
#include "NGhashClmulOps.h"
#include "NWipe.h"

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
