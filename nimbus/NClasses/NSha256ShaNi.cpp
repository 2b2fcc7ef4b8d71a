// SHA-256 on the x86 SHA extensions. Built for every target and only called when the processor has them.
#include <immintrin.h>

#include "NSha256.h"

#define NIMBUS_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace {

alignas(16) const u32 kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace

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

  for (u64 blk = 0; blk < count; ++blk) {
    const u8* p = blocks + 64 * blk;
    const __m128i s0Save = s0;
    const __m128i s1Save = s1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);

    // Sixteen groups of four rounds; the schedule for group g + 1 is finished during group g
    // (SHA256MSG1 three groups ahead, the W[t-7] addition and SHA256MSG2 one ahead).
#define SHA256_GROUP(g)                                                                   \
  {                                                                                       \
    const __m128i cur = m[(g) & 3];                                                       \
    __m128i msg = _mm_add_epi32(cur, _mm_load_si128(reinterpret_cast<const __m128i*>(kK + 4 * (g)))); \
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
}
