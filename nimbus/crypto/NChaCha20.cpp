/*
 * Xors data with the ChaCha20 keystream, which both encrypts and decrypts. ChaCha20Xor checks the
 * arguments, then picks a kernel by length and processor, with ChaCha20XorScalar as the fallback.
 * The scalar path builds a 16-word state once, runs ChaCha20Core per 64-byte block and steps word
 * 12, the block counter. Requests that would carry the counter past 2^32 blocks are refused there,
 * because a repeated counter under one key and nonce repeats keystream.
 */
#include "NChaCha20.h"

#include <string.h>

#include "NBufferOverlap.h"
#include "NCryptoCpu.h"
#include "NWipe.h"

namespace {

// n must be 1 to 31; 0 would shift by the full width, which is undefined.
inline u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

inline u32 Load32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// Arguments are expanded several times, so pass plain variables without side effects.
#define CHACHA_QUARTER(a, b, c, d) \
  a += b;                          \
  d = Rotl(d ^ a, 16);             \
  c += d;                          \
  b = Rotl(b ^ c, 12);             \
  a += b;                          \
  d = Rotl(d ^ a, 8);              \
  c += d;                          \
  b = Rotl(b ^ c, 7);

bool CounterOverflows(u32 counter, i32 len) {
  // Rounds up to whole blocks. From counter 0xFFFFFFFF, 64 bytes still fit (the sum is exactly
  // 2^32) but 65 bytes need two blocks and do not.
  u64 blocks = (static_cast<u64>(len) + 63) / 64;
  return static_cast<u64>(counter) + blocks > (1ull << 32);
}

}  // namespace

// Layout: words 0 to 3 constants, 4 to 11 key, 12 counter, 13 to 15 nonce.
void ChaCha20InitState(const u8 key[32], const u8 nonce[12], u32 counter, u32 s[16]) {
  s[0] = 0x61707865u;
  s[1] = 0x3320646eu;
  s[2] = 0x79622d32u;
  s[3] = 0x6b206574u;
  for (int i = 0; i < 8; ++i) s[4 + i] = Load32(key + 4 * i);
  s[12] = counter;
  for (int i = 0; i < 3; ++i) s[13 + i] = Load32(nonce + 4 * i);
}

void ChaCha20Core(const u32 in[16], u32 out[16]) {
  u32 x[16];
  memcpy(x, in, 64);
  // Each pass mixes the four columns, then the four diagonals, so ten passes make the 20 rounds.
  for (int i = 0; i < 10; ++i) {
    CHACHA_QUARTER(x[0], x[4], x[8], x[12])
    CHACHA_QUARTER(x[1], x[5], x[9], x[13])
    CHACHA_QUARTER(x[2], x[6], x[10], x[14])
    CHACHA_QUARTER(x[3], x[7], x[11], x[15])
    CHACHA_QUARTER(x[0], x[5], x[10], x[15])
    CHACHA_QUARTER(x[1], x[6], x[11], x[12])
    CHACHA_QUARTER(x[2], x[7], x[8], x[13])
    CHACHA_QUARTER(x[3], x[4], x[9], x[14])
  }
  // The rounds alone can be run backwards; adding the input state prevents recovering the key from
  // the output.
  for (int i = 0; i < 16; ++i) out[i] = x[i] + in[i];
  WipeBytes(x, sizeof x);
}

void ChaCha20Block(const u8 key[32], const u8 nonce[12], u32 counter, u8 out[64]) {
  if (!out) return;
  if (!key || !nonce) {
    memset(out, 0, 64);
    return;
  }
  u32 s[16], x[16];
  ChaCha20InitState(key, nonce, counter, s);
  ChaCha20Core(s, x);
  memcpy(out, x, 64);  // little-endian words
  WipeBytes(s, sizeof s);
  WipeBytes(x, sizeof x);
}

// Continues from an existing state at the given counter. The state is copied, so the caller's word
// 12 stays as it was.
void ChaCha20TailBlocks(const u32 state[16], u32 counter, const u8* in, i32 len, u8* out) {
  u32 s[16], x[16];
  memcpy(s, state, 64);
  s[12] = counter;
  i32 done = 0;
  while (done < len) {
    ChaCha20Core(s, x);
    const u8* ks = reinterpret_cast<const u8*>(x);
    i32 n = len - done < 64 ? len - done : 64;
    for (i32 i = 0; i < n; ++i) out[done + i] = static_cast<u8>(in[done + i] ^ ks[i]);
    done += n;
    ++s[12];
  }
  WipeBytes(s, sizeof s);
  WipeBytes(x, sizeof x);
}

void ChaCha20XorScalar(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out) {
  u32 s[16], x[16];
  ChaCha20InitState(key, nonce, counter, s);
  i32 done = 0;
  while (done < len) {
    ChaCha20Core(s, x);
    i32 n = len - done < 64 ? len - done : 64;
    // Equal pointers count as overlapping here, so in-place data takes the byte loop, as does a
    // short last block.
    if (n == 64 && !RangesOverlap(in + done, 64, out + done, 64)) {
      for (int i = 0; i < 16; ++i) {
        u32 v = Load32(in + done + 4 * i) ^ x[i];
        memcpy(out + done + 4 * i, &v, 4);
      }
    } else {
      const u8* ks = reinterpret_cast<const u8*>(x);
      for (i32 i = 0; i < n; ++i) out[done + i] = static_cast<u8>(in[done + i] ^ ks[i]);
    }
    done += n;
    ++s[12];
  }
  WipeBytes(s, sizeof s);
  WipeBytes(x, sizeof x);
}

// Unlike ChaCha20Xor, this returns false for length 0 too, so false does not always mean an error.
bool ChaCha20PathChecks(const u8* key, const u8* nonce, u32 counter, const u8* in, i32 len, u8* out) {
  if (!key || !nonce || !in || !out || len <= 0) return false;
  if (BuffersOverlapDistinct(out, in, static_cast<u64>(len))) return false;
  if (CounterOverflows(counter, len)) {
    WipeBytes(out, static_cast<u64>(len));
    return false;
  }
  return true;
}

bool ChaCha20Xor(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out) {
  if (!key || !nonce || len < 0 || (len >= 1 && (!in || !out))) return false;
  if (len == 0) return true;
  if (BuffersOverlapDistinct(out, in, static_cast<u64>(len))) return false;
  // Tested after the overlap check, so a shifted overlap leaves both buffers alone. On an in-place
  // call this wipe erases the input as well.
  if (CounterOverflows(counter, len)) {
    WipeBytes(out, static_cast<u64>(len));
    return false;
  }
  // Widest kernel first, each from a minimum length: 300 bytes skip both AVX kernels and go to
  // SSSE3 when present, otherwise to the scalar loop.
  if (len >= 512 && CpuHasAvx512())
    ChaCha20XorAvx512(key, nonce, counter, in, len, out);
  else if (len >= 512 && CpuHasAvx2())
    ChaCha20XorAvx2(key, nonce, counter, in, len, out);
  else if (len >= 256 && CpuHasSsse3())
    ChaCha20XorSsse3(key, nonce, counter, in, len, out);
  else
    ChaCha20XorScalar(key, nonce, counter, in, len, out);
  return true;
}
