// One-pass AES-GCM seal on AES-NI and PCLMULQDQ over 128-bit registers: each pass encrypts eight counter
// blocks while the eight ciphertext blocks of the pass before are folded into GHASH with one reduction
// (powers H^8..H^1), so the data is read and written once and the two instruction streams overlap.
//
// GHASH runs on byte-reversed blocks, one shuffle per block instead of a bit reversal: the carry-less
// product of two bit-reflected elements comes out one place off, which H taken times x (computed once)
// puts right, and the 256-bit product is reduced by two multiplies by the reflected polynomial's high
// word 0xC2 << 56. The text is the same as counter mode followed by GHASH. The code is compiled twice,
// with the VEX encoding where the processor has AVX (no register copies) and without it.
#include <immintrin.h>
#include <string.h>

#include "NAes.h"
#include "NAesGcmNi.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

#define NIMBUS_GCM_FEATURES "aes,pclmul,ssse3,sse4.1"
#define NIMBUS_GCM_INLINE __attribute__((target(NIMBUS_GCM_FEATURES), always_inline)) inline

namespace {

// Blocks a pass and powers of H kept.
constexpr int kLanes = 8;

// What one seal derives from the key: the round keys, the powers H^8..H^1 (highest first, times x) and
// each power's two halves XORed together for the middle product of Karatsuba's method.
struct NGcmNiKey {
  alignas(16) u8 schedule[15][16];
  __m128i power[kLanes];
  __m128i powerMid[kLanes];
};

NIMBUS_GCM_INLINE __m128i ByteSwap(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

NIMBUS_GCM_INLINE __m128i Load(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

NIMBUS_GCM_INLINE __m128i HalvesXored(__m128i x) { return _mm_xor_si128(x, _mm_shuffle_epi32(x, 0x4E)); }

// The unreduced product of x and a power, accumulated: lo and hi the outer halves, mid Karatsuba's
// middle product (still holding the outer ones).
NIMBUS_GCM_INLINE void MulAcc(__m128i x, __m128i h, __m128i hMid, __m128i* lo, __m128i* hi, __m128i* mid) {
  *lo = _mm_xor_si128(*lo, _mm_clmulepi64_si128(x, h, 0x00));
  *hi = _mm_xor_si128(*hi, _mm_clmulepi64_si128(x, h, 0x11));
  *mid = _mm_xor_si128(*mid, _mm_clmulepi64_si128(HalvesXored(x), hMid, 0x00));
}

// Reduces the product modulo x^128 + x^7 + x^2 + x + 1: in the byte-reversed form the low 64 bits are
// the highest terms, folded down twice by a multiply with 0xC2 << 56 and a swap of the halves.
NIMBUS_GCM_INLINE __m128i Reduce(__m128i lo, __m128i hi, __m128i mid) {
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ull), 0);
  lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4E), _mm_clmulepi64_si128(lo, poly, 0x10));
  lo = _mm_xor_si128(_mm_shuffle_epi32(lo, 0x4E), _mm_clmulepi64_si128(lo, poly, 0x10));
  return _mm_xor_si128(lo, hi);
}

NIMBUS_GCM_INLINE __m128i Mul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
  MulAcc(a, b, HalvesXored(b), &lo, &hi, &mid);
  return Reduce(lo, hi, mid);
}

// H times x in the byte-reversed form: the 128-bit value shifted left by one, the bit shifted out of
// the top folded back in as the polynomial's reflection (0xC2 << 120 | 1).
NIMBUS_GCM_INLINE __m128i TimesX(__m128i h) {
  __m128i carries = _mm_slli_si128(_mm_srli_epi64(h, 63), 8);
  __m128i shifted = _mm_or_si128(_mm_slli_epi64(h, 1), carries);
  __m128i top = _mm_shuffle_epi32(_mm_srai_epi32(h, 31), 0xFF);
  const __m128i poly = _mm_set_epi64x(static_cast<long long>(0xC200000000000000ull), 1);
  return _mm_xor_si128(shifted, _mm_and_si128(top, poly));
}

// H^1..H^8 from H (byte-reversed): H^2, then H^3 and H^4, then H^5..H^8 as products by H^4.
NIMBUS_GCM_INLINE void SetPowers(__m128i h, NGcmNiKey* k) {
  __m128i p[kLanes];
  p[0] = TimesX(h);
  p[1] = Mul(p[0], p[0]);
  p[2] = Mul(p[1], p[0]);
  p[3] = Mul(p[1], p[1]);
  for (int i = 4; i < kLanes; ++i) p[i] = Mul(p[i - 4], p[3]);
  for (int i = 0; i < kLanes; ++i) {
    k->power[kLanes - 1 - i] = p[i];
    k->powerMid[kLanes - 1 - i] = HalvesXored(p[i]);
  }
}

// x folded with n (1..8) byte-reversed blocks: (x ^ B1) H^n ^ B2 H^(n-1) ^ ... ^ Bn H.
NIMBUS_GCM_INLINE __m128i GhashBlocks(__m128i x, const __m128i* b, int n, const NGcmNiKey& k) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
  const int first = kLanes - n;
  MulAcc(_mm_xor_si128(x, b[0]), k.power[first], k.powerMid[first], &lo, &hi, &mid);
  for (int i = 1; i < n; ++i) MulAcc(b[i], k.power[first + i], k.powerMid[first + i], &lo, &hi, &mid);
  return Reduce(lo, hi, mid);
}

// GHASH over a byte string zero-padded to whole blocks, eight blocks a reduction.
NIMBUS_GCM_INLINE __m128i GhashBytes(__m128i x, const u8* data, i32 length, const NGcmNiKey& k) {
  __m128i b[kLanes];
  i32 at = 0;
  for (; length - at >= 16 * kLanes; at += 16 * kLanes) {
    for (int i = 0; i < kLanes; ++i) b[i] = ByteSwap(Load(data + at + 16 * i));
    x = GhashBlocks(x, b, kLanes, k);
  }
  if (at < length) {
    alignas(16) u8 last[16 * kLanes] = {};
    i32 left = length - at;
    memcpy(last, data + at, static_cast<size_t>(left));
    int n = (left + 15) / 16;
    for (int i = 0; i < n; ++i) b[i] = ByteSwap(Load(last + 16 * i));
    x = GhashBlocks(x, b, n, k);
    WipeBytes(last, sizeof last);
  }
  return x;
}

// The counter block IV || n (32-bit big-endian).
NIMBUS_GCM_INLINE __m128i CounterBlock(__m128i ivBlock, u32 n) {
  return _mm_insert_epi32(ivBlock, static_cast<int>(__builtin_bswap32(n)), 3);
}

// Eight counter blocks from n, XORed with the first round key. While the eight share all but the last
// byte, adding to that byte (the top of the last dword) is enough.
NIMBUS_GCM_INLINE void CounterBlocks(__m128i ivBlock, u32 n, __m128i rk0, __m128i b[kLanes]) {
  __m128i base = CounterBlock(ivBlock, n);
  if ((n & 0xFF) <= 0x100 - kLanes) {
    for (int i = 0; i < kLanes; ++i)
      b[i] = _mm_xor_si128(_mm_add_epi32(base, _mm_set_epi32(i << 24, 0, 0, 0)), rk0);
  } else {
    for (int i = 0; i < kLanes; ++i) b[i] = _mm_xor_si128(CounterBlock(ivBlock, n + static_cast<u32>(i)), rk0);
  }
}

// The seal for one key size, its rounds known to the compiler so that the passes unroll completely.
template <int rounds>
NIMBUS_GCM_INLINE void SealCore(const u8 iv[12], const u8* aad, i32 aadLength, const u8* in, i32 length, u8* out,
                                u8 tag[16], NGcmNiKey* k) {
  __m128i rk[rounds + 1];
  for (int i = 0; i <= rounds; ++i) rk[i] = Load(k->schedule[i]);
  alignas(16) u8 ivBytes[16] = {};
  memcpy(ivBytes, iv, 12);
  const __m128i ivBlock = Load(ivBytes);
  // H = AES_K(0) and the tag mask AES_K(J0), J0 = IV || 1, through the rounds together.
  __m128i h = rk[0], mask = _mm_xor_si128(CounterBlock(ivBlock, 1), rk[0]);
  for (int r = 1; r < rounds; ++r) {
    h = _mm_aesenc_si128(h, rk[r]);
    mask = _mm_aesenc_si128(mask, rk[r]);
  }
  h = _mm_aesenclast_si128(h, rk[rounds]);
  mask = _mm_aesenclast_si128(mask, rk[rounds]);
  SetPowers(ByteSwap(h), k);
  __m128i x = GhashBytes(_mm_setzero_si128(), aad, aadLength, *k);

  // A 12-byte IV starts the count at 2; 2^31 bytes of text never carry it out of its 32 bits.
  u32 n = 2;
  __m128i previous[kLanes];
  bool pending = false;
  i32 at = 0;
  for (; length - at >= 16 * kLanes; at += 16 * kLanes, n += kLanes) {
    __m128i b[kLanes];
    CounterBlocks(ivBlock, n, rk[0], b);
    // The rounds, each beside the GHASH product of one block of the pass before.
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int r = 1; r < rounds; ++r) {
#pragma GCC unroll 8
      for (int i = 0; i < kLanes; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
      int j = r - 1;
      if (pending && j < kLanes)
        MulAcc(j == 0 ? _mm_xor_si128(x, previous[0]) : previous[j], k->power[j], k->powerMid[j], &lo, &hi, &mid);
    }
    if (pending) x = Reduce(lo, hi, mid);
    for (int i = 0; i < kLanes; ++i) {
      __m128i c = _mm_xor_si128(_mm_aesenclast_si128(b[i], rk[rounds]), Load(in + at + 16 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at + 16 * i), c);
      previous[i] = ByteSwap(c);
    }
    pending = true;
  }
  if (pending) x = GhashBlocks(x, previous, kLanes, *k);
  if (at < length) {
    // The last partial pass through a buffer: its keystream XORed in place, the ciphertext copied out
    // and its padding cleared before it is hashed.
    i32 left = length - at;
    int blocks = (left + 15) / 16;
    alignas(16) u8 last[16 * kLanes] = {};
    memcpy(last, in + at, static_cast<size_t>(left));
    __m128i b[kLanes];
    CounterBlocks(ivBlock, n, rk[0], b);
    for (int r = 1; r < rounds; ++r)
      for (int i = 0; i < blocks; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
    for (int i = 0; i < blocks; ++i) {
      __m128i c = _mm_xor_si128(_mm_aesenclast_si128(b[i], rk[rounds]), Load(last + 16 * i));
      _mm_store_si128(reinterpret_cast<__m128i*>(last + 16 * i), c);
    }
    memcpy(out + at, last, static_cast<size_t>(left));
    memset(last + left, 0, static_cast<size_t>(16 * blocks - left));
    for (int i = 0; i < blocks; ++i) previous[i] = ByteSwap(Load(last + 16 * i));
    x = GhashBlocks(x, previous, blocks, *k);
    WipeBytes(last, sizeof last);
  }
  // The length block (bit lengths of the AAD and the text, big-endian), already byte-reversed.
  __m128i lengths = _mm_set_epi64x(static_cast<long long>(static_cast<u64>(aadLength) * 8),
                                   static_cast<long long>(static_cast<u64>(length) * 8));
  x = GhashBlocks(x, &lengths, 1, *k);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tag), _mm_xor_si128(ByteSwap(x), mask));
}

// The seal for the key size, in one encoding.
#define NIMBUS_GCM_SEAL(name, features)                                                                        \
  __attribute__((target(features))) void name(const u8 iv[12], i32 rounds, const u8* aad, i32 aadLength,     \
                                              const u8* in, i32 length, u8* out, u8 tag[16], NGcmNiKey* k) { \
    if (rounds == 10)                                                                                          \
      SealCore<10>(iv, aad, aadLength, in, length, out, tag, k);                                               \
    else if (rounds == 12)                                                                                     \
      SealCore<12>(iv, aad, aadLength, in, length, out, tag, k);                                               \
    else                                                                                                       \
      SealCore<14>(iv, aad, aadLength, in, length, out, tag, k);                                               \
  }

NIMBUS_GCM_SEAL(SealVex, "avx," NIMBUS_GCM_FEATURES)
NIMBUS_GCM_SEAL(SealLegacy, NIMBUS_GCM_FEATURES)

}  // namespace

void AesGcmSealNi(const u8* key, i32 keyLength, const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]) {
  NGcmNiKey k;
  AesNiSetKey(key, keyLength, k.schedule);
  const i32 rounds = keyLength / 4 + 6;
  if (CpuHasAvx())
    SealVex(iv, rounds, aad, aadLength, plaintext, length, out, tag, &k);
  else
    SealLegacy(iv, rounds, aad, aadLength, plaintext, length, out, tag, &k);
  // The round keys, the powers of H and the kernel's register spills.
  WipeBytes(&k, sizeof k);
  WipeStack(2048);
}
