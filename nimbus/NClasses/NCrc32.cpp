#include "NCrc32.h"

#include <immintrin.h>

#include "NCpuFeatures.h"
#include "NCrcTables.h"

namespace {

constexpr NCrcTables kCrc32Tables = MakeCrcTables(0xEDB88320u);

// Folding constants x^k mod P for the carry-less multiply path, bit-reflected and shifted left by one as
// the reflected product needs: the low/high halves of a 128-bit lane fold across 512 bits (four lanes)
// and across 128 bits (one lane).
constexpr u64 kFold512Lo = 0x154442bd4ULL;
constexpr u64 kFold512Hi = 0x1c6e41596ULL;
constexpr u64 kFold128Lo = 0x1751997d0ULL;
constexpr u64 kFold128Hi = 0x0ccaa009eULL;

#define NIMBUS_CLMUL_TARGET __attribute__((target("pclmul,sse2")))

NIMBUS_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// Folds whole 16-byte chunks (n >= 64) down to one 128-bit remainder congruent to them modulo the
// polynomial, then lets the tables reduce those 16 bytes: the CRC register of the chunks equals the
// register of the remainder's bytes started from 0. Returns the raw register; *used gets the bytes taken.
NIMBUS_CLMUL_TARGET u32 FoldChunks(const u8* p, u64 n, u32 crc, u64* used) {
  const __m128i k512 = _mm_set_epi64x(static_cast<long long>(kFold512Hi), static_cast<long long>(kFold512Lo));
  const __m128i k128 = _mm_set_epi64x(static_cast<long long>(kFold128Hi), static_cast<long long>(kFold128Lo));
  __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
  x0 = _mm_xor_si128(x0, _mm_cvtsi32_si128(static_cast<int>(crc)));
  const u8* q = p + 64;
  const u8* end = p + n;
  while (end - q >= 64) {
    x0 = _mm_xor_si128(Fold(x0, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    x1 = _mm_xor_si128(Fold(x1, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16)));
    x2 = _mm_xor_si128(Fold(x2, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 32)));
    x3 = _mm_xor_si128(Fold(x3, k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 48)));
    q += 64;
  }
  __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
  x = _mm_xor_si128(Fold(x, k128), x2);
  x = _mm_xor_si128(Fold(x, k128), x3);
  while (end - q >= 16) {
    x = _mm_xor_si128(Fold(x, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    q += 16;
  }
  alignas(16) u8 rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
  *used = static_cast<u64>(q - p);
  return CrcSliceBy8(kCrc32Tables, rest, 16, 0);
}

}  // namespace

u32 Crc32Update(const void* data, i32 n, u32 previous) {
  if (!data || n <= 0) return previous;
  const u8* p = static_cast<const u8*>(data);
  u64 left = static_cast<u64>(n);
  u32 crc = ~previous;
  if (left >= 64 && HasCpuFeature(kCpuPclmul)) {
    u64 used = 0;
    crc = FoldChunks(p, left, crc, &used);
    p += used;
    left -= used;
  }
  return ~CrcSliceBy8(kCrc32Tables, p, left, crc);
}

u32 Crc32(const void* data, i32 n, u32 previous) { return Crc32Update(data, n, previous); }
