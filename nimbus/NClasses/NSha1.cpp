/*
 * Computes SHA-1 over whole 64-byte blocks; Sha1Blocks adds no padding. The state passed between
 * calls holds 20 bytes in big-endian order, not host words, which is also the form of the initial
 * table. Sha1BlocksSelect chooses between the processor's SHA instructions and the portable loop
 * on each call, and Sha1Digest passes it to the one-shot helper as the block function.
 */
#include "NSha1.h"

#include "NCpuFeatures.h"
#include "NDigestBytes.h"
#include "NDigestOneShot.h"

namespace {

const u8 kSha1Initial[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                             0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};

inline u32 Rotl(u32 x, int n) { return (x << n) | (x >> (32 - n)); }

// One round with renamed working variables; five calls with rotated names make a full turn.
#define SHA1_ROUND(a, b, c, d, e, F, K, W)     \
  {                                          \
    e += Rotl(a, 5) + F(b, c, d) + K + (W);  \
    b = Rotl(b, 30);                         \
  }
// Takes the bit of c where b is 1 and of d where b is 0.
#define SHA1_CH(b, c, d) (d ^ (b & (c ^ d)))
#define SHA1_PARITY(b, c, d) (b ^ c ^ d)
#define SHA1_MAJ(b, c, d) ((b & c) | (d & (b | c)))
#define SHA1_FIVE(i, F, K, W)                 \
  SHA1_ROUND(a, b, c, d, e, F, K, W(i))       \
  SHA1_ROUND(e, a, b, c, d, F, K, W(i + 1))   \
  SHA1_ROUND(d, e, a, b, c, F, K, W(i + 2))   \
  SHA1_ROUND(c, d, e, a, b, F, K, W(i + 3))   \
  SHA1_ROUND(b, c, d, e, a, F, K, W(i + 4))

void Compress(const u8* p, u32 h[5], u32 w[16]) {
  for (int i = 0; i < 16; ++i) w[i] = DigestLoadBe32(p + 4 * i);
  u32 a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
  // The schedule is kept as a 16-word ring, expanded in place as the rounds run.
#define LOADED(i) w[(i)&15]
// Offsets 13, 8 and 2 mean 3, 8 and 14 words back: for round 16, slots 13, 8, 2 and 0 are mixed
// and the result replaces slot 0. Each round must evaluate this exactly once and in order, so
// SHA1_ROUND may use W only once.
#define EXPANDED(i) \
  (w[(i)&15] = Rotl(w[((i) + 13) & 15] ^ w[((i) + 8) & 15] ^ w[((i) + 2) & 15] ^ w[(i)&15], 1))
  // The first twenty rounds can't all use SHA1_FIVE, because the switch from loaded to expanded
  // words falls after round 15, inside a group of five.
  SHA1_FIVE(0, SHA1_CH, 0x5A827999u, LOADED)
  SHA1_FIVE(5, SHA1_CH, 0x5A827999u, LOADED)
  SHA1_FIVE(10, SHA1_CH, 0x5A827999u, LOADED)
  SHA1_ROUND(a, b, c, d, e, SHA1_CH, 0x5A827999u, LOADED(15))
  SHA1_ROUND(e, a, b, c, d, SHA1_CH, 0x5A827999u, EXPANDED(16))
  SHA1_ROUND(d, e, a, b, c, SHA1_CH, 0x5A827999u, EXPANDED(17))
  SHA1_ROUND(c, d, e, a, b, SHA1_CH, 0x5A827999u, EXPANDED(18))
  SHA1_ROUND(b, c, d, e, a, SHA1_CH, 0x5A827999u, EXPANDED(19))
  for (int i = 20; i < 40; i += 5) {
    SHA1_FIVE(i, SHA1_PARITY, 0x6ED9EBA1u, EXPANDED)
  }
  for (int i = 40; i < 60; i += 5) {
    SHA1_FIVE(i, SHA1_MAJ, 0x8F1BBCDCu, EXPANDED)
  }
  for (int i = 60; i < 80; i += 5) {
    SHA1_FIVE(i, SHA1_PARITY, 0xCA62C1D6u, EXPANDED)
  }
#undef LOADED
#undef EXPANDED
  // Eighty rounds are sixteen full turns of the names, so a to e line up with h[0] to h[4] again.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void Sha1Blocks(const u8* blocks, u64 count, u32* state) {
  if (!blocks || !state || count == 0) return;
  u8* s = reinterpret_cast<u8*>(state);
  u32 h[5];
  u32 w[16];  // message schedule: derived from the message (for HMAC, from the key), wiped below
  for (int i = 0; i < 5; ++i) h[i] = DigestLoadBe32(s + 4 * i);
  for (u64 i = 0; i < count; ++i) Compress(blocks + 64 * i, h, w);
  for (int i = 0; i < 5; ++i) DigestStoreBe32(s + 4 * i, h[i]);
  DigestWipe(h, sizeof(h));
  DigestWipe(w, sizeof(w));
}

void Sha1BlocksSelect(const u8* blocks, u64 count, u32* state) {
  if (CpuHasShaExtensions())
    Sha1BlocksShaNi(blocks, count, state);
  else
    Sha1Blocks(blocks, count, state);
}

void Sha1Block(const u8* block, u32* state) { Sha1BlocksSelect(block, 1, state); }

bool CpuHasAltSha1() { return HasAltCpuFeature(2); }

void Sha1Digest(const void* data, i32 n, u8* out) {
  DigestOneShot64(data, n, kSha1Initial, 20, Sha1BlocksSelect, out, 20);
}
