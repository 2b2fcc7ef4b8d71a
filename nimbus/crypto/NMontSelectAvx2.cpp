// The exponentiation's table read in 256-bit registers: every row read in full and masked, eight words
// of the output gathered at a time across all rows, half the instructions of the 128-bit read. Called
// only when CpuHasAvx2().
#include <immintrin.h>

#include "crypto/NCtMask.h"
#include "crypto/NMontgomery.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

NIMBUS_AVX2_TARGET void MontSelectRowAvx2(const u64* table, int rows, int c, u32 index, u64* out) {
  __m256i masks[64];
  for (int i = 0; i < rows; ++i)
    masks[i] = _mm256_set1_epi64x(static_cast<long long>(CtMask64(static_cast<u32>(i) == index)));
  for (int j = 0; j < c; j += 8) {
    __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
    const u64* row = table + j;
    for (int i = 0; i < rows; ++i, row += c) {
      a = _mm256_or_si256(a, _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), masks[i]));
      b = _mm256_or_si256(b,
                          _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4)), masks[i]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), a);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j + 4), b);
  }
}
