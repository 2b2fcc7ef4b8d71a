// One-pass AES-GCM seal on AES-NI and PCLMULQDQ: each pass encrypts eight counter blocks and folds the
// eight ciphertext blocks of the pass before into GHASH with one reduction (powers H^8..H^1), so the
// data is read and written once and the two instruction streams overlap. Results are those of counter
// mode followed by GHASH. Called only when both features are present.
#include <string.h>

#include "NAesGcmNi.h"
#include "NGhashClmulOps.h"
#include "NWipe.h"

#define NIMBUS_GCM_TARGET __attribute__((target("aes,pclmul,ssse3,sse4.1")))

namespace {

NIMBUS_GCM_TARGET inline void Ghash8(__m128i* x, const __m128i* blocks, const __m128i pw[8]) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
  MulAcc(_mm_xor_si128(*x, Reflect(blocks[0])), pw[0], &lo, &hi, &mid);
  for (int k = 1; k < 8; ++k) MulAcc(Reflect(blocks[k]), pw[k], &lo, &hi, &mid);
  *x = Reduce(lo, hi, mid);
}

}  // namespace

NIMBUS_GCM_TARGET i32 AesGcmSealBlocksNi(const u8 schedule[15][16], i32 rounds, const NGhashKey* table,
                                         u8 counter[16], const u8* in, i32 length, u8* out, u8 acc[16]) {
  i32 chunks = length / 128;
  if (chunks <= 0) return 0;
  __m128i rk[15];
  for (i32 i = 0; i <= rounds; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule[i]));
  // Powers H^8..H^1: the table's H^4..H^1 and H^4 times each of them.
  __m128i pw[8];
  for (int i = 0; i < 4; ++i) pw[4 + i] = _mm_load_si128(reinterpret_cast<const __m128i*>(table->powers[i]));
  for (int i = 0; i < 4; ++i) pw[i] = Mul(pw[4], pw[4 + i]);
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i ctr = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), reverse);
  __m128i x = Reflect(_mm_loadu_si128(reinterpret_cast<const __m128i*>(acc)));
  __m128i previous[8];
  for (i32 c = 0; c < chunks; ++c) {
    __m128i b[8];
    for (int i = 0; i < 8; ++i) {
      b[i] = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
      ctr = _mm_add_epi32(ctr, one);
    }
    for (i32 r = 1; r < rounds; ++r)
      for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
    if (c > 0) Ghash8(&x, previous, pw);
    const u8* src = in + 128 * c;
    u8* dst = out + 128 * c;
    for (int i = 0; i < 8; ++i) {
      b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
      previous[i] = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16 * i)), b[i]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), previous[i]);
    }
  }
  Ghash8(&x, previous, pw);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(acc), Reflect(x));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(ctr, reverse));
  WipeBytes(rk, sizeof rk);
  WipeBytes(pw, sizeof pw);
  WipeStack(1024);
  return 128 * chunks;
}
