// ChaCha20, four blocks side by side in 128-bit registers (one state word per register). Built for
// every target, called only when CpuHasSsse3().
#include <immintrin.h>
#include <string.h>

#include "NChaCha20.h"
#include "NWipe.h"

#define NIMBUS_SSSE3_TARGET __attribute__((target("ssse3")))

namespace {

NIMBUS_SSSE3_TARGET inline __m128i Rot16(__m128i x) {
  // Each group of four indices swaps the 16-bit halves of one word: 2, 3, 0, 1 turns 0x44332211
  // into 0x22114433.
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
NIMBUS_SSSE3_TARGET inline __m128i Rot8(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
}
NIMBUS_SSSE3_TARGET inline __m128i Rot12(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 12), _mm_srli_epi32(x, 20)); }
NIMBUS_SSSE3_TARGET inline __m128i Rot7(__m128i x) { return _mm_or_si128(_mm_slli_epi32(x, 7), _mm_srli_epi32(x, 25)); }

// Each lane belongs to a different block and no step moves data between lanes, so one macro run
// does the same quarter round for four blocks.
#define CHACHA_QR4(a, b, c, d)  \
  a = _mm_add_epi32(a, b);      \
  d = Rot16(_mm_xor_si128(d, a)); \
  c = _mm_add_epi32(c, d);      \
  b = Rot12(_mm_xor_si128(b, c)); \
  a = _mm_add_epi32(a, b);      \
  d = Rot8(_mm_xor_si128(d, a));  \
  c = _mm_add_epi32(c, d);      \
  b = Rot7(_mm_xor_si128(b, c));

// Transposes four registers of four lanes and XORs the four 16-byte rows into blocks 0..3 at `offset`.
NIMBUS_SSSE3_TARGET inline void XorRows(__m128i a, __m128i b, __m128i c, __m128i d, const u8* in, u8* out,
                                        int offset) {
  __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
  __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
  __m128i r[4] = {_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3),
                  _mm_unpackhi_epi64(t2, t3)};
  for (int k = 0; k < 4; ++k) {
    // The rows of one group of four words lie 64 bytes apart, one per block. With offset 32 (words
    // 8..11), row k = 3 goes to bytes 224..239.
    const __m128i* src = reinterpret_cast<const __m128i*>(in + 64 * k + offset);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * k + offset), _mm_xor_si128(_mm_loadu_si128(src), r[k]));
  }
}

}  // namespace

NIMBUS_SSSE3_TARGET void ChaCha20Blocks4Ssse3(const u32 state[16], u32 counter, const u8* in, u8* out) {
  __m128i s[16], x[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm_set1_epi32(static_cast<int>(state[i]));
  // Lane i gets counter + i, so state[12] is ignored and the caller need not update state between
  // calls.
  s[12] = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(counter)), _mm_setr_epi32(0, 1, 2, 3));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int i = 0; i < 10; ++i) {
    CHACHA_QR4(x[0], x[4], x[8], x[12])
    CHACHA_QR4(x[1], x[5], x[9], x[13])
    CHACHA_QR4(x[2], x[6], x[10], x[14])
    CHACHA_QR4(x[3], x[7], x[11], x[15])
    CHACHA_QR4(x[0], x[5], x[10], x[15])
    CHACHA_QR4(x[1], x[6], x[11], x[12])
    CHACHA_QR4(x[2], x[7], x[8], x[13])
    CHACHA_QR4(x[3], x[4], x[9], x[14])
  }
  // Adding the input words back is part of the block function: the rounds alone could be run
  // backwards to the key. s[12] brings in the per-lane counters.
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], s[i]);
  for (int g = 0; g < 4; ++g) XorRows(x[4 * g], x[4 * g + 1], x[4 * g + 2], x[4 * g + 3], in, out, 16 * g);
}

void ChaCha20XorSsse3(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out) {
  if (!ChaCha20PathChecks(key, nonce, counter, in, len, out)) return;
  u32 state[16];
  ChaCha20InitState(key, nonce, counter, state);
  i32 done = 0;
  // For len = 700 two passes cover 512 bytes, and the tail gets 188 bytes at counter + 8. The tail
  // needs the counter as an argument because state still holds the starting one.
  for (; len - done >= 256; done += 256, counter += 4) ChaCha20Blocks4Ssse3(state, counter, in + done, out + done);
  if (done < len) ChaCha20TailBlocks(state, counter, in + done, len - done, out + done);
  // Runs after the last core call, since the cores leave key words in their own frames.
  WipeStack(1024);
  WipeBytes(state, sizeof state);
}
