/*
 * Portable SHA-256 compression, and the entry points that choose between it and the SHA-extension
 * code. The chaining state stays big-endian in memory between calls: Sha256Blocks loads it into
 * host words once, runs Compress over the blocks in order, and stores it back. The single-block
 * call and the one-shot digest both go through Sha256BlocksSelect, and either path can continue a
 * state left by the other.
 */
#include "NSha256.h"

#include "NCpuFeatures.h"
#include "NDigestBytes.h"
#include "NDigestOneShot.h"

const u8 kSha256InitialState[32] = {0x6A, 0x09, 0xE6, 0x67, 0xBB, 0x67, 0xAE, 0x85, 0x3C, 0x6E, 0xF3,
                                    0x72, 0xA5, 0x4F, 0xF5, 0x3A, 0x51, 0x0E, 0x52, 0x7F, 0x9B, 0x05,
                                    0x68, 0x8C, 0x1F, 0x83, 0xD9, 0xAB, 0x5B, 0xE0, 0xCD, 0x19};

alignas(16) const u32 kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {


// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a u32.
inline u32 Rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

inline u32 Sigma0(u32 x) { return Rotr(x, 2) ^ Rotr(x, 13) ^ Rotr(x, 22); }
inline u32 Sigma1(u32 x) { return Rotr(x, 6) ^ Rotr(x, 11) ^ Rotr(x, 25); }
inline u32 Gamma0(u32 x) { return Rotr(x, 7) ^ Rotr(x, 18) ^ (x >> 3); }
inline u32 Gamma1(u32 x) { return Rotr(x, 17) ^ Rotr(x, 19) ^ (x >> 10); }

// One round with the working variables renamed instead of shifted; eight calls with rotated names make
// a full turn. W is the schedule word of round i, held in a 16-word ring.
#define SHA256_ROUND(a, b, c, d, e, f, g, h, i, W)                          \
  {                                                                         \
    u32 t1 = h + Sigma1(e) + (g ^ (e & (f ^ g))) + kSha256RoundConstants[i] + (W);             \
    d += t1;                                                                \
    h = t1 + Sigma0(a) + ((a & b) | (c & (a | b)));                         \
  }
// A round changes only d and h, which become the new e and a. The next call therefore passes hh
// first, and after eight calls each name is back in its own role.
#define SHA256_EIGHT(i, W)                       \
  SHA256_ROUND(a, b, c, d, e, f, g, hh, i, W(i))     \
  SHA256_ROUND(hh, a, b, c, d, e, f, g, i + 1, W(i + 1)) \
  SHA256_ROUND(g, hh, a, b, c, d, e, f, i + 2, W(i + 2)) \
  SHA256_ROUND(f, g, hh, a, b, c, d, e, i + 3, W(i + 3)) \
  SHA256_ROUND(e, f, g, hh, a, b, c, d, i + 4, W(i + 4)) \
  SHA256_ROUND(d, e, f, g, hh, a, b, c, i + 5, W(i + 5)) \
  SHA256_ROUND(c, d, e, f, g, hh, a, b, i + 6, W(i + 6)) \
  SHA256_ROUND(b, c, d, e, f, g, hh, a, i + 7, W(i + 7))

void Compress(const u8* p, u32 h[8], u32 w[16]) {
  for (int i = 0; i < 16; ++i) w[i] = DigestLoadBe32(p + 4 * i);
  u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#define LOADED(i) w[(i)&15]
// Slot i & 15 still holds word i - 16; the other three are words i - 2, i - 7 and i - 15. For i =
// 16, w[0] gains Gamma1(w[14]) + w[9] + Gamma0(w[1]). This updates the ring in place, so a round
// must expand W exactly once, in rising order.
#define EXPANDED(i) \
  (w[(i)&15] += Gamma1(w[((i) + 14) & 15]) + w[((i) + 9) & 15] + Gamma0(w[((i) + 1) & 15]))
  SHA256_EIGHT(0, LOADED)
  SHA256_EIGHT(8, LOADED)
  for (int i = 16; i < 64; i += 8) {
    SHA256_EIGHT(i, EXPANDED)
  }
#undef LOADED
#undef EXPANDED
  // Adding the block's input state back is what keeps the rounds from being run backwards.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += hh;
}

}  // namespace

void Sha256Blocks(const u8* blocks, u64 count, u32* state) {
  if (!blocks || !state || count == 0) return;
  u8* s = reinterpret_cast<u8*>(state);
  u32 h[8];
  u32 w[16];  // message schedule: derived from the message (for HMAC, from the key), wiped below
  for (int i = 0; i < 8; ++i) h[i] = DigestLoadBe32(s + 4 * i);
  for (u64 i = 0; i < count; ++i) Compress(blocks + 64 * i, h, w);
  for (int i = 0; i < 8; ++i) DigestStoreBe32(s + 4 * i, h[i]);
  DigestWipe(h, sizeof(h));
  DigestWipe(w, sizeof(w));
}

// Null pointers and a zero count are left to the called function; both return early on them.
void Sha256BlocksSelect(const u8* blocks, u64 count, u32* state) {
  if (CpuHasShaExtensions())
    Sha256BlocksShaNi(blocks, count, state);
  else
    Sha256Blocks(blocks, count, state);
}

void Sha256Block(const u8* block, u32* state) { Sha256BlocksSelect(block, 1, state); }

bool CpuHasAltSha256() { return HasAltCpuFeature(3); }

void Sha256Digest(const void* data, i32 n, u8* out) {
  DigestOneShot64(data, n, kSha256InitialState, 32, Sha256BlocksSelect, out, 32);
}

// The high nibble comes first: 0x6A becomes '6', 'a'. out must not overlap digest, since byte 0
// already writes out[1] before digest[1] is read.
void Sha256Hex(const u8 digest[32], char out[65]) {
  static const char kDigits[] = "0123456789abcdef";
  for (i32 i = 0; i < 32; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 15];
  }
  out[64] = 0;
}
