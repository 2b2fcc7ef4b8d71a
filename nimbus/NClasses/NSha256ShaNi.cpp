// SHA-256 on the x86 SHA extensions. Built for every target and only called when the processor has them.
#include <immintrin.h>

#include "NDigestBytes.h"
#include "NSha256.h"

#define NIMBUS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

NIMBUS_SHA_TARGET void Sha256BlocksShaNi(const u8* blocks, u64 count, u32* state) {
  if (!blocks || !state || count == 0) return;
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // SHA256RNDS2 keeps the state as the word pairs ABEF and CDGH.
  __m128i abcd = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), bswap);
  __m128i efgh = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), bswap);
  __m128i tmp = _mm_shuffle_epi32(abcd, 0xB1);   // CDAB
  efgh = _mm_shuffle_epi32(efgh, 0x1B);          // HGFE
  __m128i s0 = _mm_alignr_epi8(tmp, efgh, 8);    // ABEF
  __m128i s1 = _mm_blend_epi16(efgh, tmp, 0xF0);  // CDGH

  __m128i m[4];  // message schedule, wiped after the last block
  for (u64 blk = 0; blk < count; ++blk) {
    const u8* p = blocks + 64 * blk;
    const __m128i s0Save = s0;
    const __m128i s1Save = s1;
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);

    // Sixteen groups of four rounds; the schedule for group g + 1 is finished during group g
    // (SHA256MSG1 three groups ahead, the W[t-7] addition and SHA256MSG2 one ahead).
#define SHA256_GROUP(g)                                                                   \
  {                                                                                       \
    const __m128i cur = m[(g) & 3];                                                       \
    __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256RoundConstants + 4 * (g)))); \
    s1 = _mm_sha256rnds2_epu32(s1, s0, msg);                                              \
    if ((g) >= 3 && (g) <= 14) {                                                          \
      __m128i next = _mm_add_epi32(m[((g) + 1) & 3], _mm_alignr_epi8(cur, m[((g) + 3) & 3], 4)); \
      m[((g) + 1) & 3] = _mm_sha256msg2_epu32(next, cur);                                 \
    }                                                                                     \
    msg = _mm_shuffle_epi32(msg, 0x0E);                                                   \
    s0 = _mm_sha256rnds2_epu32(s0, s1, msg);                                              \
    if ((g) >= 1 && (g) <= 12) m[((g) - 1) & 3] = _mm_sha256msg1_epu32(m[((g) - 1) & 3], cur); \
  }
    SHA256_GROUP(0)
    SHA256_GROUP(1)
    SHA256_GROUP(2)
    SHA256_GROUP(3)
    SHA256_GROUP(4)
    SHA256_GROUP(5)
    SHA256_GROUP(6)
    SHA256_GROUP(7)
    SHA256_GROUP(8)
    SHA256_GROUP(9)
    SHA256_GROUP(10)
    SHA256_GROUP(11)
    SHA256_GROUP(12)
    SHA256_GROUP(13)
    SHA256_GROUP(14)
    SHA256_GROUP(15)
#undef SHA256_GROUP

    s0 = _mm_add_epi32(s0, s0Save);
    s1 = _mm_add_epi32(s1, s1Save);
  }

  tmp = _mm_shuffle_epi32(s0, 0x1B);         // FEBA
  s1 = _mm_shuffle_epi32(s1, 0xB1);          // DCHG
  abcd = _mm_blend_epi16(tmp, s1, 0xF0);     // DCBA in register order: A in the low lane
  efgh = _mm_alignr_epi8(s1, tmp, 8);        // HGFE likewise
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi8(abcd, bswap));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_shuffle_epi8(efgh, bswap));
  DigestWipe(m, sizeof(m));
}
