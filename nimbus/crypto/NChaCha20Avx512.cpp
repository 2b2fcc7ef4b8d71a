// ChaCha20, sixteen blocks side by side in 512-bit registers, with the rotations as single instructions
// and the message's last partial block written through byte masks. Built for every target, called only
// when CpuHasAvx512().
#include <string.h>

#include "crypto/NAvx512.h"
#include "NChaCha20.h"
#include "NWipe.h"

namespace {

#define CHACHA_STEP2(a0, b0, d0, a1, b1, d1, n) \
  a0 = _mm512_add_epi32(a0, b0);                  \
  a1 = _mm512_add_epi32(a1, b1);                  \
  d0 = _mm512_rol_epi32(_mm512_xor_si512(d0, a0), n);       \
  d1 = _mm512_rol_epi32(_mm512_xor_si512(d1, a1), n);

// Two independent quarter rounds step by step.
#define CHACHA_QR16X2(a0, b0, c0, d0, a1, b1, c1, d1) \
  CHACHA_STEP2(a0, b0, d0, a1, b1, d1, 16)            \
  CHACHA_STEP2(c0, d0, b0, c1, d1, b1, 12)            \
  CHACHA_STEP2(a0, b0, d0, a1, b1, d1, 8)             \
  CHACHA_STEP2(c0, d0, b0, c1, d1, b1, 7)

// 4x4 transposes within each 128-bit lane: afterwards r[k] lane L holds words 4g..4g+3 of block k + 4L.
NIMBUS_AVX512_TARGET inline void Transpose(__m512i a, __m512i b, __m512i c, __m512i d, __m512i r[4]) {
  __m512i t0 = _mm512_unpacklo_epi32(a, b), t1 = _mm512_unpacklo_epi32(c, d);
  __m512i t2 = _mm512_unpackhi_epi32(a, b), t3 = _mm512_unpackhi_epi32(c, d);
  r[0] = _mm512_unpacklo_epi64(t0, t1);
  r[1] = _mm512_unpackhi_epi64(t0, t1);
  r[2] = _mm512_unpacklo_epi64(t2, t3);
  r[3] = _mm512_unpackhi_epi64(t2, t3);
}

NIMBUS_AVX512_TARGET inline void Xor64(const u8* in, u8* out, __m512i ks) {
  __m512i v = _mm512_loadu_si512(in);
  _mm512_storeu_si512(out, _mm512_xor_si512(v, ks));
}

// Up to 64 bytes: masked byte loads and stores touch nothing past the message.
NIMBUS_AVX512_TARGET inline void XorPart(const u8* in, u8* out, __m512i ks, i32 n) {
  if (n >= 64) {
    Xor64(in, out, ks);
  } else if (n > 0) {
    __mmask64 m = (static_cast<__mmask64>(1) << n) - 1;
    _mm512_mask_storeu_epi8(out, m, _mm512_xor_si512(_mm512_maskz_loadu_epi8(m, in), ks));
  }
}

// Sixteen keystream blocks from `counter`. Block j goes to the message at 64 (j - first); with
// keyBlock, block 0 is stored there instead (the AEAD's one-time key) and the message starts at block 1.
// bytes is what remains of the message from in (whole blocks past it are skipped).
NIMBUS_AVX512_TARGET void Blocks16(const u32 state[16], u32 counter, const u8* in, u8* out,
                                                           i32 bytes, u8* keyBlock) {
  __m512i x[16];
  for (int i = 0; i < 16; ++i) x[i] = _mm512_set1_epi32(static_cast<int>(state[i]));
  const __m512i counters = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(counter)),
                                            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  x[12] = counters;
  for (int i = 0; i < 10; ++i) {
    CHACHA_QR16X2(x[0], x[4], x[8], x[12], x[1], x[5], x[9], x[13])
    CHACHA_QR16X2(x[2], x[6], x[10], x[14], x[3], x[7], x[11], x[15])
    CHACHA_QR16X2(x[0], x[5], x[10], x[15], x[1], x[6], x[11], x[12])
    CHACHA_QR16X2(x[2], x[7], x[8], x[13], x[3], x[4], x[9], x[14])
  }
  // The input words are broadcast again rather than kept live through the rounds.
  for (int i = 0; i < 16; ++i)
    x[i] = _mm512_add_epi32(x[i], i == 12 ? counters : _mm512_set1_epi32(static_cast<int>(state[i])));
  __m512i t[4][4];
  for (int g = 0; g < 4; ++g) Transpose(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3], t[g]);
  // Block k + 4L is lane L of t[0][k], t[1][k], t[2][k], t[3][k].
  __m512i block[16];
  for (int k = 0; k < 4; ++k) {
    __m512i lo01 = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0x44), lo23 = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0x44);
    __m512i hi01 = _mm512_shuffle_i32x4(t[0][k], t[1][k], 0xEE), hi23 = _mm512_shuffle_i32x4(t[2][k], t[3][k], 0xEE);
    block[k] = _mm512_shuffle_i32x4(lo01, lo23, 0x88);
    block[k + 4] = _mm512_shuffle_i32x4(lo01, lo23, 0xDD);
    block[k + 8] = _mm512_shuffle_i32x4(hi01, hi23, 0x88);
    block[k + 12] = _mm512_shuffle_i32x4(hi01, hi23, 0xDD);
  }
  int first = 0;
  if (keyBlock) {
    _mm512_storeu_si512(keyBlock, block[0]);
    first = 1;
  }
  for (int j = first; j < 16; ++j) {
    i32 at = 64 * (j - first);
    if (at >= bytes) break;
    XorPart(in + at, out + at, block[j], bytes - at);
  }
}

}  // namespace

// The key block rides in lane 0 of the first pass when the message leaves a lane free somewhere; a
// message of whole sixteen-block passes (1 KiB, a full 16 KiB record) takes it from the single-block core
// instead of paying a pass of its own for it.
void ChaCha20Avx512Seal(const u32 state[16], const u8* in, i32 len, u8* out, u8 keyBlock[64]) {
  u32 counter = 0;
  i32 done = 0;
  if (((len + 63) / 64) % 16 == 0) {
    u32 x[16];
    ChaCha20Core(state, x);  // the state's own counter is 0
    memcpy(keyBlock, x, 64);  // little-endian words
    WipeBytes(x, sizeof x);
    counter = 1;
  } else {
    done = len < 960 ? len : 960;
    Blocks16(state, 0, in, out, done, keyBlock);
    counter = 16;
  }
  for (; done < len; done += 1024, counter += 16) Blocks16(state, counter, in + done, out + done, len - done, nullptr);
  WipeStack(4096);
}

void ChaCha20XorAvx512(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out) {
  if (!ChaCha20PathChecks(key, nonce, counter, in, len, out)) return;
  u32 state[16];
  ChaCha20InitState(key, nonce, counter, state);
  // Lanes past the message compute blocks that are dropped, so a counter near 2^32 wraps harmlessly.
  for (i32 done = 0; done < len; done += 1024, counter += 16)
    Blocks16(state, counter, in + done, out + done, len - done, nullptr);
  WipeStack(4096);
  WipeBytes(state, sizeof state);
}
