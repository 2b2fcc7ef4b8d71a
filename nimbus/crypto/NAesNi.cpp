// AES on the processor's AES instructions. Built for every target, called only when CpuHasAesNi().
#include <immintrin.h>
#include <string.h>

#include "NAes.h"
#include "NBufferOverlap.h"
#include "NWipe.h"

// Every function that uses the AES or shuffle intrinsics carries this attribute, because GCC and
// Clang refuse to inline an intrinsic into a function whose target lacks the instruction set.
#define NIMBUS_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))

namespace {

// The three shift-and-xor steps leave a running xor in the lanes: (a, b, c, d) becomes (a, a^b,
// a^b^c, a^b^c^d). Xoring the broadcast assist word into all four lanes then gives the chained
// words of the next round key at once.
NIMBUS_AES_TARGET inline __m128i ExpandStep(__m128i key, __m128i assist) {
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

NIMBUS_AES_TARGET void AesNiExpand128(const u8* key, __m128i rk[15]) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
// Shuffle 0xFF broadcasts lane 3, the rotated and substituted last word with rcon mixed in. The
// instruction takes rcon as an immediate, hence a macro with literal constants instead of a loop.
#define NIMBUS_EXPAND128(i, rcon) \
  rk[i] = ExpandStep(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xFF))
  NIMBUS_EXPAND128(1, 0x01);
  NIMBUS_EXPAND128(2, 0x02);
  NIMBUS_EXPAND128(3, 0x04);
  NIMBUS_EXPAND128(4, 0x08);
  NIMBUS_EXPAND128(5, 0x10);
  NIMBUS_EXPAND128(6, 0x20);
  NIMBUS_EXPAND128(7, 0x40);
  NIMBUS_EXPAND128(8, 0x80);
  // Doubling 0x80 leaves eight bits, so the constant is reduced to 0x1B here and doubles on to
  // 0x36.
  NIMBUS_EXPAND128(9, 0x1B);
  NIMBUS_EXPAND128(10, 0x36);
#undef NIMBUS_EXPAND128
}

NIMBUS_AES_TARGET void AesNiExpand256(const u8* key, __m128i rk[15]) {
  rk[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  rk[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  // Even round keys take RotWord, SubWord and the round constant; odd ones SubWord alone.
#define NIMBUS_EXPAND256(i, rcon)                                                                     \
  rk[i] = ExpandStep(rk[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i - 1], rcon), 0xFF)); \
  if (i + 1 < 15)                                                                                     \
  rk[i + 1] = ExpandStep(rk[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[i], 0), 0xAA))
  // Each use fills rk[i] and rk[i + 1] from the two keys before them, so the calls must stay in
  // ascending order. Shuffle 0xAA picks lane 2, the substituted word without rotation or constant.
  NIMBUS_EXPAND256(2, 0x01);
  NIMBUS_EXPAND256(4, 0x02);
  NIMBUS_EXPAND256(6, 0x04);
  NIMBUS_EXPAND256(8, 0x08);
  NIMBUS_EXPAND256(10, 0x10);
  NIMBUS_EXPAND256(12, 0x20);
  // The last round key stands alone: index 15 would lie outside the array.
  rk[14] = ExpandStep(rk[12], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(rk[13], 0x40), 0xFF));
#undef NIMBUS_EXPAND256
}

// 192-bit keys word by word: SubWord is AESENCLAST of the word in all four columns with a zero key.
NIMBUS_AES_TARGET void AesNiExpand192(const u8* key, __m128i rk[15]) {
  // 13 round keys of 4 words; the first 6 words are the key itself.
  u32 w[52];
  memcpy(w, key, 24);
  u32 rcon = 1;
  for (int i = 6; i < 52; ++i) {
    u32 temp = w[i - 1];
    if (i % 6 == 0) {
      temp = (temp >> 8) | (temp << 24);  // RotWord on little-endian words
      // With equal columns ShiftRows moves each byte onto an identical one, so only SubBytes shows
      // in the result.
      __m128i s = _mm_aesenclast_si128(_mm_set1_epi32(static_cast<int>(temp)), _mm_setzero_si128());
      temp = static_cast<u32>(_mm_cvtsi128_si32(s)) ^ rcon;
      // Doubles the constant without a branch: the mask is all ones only when bit 7 is set, so
      // 0x80 goes to 0x100 and folds to 0x1B.
      rcon = ((rcon << 1) ^ (0x1B & (0u - (rcon >> 7)))) & 0xFF;
    }
    w[i] = w[i - 6] ^ temp;
    temp = 0;
  }
  // Entries 13 and 14 are not written here; they keep the zeros AesNiSetKey put there.
  for (int i = 0; i < 13; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 4 * i));
  WipeBytes(w, sizeof w);
}

// Uses rk[0] through rk[rounds]. For 10 rounds that is one xor, nine full rounds and a last one
// without MixColumns.
NIMBUS_AES_TARGET inline __m128i EncryptOne(const __m128i* rk, i32 rounds, __m128i b) {
  b = _mm_xor_si128(b, rk[0]);
  for (i32 r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, rk[r]);
  return _mm_aesenclast_si128(b, rk[rounds]);
}

// Also bounds the indexing: rounds of at most 14 keep rk[rounds] inside the 15 entries.
bool RoundsValid(i32 rounds) { return rounds == 10 || rounds == 12 || rounds == 14; }

}  // namespace

// The schedule is wiped before the key is read, so key must not point into it. A null key or a bad
// length returns with the schedule wiped and no other signal.
NIMBUS_AES_TARGET void AesNiSetKey(const u8* key, i32 keyLength, u8 schedule[15][16]) {
  if (!schedule) return;
  WipeBytes(schedule, 15 * 16);
  if (!key || (keyLength != 16 && keyLength != 24 && keyLength != 32)) return;
  __m128i rk[15];
  memset(rk, 0, sizeof rk);
  if (keyLength == 16)
    AesNiExpand128(key, rk);
  else if (keyLength == 24)
    AesNiExpand192(key, rk);
  else
    AesNiExpand256(key, rk);
  // 16, 24 and 32 bytes give 10, 12 and 14 rounds. Schedule rows past that index stay as the wipe
  // left them.
  i32 rounds = keyLength / 4 + 6;
  for (i32 i = 0; i <= rounds; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(schedule[i]), rk[i]);
  WipeBytes(rk, sizeof rk);
}

// Bad arguments produce a zero block, so out never keeps stale content. The input is fully loaded
// before the store, so in and out may overlap.
NIMBUS_AES_TARGET void AesNiEncryptBlock(const u8 schedule[15][16], i32 rounds, const u8* in, u8* out) {
  if (!out) return;
  if (!schedule || !in || !RoundsValid(rounds)) {
    memset(out, 0, 16);
    return;
  }
  __m128i rk[15];
  for (i32 i = 0; i <= rounds; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule[i]));
  __m128i b = EncryptOne(rk, rounds, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
  WipeBytes(rk, sizeof rk);
}

// Counter mode, 8 then 4 blocks in flight, then single blocks. The counter is kept byte-reversed so its
// 32-bit big-endian field becomes lane 0, where a vector add wraps it modulo 2^32 on its own.
NIMBUS_AES_TARGET static void AesNiCtrBlocks(const u8 schedule[15][16], i32 rounds, u8 counter[16],
                                             const u8* in, i32 length, u8* out) {
  // A refused call returns without touching out or counter, and reports nothing.
  if (!schedule || !counter || !in || !out || length <= 0 || !RoundsValid(rounds)) return;
  // Exact in-place use passes. A shifted overlap would let one store overwrite input that is still
  // to be read.
  if (BuffersOverlapDistinct(out, in, static_cast<u64>(length))) return;
  __m128i rk[15];
  for (i32 i = 0; i <= rounds; ++i) rk[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(schedule[i]));
  // The arguments run from byte 15 down to byte 0, so this mask reverses all 16 bytes. It is its
  // own inverse and serves both directions.
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m128i one = _mm_set_epi32(0, 0, 0, 1);
  __m128i ctr = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(counter)), reverse);
  i32 done = 0;
  // Comparing the remainder avoids done + 128, which could overflow for lengths near the i32
  // limit.
  while (length - done >= 128) {
    __m128i b[8];
    for (int i = 0; i < 8; ++i) {
      b[i] = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
      ctr = _mm_add_epi32(ctr, one);
    }
    // Rounds form the outer loop so that the eight independent blocks keep the AES unit's pipeline
    // full instead of each waiting on its own previous round.
    for (i32 r = 1; r < rounds; ++r)
      for (int i = 0; i < 8; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
    for (int i = 0; i < 8; ++i) {
      b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 16 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16 * i), _mm_xor_si128(x, b[i]));
    }
    done += 128;
  }
  // Runs at most once, since under 128 bytes remain. A 200-byte input takes 128 bytes above, 64
  // here and 8 below.
  while (length - done >= 64) {
    __m128i b[4];
    for (int i = 0; i < 4; ++i) {
      b[i] = _mm_xor_si128(_mm_shuffle_epi8(ctr, reverse), rk[0]);
      ctr = _mm_add_epi32(ctr, one);
    }
    for (i32 r = 1; r < rounds; ++r)
      for (int i = 0; i < 4; ++i) b[i] = _mm_aesenc_si128(b[i], rk[r]);
    for (int i = 0; i < 4; ++i) {
      b[i] = _mm_aesenclast_si128(b[i], rk[rounds]);
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done + 16 * i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 16 * i), _mm_xor_si128(x, b[i]));
    }
    done += 64;
  }
  while (done < length) {
    alignas(16) u8 ks[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(ks), EncryptOne(rk, rounds, _mm_shuffle_epi8(ctr, reverse)));
    // A partial block uses up a whole counter value and its spare keystream is dropped, so a
    // message split over several calls must be split at multiples of 16 bytes.
    ctr = _mm_add_epi32(ctr, one);
    i32 n = length - done < 16 ? length - done : 16;
    for (i32 i = 0; i < n; ++i) out[done + i] = static_cast<u8>(in[done + i] ^ ks[i]);
    WipeBytes(ks, sizeof ks);
    done += n;
  }
  // Back in big-endian byte order, the counter names the next unused block for a following call.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(counter), _mm_shuffle_epi8(ctr, reverse));
  WipeBytes(rk, sizeof rk);
}

void AesNiCtr(const u8 schedule[15][16], i32 rounds, u8 counter[16], const u8* in, i32 length, u8* out) {
  AesNiCtrBlocks(schedule, rounds, counter, in, length, out);
}
