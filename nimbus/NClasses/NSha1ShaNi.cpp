// SHA-1 on the x86 SHA extensions. Built for every target and only called when the processor has them.
#include <immintrin.h>

#include "NDigestBytes.h"
#include "NSha1.h"

#define NIMBUS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

NIMBUS_SHA_TARGET void Sha1BlocksShaNi(const u8* blocks, u64 count, u32* state) {
  if (!blocks || !state || count == 0) return;
  // Reversing all 16 bytes turns the big-endian words A,B,C,D into host words in the D,C,B,A lane order
  // that SHA1RNDS4 expects; message words need the same reversal.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), reverse);
  __m128i e0 = _mm_set_epi32(static_cast<int>(__builtin_bswap32(state[4])), 0, 0, 0);
  __m128i e1 = _mm_setzero_si128();

  __m128i m[4];  // message schedule, wiped after the last block
  for (u64 blk = 0; blk < count; ++blk) {
    const u8* p = blocks + 64 * blk;
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), reverse);

    // Twenty groups of four rounds. E alternates between e0 and e1; the schedule for group g + 1 is
    // finished during group g (SHA1MSG1 three groups ahead, the XOR two ahead, SHA1MSG2 one ahead).
#define SHA1_GROUP(g, ecur, eoth)                                        \
  {                                                                      \
    const __m128i cur = m[(g) & 3];                                      \
    if ((g) == 0)                                                        \
      ecur = _mm_add_epi32(ecur, cur);                                   \
    else                                                                 \
      ecur = _mm_sha1nexte_epu32(ecur, cur);                             \
    eoth = abcd;                                                         \
    if ((g) >= 3 && (g) <= 18) m[((g) + 1) & 3] = _mm_sha1msg2_epu32(m[((g) + 1) & 3], cur); \
    abcd = _mm_sha1rnds4_epu32(abcd, ecur, (g) / 5);                     \
    if ((g) >= 1 && (g) <= 16) m[((g) - 1) & 3] = _mm_sha1msg1_epu32(m[((g) - 1) & 3], cur); \
    if ((g) >= 2 && (g) <= 17) m[((g) - 2) & 3] = _mm_xor_si128(m[((g) - 2) & 3], cur);    \
  }
    SHA1_GROUP(0, e0, e1)
    SHA1_GROUP(1, e1, e0)
    SHA1_GROUP(2, e0, e1)
    SHA1_GROUP(3, e1, e0)
    SHA1_GROUP(4, e0, e1)
    SHA1_GROUP(5, e1, e0)
    SHA1_GROUP(6, e0, e1)
    SHA1_GROUP(7, e1, e0)
    SHA1_GROUP(8, e0, e1)
    SHA1_GROUP(9, e1, e0)
    SHA1_GROUP(10, e0, e1)
    SHA1_GROUP(11, e1, e0)
    SHA1_GROUP(12, e0, e1)
    SHA1_GROUP(13, e1, e0)
    SHA1_GROUP(14, e0, e1)
    SHA1_GROUP(15, e1, e0)
    SHA1_GROUP(16, e0, e1)
    SHA1_GROUP(17, e1, e0)
    SHA1_GROUP(18, e0, e1)
    SHA1_GROUP(19, e1, e0)
#undef SHA1_GROUP

    e0 = _mm_sha1nexte_epu32(e0, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi8(abcd, reverse));
  DigestWipe(m, sizeof(m));
  state[4] = __builtin_bswap32(static_cast<u32>(_mm_extract_epi32(e0, 3)));
}
