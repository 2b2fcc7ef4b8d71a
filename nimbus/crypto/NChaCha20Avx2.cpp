// ChaCha20, eight blocks side by side in 256-bit registers. Built for every target, called only when
// CpuHasAvx2().
#include <immintrin.h>
#include <string.h>

#include "NChaCha20.h"
#include "NChaCha20Avx2.h"
#include "NWipe.h"

#define NIMBUS_AVX2_TARGET __attribute__((target("avx2")))

namespace {

// Rotations by 16 and 8 bits move whole bytes: one byte shuffle each.
NIMBUS_AVX2_TARGET inline __m256i Rot16(__m256i x) {
  // Result byte i takes the source byte named by index i, so 0x44332211, stored as 11 22 33 44,
  // becomes 33 44 11 22 or 0x22114433. The shuffle works inside each 128-bit half, hence the
  // pattern written twice.
  const __m256i m = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7, 4, 5,
                                     10, 11, 8, 9, 14, 15, 12, 13);
  return _mm256_shuffle_epi8(x, m);
}
NIMBUS_AVX2_TARGET inline __m256i Rot8(__m256i x) {
  // Result byte 0 takes source byte 3, the top one: 0x44332211 becomes 0x33221144, a left rotation
  // by 8.
  const __m256i m = _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7, 4, 5, 6,
                                     11, 8, 9, 10, 15, 12, 13, 14);
  return _mm256_shuffle_epi8(x, m);
}
// 12 is not a multiple of 8, so a byte shuffle cannot do it; the shifts by 12 and 20 leave
// disjoint bits to OR.
NIMBUS_AVX2_TARGET inline __m256i Rot12(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, 12), _mm256_srli_epi32(x, 20));
}
NIMBUS_AVX2_TARGET inline __m256i Rot7(__m256i x) {
  return _mm256_or_si256(_mm256_slli_epi32(x, 7), _mm256_srli_epi32(x, 25));
}

#define CHACHA_QR8(a, b, c, d)       \
  a = _mm256_add_epi32(a, b);        \
  d = Rot16(_mm256_xor_si256(d, a)); \
  c = _mm256_add_epi32(c, d);        \
  b = Rot12(_mm256_xor_si256(b, c)); \
  a = _mm256_add_epi32(a, b);        \
  d = Rot8(_mm256_xor_si256(d, a));  \
  c = _mm256_add_epi32(c, d);        \
  b = Rot7(_mm256_xor_si256(b, c));

// Two independent quarter rounds step by step.
#define CHACHA_STEP2(a0, b0, d0, a1, b1, d1, R) \
  a0 = _mm256_add_epi32(a0, b0);                  \
  a1 = _mm256_add_epi32(a1, b1);                  \
  d0 = R(_mm256_xor_si256(d0, a0));               \
  d1 = R(_mm256_xor_si256(d1, a1));

// Steps two and four pass (c, d, b) in the places of (a, b, d), which gives c += d, then b = rot(b
// ^ c). The two quarter rounds may be interleaved because they share no word.
#define CHACHA_QR8X2(a0, b0, c0, d0, a1, b1, c1, d1) \
  CHACHA_STEP2(a0, b0, d0, a1, b1, d1, Rot16)        \
  CHACHA_STEP2(c0, d0, b0, c1, d1, b1, Rot12)        \
  CHACHA_STEP2(a0, b0, d0, a1, b1, d1, Rot8)         \
  CHACHA_STEP2(c0, d0, b0, c1, d1, b1, Rot7)

// 4x4 transpose within each 128-bit half: afterwards r[k] holds words 4g..4g+3 of block k (low half)
// and of block k + 4 (high half).
NIMBUS_AVX2_TARGET inline void Transpose(__m256i a, __m256i b, __m256i c, __m256i d, __m256i r[4]) {
  // Within one half, t0 is a0 b0 a1 b1 and t1 is c0 d0 c1 d1; joining their low 64 bits gives a0
  // b0 c0 d0, four consecutive words of one block.
  __m256i t0 = _mm256_unpacklo_epi32(a, b), t1 = _mm256_unpacklo_epi32(c, d);
  __m256i t2 = _mm256_unpackhi_epi32(a, b), t3 = _mm256_unpackhi_epi32(c, d);
  r[0] = _mm256_unpacklo_epi64(t0, t1);
  r[1] = _mm256_unpackhi_epi64(t0, t1);
  r[2] = _mm256_unpacklo_epi64(t2, t3);
  r[3] = _mm256_unpackhi_epi64(t2, t3);
}

NIMBUS_AVX2_TARGET inline void Xor32(const u8* in, u8* out, __m256i ks) {
  // The load comes before the store, so out may be the same address as in.
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_xor_si256(v, ks));
}

}  // namespace

NIMBUS_AVX2_TARGET void ChaCha20Blocks8Avx2(const u32 state[16], u32 counter, const u8* in, u8* out) {
  __m256i s[16], x[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  // Lane i gets counter + i in place of state[12], so one state array serves successive calls. The
  // sum wraps at 2^32; keeping the range is the caller's job.
  s[12] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int i = 0; i < 10; ++i) {
    // The first two lines do the four columns, the last two the four diagonals, which need the
    // column results. Ten passes make the 20 rounds.
    CHACHA_QR8X2(x[0], x[4], x[8], x[12], x[1], x[5], x[9], x[13])
    CHACHA_QR8X2(x[2], x[6], x[10], x[14], x[3], x[7], x[11], x[15])
    CHACHA_QR8X2(x[0], x[5], x[10], x[15], x[1], x[6], x[11], x[12])
    CHACHA_QR8X2(x[2], x[7], x[8], x[13], x[3], x[4], x[9], x[14])
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm256_add_epi32(x[i], s[i]);
  __m256i a[4], b[4], c[4], d[4];
  Transpose(x[0], x[1], x[2], x[3], a);
  Transpose(x[4], x[5], x[6], x[7], b);
  Transpose(x[8], x[9], x[10], x[11], c);
  Transpose(x[12], x[13], x[14], x[15], d);
  for (int k = 0; k < 4; ++k) {
    // 0x20 joins the two low halves, 0x31 the two high ones. For k = 1 the first eight words of
    // block 1 go to bytes 64..95 and those of block 5 to bytes 320..351.
    Xor32(in + 64 * k, out + 64 * k, _mm256_permute2x128_si256(a[k], b[k], 0x20));
    Xor32(in + 64 * k + 32, out + 64 * k + 32, _mm256_permute2x128_si256(c[k], d[k], 0x20));
    Xor32(in + 64 * (k + 4), out + 64 * (k + 4), _mm256_permute2x128_si256(a[k], b[k], 0x31));
    Xor32(in + 64 * (k + 4) + 32, out + 64 * (k + 4) + 32, _mm256_permute2x128_si256(c[k], d[k], 0x31));
  }
}

// The same eight blocks with 32 Poly1305 blocks of mac spread over the rounds: three per double round
// and two at the end. The two chains use different execution units, so the MAC costs little extra time.
NIMBUS_AVX2_TARGET void ChaCha20Blocks8MacAvx2(const u32 state[16], u32 counter, const u8* in, u8* out,
                                               NPoly1305Wide* mac, const u8* macData) {
  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(state[i]));
  const __m256i counters =
      _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(counter)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  x[12] = counters;
  NPoly1305Wide w = *mac;
  // Ten passes absorb 48 bytes each, 480 in all, and the two blocks after the loop the last 32.
  // MAC blocks must stay in address order, but may fall anywhere among the rounds, as the two
  // computations share no data. All of macData is read before the first store to out.
  for (int i = 0; i < 10; ++i, macData += 48) {
    Poly1305WideBlock(&w, macData);
    CHACHA_QR8X2(x[0], x[4], x[8], x[12], x[1], x[5], x[9], x[13])
    CHACHA_QR8X2(x[2], x[6], x[10], x[14], x[3], x[7], x[11], x[15])
    Poly1305WideBlock(&w, macData + 16);
    CHACHA_QR8X2(x[0], x[5], x[10], x[15], x[1], x[6], x[11], x[12])
    Poly1305WideBlock(&w, macData + 32);
    CHACHA_QR8X2(x[2], x[7], x[8], x[13], x[3], x[4], x[9], x[14])
  }
  Poly1305WideBlock(&w, macData);
  Poly1305WideBlock(&w, macData + 16);
  *mac = w;
  // The input words are broadcast again rather than kept live through the rounds.
  for (int i = 0; i < 16; ++i)
    x[i] = _mm256_add_epi32(x[i], i == 12 ? counters : _mm256_set1_epi32(static_cast<int>(state[i])));
  __m256i a[4], b[4], c[4], d[4];
  Transpose(x[0], x[1], x[2], x[3], a);
  Transpose(x[4], x[5], x[6], x[7], b);
  Transpose(x[8], x[9], x[10], x[11], c);
  Transpose(x[12], x[13], x[14], x[15], d);
  for (int k = 0; k < 4; ++k) {
    Xor32(in + 64 * k, out + 64 * k, _mm256_permute2x128_si256(a[k], b[k], 0x20));
    Xor32(in + 64 * k + 32, out + 64 * k + 32, _mm256_permute2x128_si256(c[k], d[k], 0x20));
    Xor32(in + 64 * (k + 4), out + 64 * (k + 4), _mm256_permute2x128_si256(a[k], b[k], 0x31));
    Xor32(in + 64 * (k + 4) + 32, out + 64 * (k + 4) + 32, _mm256_permute2x128_si256(c[k], d[k], 0x31));
  }
  w.h0 = w.h1 = w.h2 = w.r0 = w.r1 = w.s1 = 0;
}

void ChaCha20XorAvx2(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out) {
  if (!ChaCha20PathChecks(key, nonce, counter, in, len, out)) return;
  // The SSSE3 call below reads key and nonce again after part of out has been written; the copies
  // keep it on the original values even if out covers the caller's arrays.
  u8 k[32], n[12];
  memcpy(k, key, 32);
  memcpy(n, nonce, 12);
  u32 state[16];
  ChaCha20InitState(k, n, counter, state);
  i32 done = 0;
  // counter moves with done, eight blocks per 512 bytes. For len = 1000 one pass runs and the
  // other 488 bytes continue at counter + 8.
  for (; len - done >= 512; done += 512, counter += 8) ChaCha20Blocks8Avx2(state, counter, in + done, out + done);
  // The remainder through the 4-block path (every processor with AVX2 has SSSE3), which repeats its checks.
  if (done < len) ChaCha20XorSsse3(k, n, counter, in + done, len - done, out + done);
  // The cores return without clearing their s and x arrays, which hold key words, so this call has
  // to follow the last of them.
  WipeStack(2048);
  WipeBytes(k, sizeof k);
  WipeBytes(n, sizeof n);
  WipeBytes(state, sizeof state);
}
