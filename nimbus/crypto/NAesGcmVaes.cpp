// AES-GCM seal on VAES and VPCLMULQDQ over 512-bit registers: four blocks per instruction, sixteen
// counter blocks per pass, and GHASH of the sixteen ciphertext blocks of the pass before with one
// reduction (powers H^16..H^1), so the data is read and written once while the two instruction streams
// overlap. Tails are cut with byte masks, which load and store nothing past the buffers. The results are
// those of counter mode followed by GHASH; GHASH works in the bit-reflected form of NGhashClmul. Called
// only when CpuHasVaesGcm().
#include <string.h>

#include "NAesGcmVaes.h"
#include "NAes.h"
#include "NGhashClmulOps.h"
#include "NWipe.h"
#include "crypto/NAvx512.h"

#define NIMBUS_VAES_TARGET \
  __attribute__((target("avx512f,avx512bw,vaes,vpclmulqdq,aes,pclmul,sse4.1,ssse3")))

namespace {

// H^16 .. H^1 in the reflected form, then zero entries that a short GHASH run's power window may reach.
const int kPowers = 16;
const int kPowerEntries = kPowers + 4;

NIMBUS_VAES_TARGET inline __m512i Reflect4(__m512i x) {
  const __m512i low = _mm512_set1_epi8(0x0F);
  const __m512i rev = _mm512_broadcast_i32x4(
      _mm_setr_epi8(0x0, 0x8, 0x4, 0xC, 0x2, 0xA, 0x6, 0xE, 0x1, 0x9, 0x5, 0xD, 0x3, 0xB, 0x7, 0xF));
  const __m512i revHigh = _mm512_slli_epi16(rev, 4);
  __m512i lo = _mm512_and_si512(x, low);
  __m512i hi = _mm512_and_si512(_mm512_srli_epi16(x, 4), low);
  return _mm512_or_si512(_mm512_shuffle_epi8(revHigh, lo), _mm512_shuffle_epi8(rev, hi));
}

NIMBUS_VAES_TARGET inline __m512i Xor3(__m512i a, __m512i b, __m512i c) { return _mm512_ternarylogic_epi64(a, b, c, 0x96); }

// Schoolbook products of four lane pairs, accumulated: lo and hi the outer halves, mid the cross terms.
NIMBUS_VAES_TARGET inline void MulAcc4(__m512i a, __m512i b, __m512i* lo, __m512i* hi, __m512i* mid) {
  *lo = _mm512_xor_si512(*lo, _mm512_clmulepi64_epi128(a, b, 0x00));
  *hi = _mm512_xor_si512(*hi, _mm512_clmulepi64_epi128(a, b, 0x11));
  *mid = Xor3(*mid, _mm512_clmulepi64_epi128(a, b, 0x01), _mm512_clmulepi64_epi128(a, b, 0x10));
}

// Lane by lane: the 256-bit products lo + mid x^64 + hi x^128 reduced as in Reduce.
NIMBUS_VAES_TARGET inline __m512i Reduce4(__m512i lo, __m512i hi, __m512i mid) {
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(mid, 8));
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(mid, 8));
  const __m512i poly = _mm512_set1_epi64(0x87);
  __m512i t = _mm512_clmulepi64_epi128(hi, poly, 0x01);
  lo = _mm512_xor_si512(lo, _mm512_bslli_epi128(t, 8));
  hi = _mm512_xor_si512(hi, _mm512_bsrli_epi128(t, 8));
  return _mm512_xor_si512(lo, _mm512_clmulepi64_epi128(hi, poly, 0x00));
}

NIMBUS_VAES_TARGET inline __m128i Fold(__m512i v) {
  __m256i h = _mm256_xor_si256(_mm512_castsi512_si256(v), _mm512_extracti64x4_epi64(v, 1));
  return _mm_xor_si128(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// x folded with n (1..16) reflected blocks b[0..3], lanes past n zero: (x ^ B1) H^n ^ B2 H^(n-1) ... ^ Bn H.
// The powers start at entry 16 - n, so lane j of register k meets H^(n - 4k - j); registers wholly past n
// are skipped and the zero entries after H^1 meet the zero lanes of the last one.
NIMBUS_VAES_TARGET inline __m128i GhashUpTo16(__m128i x, const __m512i b[4], int n, const u8* powers) {
  __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512(), mid = _mm512_setzero_si512();
  const u8* p = powers + 16 * (kPowers - n);
  MulAcc4(_mm512_xor_si512(b[0], _mm512_zextsi128_si512(x)), _mm512_loadu_si512(p), &lo, &hi, &mid);
  for (int k = 1; 4 * k < n; ++k) MulAcc4(b[k], _mm512_loadu_si512(p + 64 * k), &lo, &hi, &mid);
  __m512i r = Reduce4(_mm512_zextsi128_si512(Fold(lo)), _mm512_zextsi128_si512(Fold(hi)),
                      _mm512_zextsi128_si512(Fold(mid)));
  return _mm512_castsi512_si128(r);
}

// The mask of the first `bytes` bytes of a 64-byte register (all of it from 64 on, none below 1).
inline __mmask64 ByteMask(i32 bytes) {
  if (bytes >= 64) return ~static_cast<__mmask64>(0);
  if (bytes <= 0) return 0;
  return (static_cast<__mmask64>(1) << bytes) - 1;
}

// GHASH over a whole byte string, zero-padded to whole blocks, 256 bytes per reduction.
NIMBUS_VAES_TARGET __m128i GhashBytes(__m128i x, const u8* data, i32 length, const u8* powers) {
  for (i32 at = 0; at < length; at += 256) {
    i32 left = length - at;
    __m512i b[4];
    for (int k = 0; k < 4; ++k) b[k] = Reflect4(_mm512_maskz_loadu_epi8(ByteMask(left - 64 * k), data + at + 64 * k));
    x = GhashUpTo16(x, b, left >= 256 ? 16 : (left + 15) / 16, powers);
  }
  return x;
}

NIMBUS_VAES_TARGET inline __m512i Encrypt4(__m512i b, const __m512i* rk, i32 rounds) {
  b = _mm512_xor_si512(b, rk[0]);
  for (i32 r = 1; r < rounds; ++r) b = _mm512_aesenc_epi128(b, rk[r]);
  return _mm512_aesenclast_epi128(b, rk[rounds]);
}

// H^1 .. H^16 from H, four lanes a product: H^2; H^3 and H^4; then H^5..H^8, and H^9..H^16 as two
// products by H^8. Stored highest power first.
NIMBUS_VAES_TARGET inline __m512i Mul4(__m512i a, __m512i b) {
  __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512(), mid = _mm512_setzero_si512();
  MulAcc4(a, b, &lo, &hi, &mid);
  return Reduce4(lo, hi, mid);
}

NIMBUS_VAES_TARGET void PowersOfH(__m128i h, u8* powers) {
  __m512i h1 = _mm512_broadcast_i32x4(h);
  __m512i h2 = Mul4(h1, h1);                                            // H^2 in every lane
  __m512i h12 = _mm512_mask_blend_epi64(0x0C, h1, h2);                 // lanes H, H^2
  __m512i h34 = Mul4(h12, _mm512_shuffle_i64x2(h2, h2, 0x00));          // lanes H^3, H^4
  __m512i low4 = _mm512_inserti64x4(h12, _mm512_castsi512_si256(h34), 1);  // H, H^2, H^3, H^4
  __m512i h4 = _mm512_shuffle_i64x2(low4, low4, 0xFF);
  __m512i mid4 = Mul4(low4, h4);                                         // H^5 .. H^8
  __m512i h8 = _mm512_shuffle_i64x2(mid4, mid4, 0xFF);
  __m512i high8a = Mul4(low4, h8);                                       // H^9 .. H^12
  __m512i high8b = Mul4(mid4, h8);                                       // H^13 .. H^16
  // Highest first: lane order reversed within each register.
  const __m512i reverse = _mm512_setr_epi64(6, 7, 4, 5, 2, 3, 0, 1);
  _mm512_storeu_si512(powers, _mm512_permutexvar_epi64(reverse, high8b));
  _mm512_storeu_si512(powers + 64, _mm512_permutexvar_epi64(reverse, high8a));
  _mm512_storeu_si512(powers + 128, _mm512_permutexvar_epi64(reverse, mid4));
  _mm512_storeu_si512(powers + 192, _mm512_permutexvar_epi64(reverse, low4));
  memset(powers + 16 * kPowers, 0, 16 * (kPowerEntries - kPowers));
}

NIMBUS_VAES_TARGET void SealCore(const u8 schedule[15][16], i32 rounds, const u8 iv[12], const u8* aad,
                                 i32 aadLength, const u8* in, i32 length, u8* out, u8 tag[16], u8* powers) {
  __m512i rk[15];
  for (i32 i = 0; i <= rounds; ++i)
    rk[i] = _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule[i])));
  // J0 = IV || 0 0 0 1. One pass of the rounds gives H = AES_K(0) in lane 0 and AES_K(J0) in lane 1.
  alignas(16) u8 j0[16];
  memcpy(j0, iv, 12);
  j0[12] = j0[13] = j0[14] = 0;
  j0[15] = 1;
  __m128i j0v = _mm_load_si128(reinterpret_cast<const __m128i*>(j0));
  __m512i first = Encrypt4(_mm512_inserti32x4(_mm512_setzero_si512(), j0v, 1), rk, rounds);
  __m128i h = Reflect(_mm512_castsi512_si128(first));
  __m128i maskJ0 = _mm512_extracti32x4_epi32(first, 1);
  PowersOfH(h, powers);
  __m128i x = GhashBytes(_mm_setzero_si128(), aad, aadLength, powers);
  // Counters kept byte-reversed, so the 32-bit big-endian count is the low dword of each lane; a 12-byte
  // IV starts it at 2 and 2^31 bytes of text never carry it out of its dword.
  const __m512i reverse = _mm512_broadcast_i32x4(_mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  const __m512i four = _mm512_setr_epi32(4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0, 4, 0, 0, 0);
  __m512i ctr = _mm512_add_epi32(_mm512_shuffle_epi8(_mm512_broadcast_i32x4(j0v), reverse),
                                 _mm512_setr_epi32(1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0));
  __m512i previous[4];
  bool pending = false;
  i32 at = 0;
  for (; length - at >= 256; at += 256) {
    __m512i b[4];
    for (int k = 0; k < 4; ++k) {
      b[k] = _mm512_xor_si512(_mm512_shuffle_epi8(ctr, reverse), rk[0]);
      ctr = _mm512_add_epi32(ctr, four);
    }
    for (i32 r = 1; r < rounds; ++r)
      for (int k = 0; k < 4; ++k) b[k] = _mm512_aesenc_epi128(b[k], rk[r]);
    if (pending) x = GhashUpTo16(x, previous, 16, powers);
    for (int k = 0; k < 4; ++k) {
      __m512i c = _mm512_xor_si512(_mm512_aesenclast_epi128(b[k], rk[rounds]), _mm512_loadu_si512(in + at + 64 * k));
      _mm512_storeu_si512(out + at + 64 * k, c);
      previous[k] = Reflect4(c);
    }
    pending = true;
  }
  if (pending) x = GhashUpTo16(x, previous, 16, powers);
  if (at < length) {
    i32 left = length - at;
    __m512i c[4];
    for (int k = 0; k < 4; ++k) {
      __mmask64 m = ByteMask(left - 64 * k);
      __m512i ks = m ? Encrypt4(_mm512_shuffle_epi8(ctr, reverse), rk, rounds) : _mm512_setzero_si512();
      ctr = _mm512_add_epi32(ctr, four);
      __m512i t = _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, in + at + 64 * k), ks);
      _mm512_mask_storeu_epi8(out + at + 64 * k, m, t);
      c[k] = Reflect4(_mm512_maskz_mov_epi8(m, t));
    }
    x = GhashUpTo16(x, c, (left + 15) / 16, powers);
  }
  // The length block: bit lengths of the AAD and the text, 64-bit big-endian each.
  alignas(16) u8 lengths[16];
  u64 aadBits = static_cast<u64>(aadLength) * 8, textBits = static_cast<u64>(length) * 8;
  for (int i = 0; i < 8; ++i) {
    lengths[i] = static_cast<u8>(aadBits >> (56 - 8 * i));
    lengths[8 + i] = static_cast<u8>(textBits >> (56 - 8 * i));
  }
  __m512i lb[4] = {Reflect4(_mm512_zextsi128_si512(_mm_load_si128(reinterpret_cast<const __m128i*>(lengths))))};
  x = GhashUpTo16(x, lb, 1, powers);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(tag), _mm_xor_si128(Reflect(x), maskJ0));
}

}  // namespace

void AesGcmSealVaes(const u8* key, i32 keyLength, const u8 iv[12], const u8* aad, i32 aadLength,
                    const u8* plaintext, i32 length, u8* out, u8 tag[16]) {
  alignas(16) u8 schedule[15][16];
  alignas(64) u8 powers[16 * kPowerEntries];
  AesNiSetKey(key, keyLength, schedule);
  SealCore(schedule, keyLength / 4 + 6, iv, aad, aadLength, plaintext, length, out, tag, powers);
  // The round keys, the powers of H and the kernel's register spills.
  WipeBytes(schedule, sizeof schedule);
  WipeBytes(powers, sizeof powers);
  WipeStack(4096);
}
