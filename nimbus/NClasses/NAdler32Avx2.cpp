// Adler-32 with AVX2, 128 bytes a step. Over a run of L bytes b_0..b_(L-1) entered with sums (a, b):
//   a' = a + sum b_i        b' = b + L*a + sum (L - i) b_i
// Each 64-byte unit j adds its byte sum S_j to a, and to b its weighted sum sum_t (64 - t) b_(64j+t)
// plus 64 times the sum of the units before it; the vector lanes keep those three parts apart and are
// folded into (a, b) once per run, in 64-bit arithmetic, before anything can overflow a lane.
#include <immintrin.h>

#include "NAdler32.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

constexpr u32 kBase = 65521;
// 64-byte units per run: the prefix-sum lanes grow with the square of the run (each unit adds at most
// 4080 to a 64-bit lane of byte sums) and stay below 2^32 at this length (512^2 / 2 * 4080 < 2^30);
// a weighted lane gains at most 4 * 64 * 255 per unit.
constexpr u32 kRunUnits = 512;

NIMBUS_AVX2_TARGET inline u64 SumLanes32(__m256i v) {
  __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E));
  x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1));
  return static_cast<u32>(_mm_cvtsi128_si32(x));
}

}  // namespace

NIMBUS_AVX2_TARGET u32 Adler32UpdateAvx2(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u64 a = previous & 0xFFFF;
  u64 b = previous >> 16;
  u64 len = static_cast<u64>(n);
  // Units of 64 bytes, two a step: the weights of a unit's bytes run 64..1 over its two vectors.
  const __m256i high = _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47, 46,
                                        45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
  const __m256i low = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                       13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  while (len >= 128) {
    u64 units = len / 64;
    if (units > kRunUnits) units = kRunUnits;
    units &= ~u64{1};
    __m256i sums = zero;    // byte sums, in the four 64-bit lanes
    __m256i before = zero;  // sum over units of the byte sums before each unit
    __m256i w0 = zero, w1 = zero, w2 = zero, w3 = zero;
    for (u64 u = 0; u < units; u += 2) {
      __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      __m256i x2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64));
      __m256i x3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96));
      p += 128;
      __m256i sa = _mm256_add_epi32(_mm256_sad_epu8(x0, zero), _mm256_sad_epu8(x1, zero));
      __m256i sb = _mm256_add_epi32(_mm256_sad_epu8(x2, zero), _mm256_sad_epu8(x3, zero));
      before = _mm256_add_epi32(before, _mm256_add_epi32(_mm256_add_epi32(sums, sums), sa));
      sums = _mm256_add_epi32(sums, _mm256_add_epi32(sa, sb));
      w0 = _mm256_add_epi32(w0, _mm256_madd_epi16(_mm256_maddubs_epi16(x0, high), ones));
      w1 = _mm256_add_epi32(w1, _mm256_madd_epi16(_mm256_maddubs_epi16(x1, low), ones));
      w2 = _mm256_add_epi32(w2, _mm256_madd_epi16(_mm256_maddubs_epi16(x2, high), ones));
      w3 = _mm256_add_epi32(w3, _mm256_madd_epi16(_mm256_maddubs_epi16(x3, low), ones));
    }
    u64 runBytes = 64 * units;
    len -= runBytes;
    __m256i weighted = _mm256_add_epi32(_mm256_add_epi32(w0, w1), _mm256_add_epi32(w2, w3));
    b += runBytes * a + 64 * SumLanes32(before) + SumLanes32(weighted);
    a += SumLanes32(sums);
    a %= kBase;
    b %= kBase;
  }
  return Adler32UpdatePortable(p, static_cast<i32>(len), static_cast<u32>((b << 16) | a));
}
