#include "NCrc32Fold.h"

#include <immintrin.h>

#include "NCpuFeatures.h"

namespace {

#define NIMBUS_CLMUL_TARGET __attribute__((target("pclmul,sse2")))
#define NIMBUS_VPCLMUL_TARGET __attribute__((target("vpclmulqdq,avx512f,pclmul,sse2")))

// Bytes a step of the wide loop: four 512-bit registers of four lanes each.
constexpr u64 kWideStep = 256;

// A distance's pair of constants in one register.
NIMBUS_CLMUL_TARGET inline __m128i Pair(const u64 k[2]) {
  return _mm_set_epi64x(static_cast<long long>(k[1]), static_cast<long long>(k[0]));
}

// The first lanes of the input with the raw register XORed into the first.
NIMBUS_CLMUL_TARGET inline void LoadLanes(const u8* p, u32 crc, __m128i* x, int lanes) {
  for (int i = 0; i < lanes; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
  x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
}

NIMBUS_CLMUL_TARGET inline __m128i Fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

NIMBUS_VPCLMUL_TARGET inline __m512i Fold512(__m512i x, __m512i k, __m512i next) {
  // x.lo * k.lo ^ x.hi * k.hi ^ next, lane by lane (0x96: three-way exclusive or)
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00), _mm512_clmulepi64_epi128(x, k, 0x11), next,
                                   0x96);
}

// The wide loop: folds 256 bytes a step across 2048 bits, then the four registers into one across 512
// bits; the four lanes of that register go to the 128-bit folds. Returns the bytes taken.
NIMBUS_VPCLMUL_TARGET u64 FoldWide(const u8* p, u64 n, u32 crc, const NCrcFoldConstants& k, __m128i x[4]) {
  const long long a0 = static_cast<long long>(k.fold2048[0]), a1 = static_cast<long long>(k.fold2048[1]);
  const long long b0 = static_cast<long long>(k.fold512[0]), b1 = static_cast<long long>(k.fold512[1]);
  const __m512i k2048 = _mm512_set_epi64(a1, a0, a1, a0, a1, a0, a1, a0);
  const __m512i k512 = _mm512_set_epi64(b1, b0, b1, b0, b1, b0, b1, b0);
  __m512i z0 = _mm512_loadu_si512(p);
  __m512i z1 = _mm512_loadu_si512(p + 64);
  __m512i z2 = _mm512_loadu_si512(p + 128);
  __m512i z3 = _mm512_loadu_si512(p + 192);
  z0 = _mm512_xor_si512(z0, _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, static_cast<long long>(crc)));
  const u8* q = p + kWideStep;
  const u8* end = p + n;
  while (static_cast<u64>(end - q) >= kWideStep) {
    z0 = Fold512(z0, k2048, _mm512_loadu_si512(q));
    z1 = Fold512(z1, k2048, _mm512_loadu_si512(q + 64));
    z2 = Fold512(z2, k2048, _mm512_loadu_si512(q + 128));
    z3 = Fold512(z3, k2048, _mm512_loadu_si512(q + 192));
    q += kWideStep;
  }
  z1 = Fold512(z0, k512, z1);
  z2 = Fold512(z1, k512, z2);
  z3 = Fold512(z2, k512, z3);
  u8 lanes[64];
  _mm512_storeu_si512(lanes, z3);
  for (int i = 0; i < 4; ++i) x[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes + 16 * i));
  return static_cast<u64>(q - p);
}

// Eight 128-bit lanes, 128 bytes a step across 1024 bits, then folded into four across 512 bits for the
// steps after. Returns the bytes taken.
NIMBUS_CLMUL_TARGET u64 FoldEight(const u8* p, u64 n, u32 crc, const NCrcFoldConstants& k, __m128i x[4]) {
  const __m128i k1024 = Pair(k.fold1024), k512 = Pair(k.fold512);
  __m128i y[8];
  LoadLanes(p, crc, y, 8);
  const u8* q = p + 128;
  const u8* end = p + n;
  while (end - q >= 128) {
    for (int i = 0; i < 8; ++i)
      y[i] = _mm_xor_si128(Fold(y[i], k1024), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i)));
    q += 128;
  }
  for (int i = 0; i < 4; ++i) x[i] = _mm_xor_si128(Fold(y[i], k512), y[i + 4]);
  return static_cast<u64>(q - p);
}

}  // namespace

NIMBUS_CLMUL_TARGET u64 CrcFoldChunks(const u8* p, u64 n, u32 crc, const NCrcFoldConstants& k, u8 rest[16]) {
  const __m128i k512 = Pair(k.fold512), k128 = Pair(k.fold128);
  __m128i x[4];
  const u8* q;
  if (n >= 2 * kWideStep && HasCpuFeature(kCpuVpclmul) && HasCpuFeature(kCpuAvx512F)) {
    q = p + FoldWide(p, n, crc, k, x);
  } else if (n >= 256) {
    q = p + FoldEight(p, n, crc, k, x);
  } else {
    LoadLanes(p, crc, x, 4);
    q = p + 64;
  }
  const u8* end = p + n;
  while (end - q >= 64) {
    for (int i = 0; i < 4; ++i)
      x[i] = _mm_xor_si128(Fold(x[i], k512), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 16 * i)));
    q += 64;
  }
  __m128i r = _mm_xor_si128(Fold(x[0], k128), x[1]);
  r = _mm_xor_si128(Fold(r, k128), x[2]);
  r = _mm_xor_si128(Fold(r, k128), x[3]);
  while (end - q >= 16) {
    r = _mm_xor_si128(Fold(r, k128), _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    q += 16;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), r);
  return static_cast<u64>(q - p);
}
