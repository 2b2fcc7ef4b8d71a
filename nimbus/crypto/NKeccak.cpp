/*
 * Runs a sponge over a 1600-bit state: input is XORed into the first rate bytes of the lanes, the
 * permutation mixes all 25 lanes, and output is read from the same rate bytes. The incremental
 * object goes from KeccakInit through KeccakAbsorb to KeccakSqueeze or KeccakFinal, with phase
 * deciding which calls still act. Its buffer first collects partial input and, after padding,
 * holds the current output block. KeccakSponge does the same work on local state for the one-shot
 * hashes, without phases or an object.
 */
#include "NKeccak.h"

#include <string.h>

#include "NWipe.h"

namespace {

const u64 kRoundConstants[24] = {
    0x0000000000000001ull, 0x0000000000008082ull, 0x800000000000808Aull, 0x8000000080008000ull,
    0x000000000000808Bull, 0x0000000080000001ull, 0x8000000080008081ull, 0x8000000000008009ull,
    0x000000000000008Aull, 0x0000000000000088ull, 0x0000000080008009ull, 0x000000008000000Aull,
    0x000000008000808Bull, 0x800000000000008Bull, 0x8000000000008089ull, 0x8000000000008003ull,
    0x8000000000008002ull, 0x8000000000000080ull, 0x000000000000800Aull, 0x800000008000000Aull,
    0x8000000080008081ull, 0x8000000000008080ull, 0x0000000080000001ull, 0x8000000080008008ull};

// The zero case is separate because shifting a 64-bit value by 64 is undefined, and lane 0 has
// rotation offset 0.
inline u64 Rotl(u64 x, int n) { return n == 0 ? x : (x << n) | (x >> (64 - n)); }

struct NKeccakType {
  i32 rate;
  u8 domain;
  i32 outputLength;
};

// Indexed by the type code, so the order must follow the enum. For the fixed-length types the rate
// is 200 minus twice the digest length, for example 200 - 2 * 32 = 136. An output length of 0
// means no limit.
const NKeccakType kTypes[8] = {{144, 0x06, 28}, {136, 0x06, 32}, {104, 0x06, 48}, {72, 0x06, 64},
                               {168, 0x1F, 0},  {136, 0x1F, 0},  {136, 0x01, 32}, {72, 0x01, 64}};

// The upper bound is the size of the block buffers, and the multiple of 8 lets XorBlock work in
// whole lanes.
bool RateUsable(i32 rate) { return rate >= 8 && rate <= 168 && rate % 8 == 0; }
bool Usable(const NKeccak* s) { return s && RateUsable(s->rate) && s->phase < 2; }

// The raw copy yields a little-endian value on a little-endian host, as do the copies from lanes
// to output. It also allows unaligned input.
u64 LoadLe64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}

void XorBlock(u64* lanes, const u8* block, i32 rate) {
  for (i32 i = 0; i < rate / 8; ++i) lanes[i] ^= LoadLe64(block + 8 * i);
}

void PadAndStartSqueeze(NKeccak* s) {
  if (s->position < 0 || s->position >= s->rate) s->position = 0;
  memset(s->buffer + s->position, 0, static_cast<size_t>(s->rate - s->position));
  // Both padding marks are XORed because they can share a byte: with position equal to rate - 1,
  // SHA3 gets 0x06 ^ 0x80 = 0x86 there. The bytes from position on must be cleared first, since
  // they may hold old input.
  s->buffer[s->position] ^= s->domain;
  s->buffer[s->rate - 1] ^= 0x80;
  XorBlock(s->lanes, s->buffer, s->rate);
  KeccakF1600(s->lanes);
  memcpy(s->buffer, s->lanes, static_cast<size_t>(s->rate));
  s->position = 0;
  s->phase = 1;
}

}  // namespace

void KeccakF1600(u64 a[25]) {
  static const int kRho[25] = {0, 1, 62, 28, 27, 36, 44, 6, 55, 20, 3, 10, 43,
                               25, 39, 41, 45, 15, 21, 8, 18, 2, 61, 56, 14};
  u64 b[25], c[5];
  for (int round = 0; round < 24; ++round) {
    // Column parities are all taken before any lane changes, since each column's correction uses
    // the parities of its two neighbours.
    for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
    for (int x = 0; x < 5; ++x) {
      u64 d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
      for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
    }
    // rho and pi: lane (x, y) moves to (y, 2x + 3y) rotated by its offset.
    for (int x = 0; x < 5; ++x)
      for (int y = 0; y < 5; ++y) b[y + 5 * ((2 * x + 3 * y) % 5)] = Rotl(a[x + 5 * y], kRho[x + 5 * y]);
    // Each row is computed from b, not in place, because every lane needs the old values of the
    // next two. As an example of the move before it, lane 1 lands at index 10, rotated by 1.
    for (int y = 0; y < 25; y += 5)
      for (int x = 0; x < 5; ++x) a[y + x] = b[y + x] ^ (~b[y + (x + 1) % 5] & b[y + (x + 2) % 5]);
    a[0] ^= kRoundConstants[round];
  }
  WipeBytes(b, sizeof b);
  WipeBytes(c, sizeof c);
}

void KeccakInit(NKeccak* s, u32 type) {
  if (!s) return;
  memset(s->lanes, 0, sizeof s->lanes);
  memset(s->buffer, 0, sizeof s->buffer);
  s->position = 0;
  if (type < 8) {
    s->rate = kTypes[type].rate;
    s->domain = kTypes[type].domain;
    s->outputLength = kTypes[type].outputLength;
    s->phase = 0;
  } else {
    // Rate 0 and phase 3 make later calls refuse the state: absorbing does nothing and output is
    // zeros.
    s->rate = 0;
    s->domain = 0;
    s->outputLength = 0;
    s->phase = 3;
  }
}

void KeccakAbsorb(NKeccak* s, const void* data, i32 length) {
  if (!s || !data || length <= 0 || s->phase != 0 || !RateUsable(s->rate)) return;
  const u8* p = static_cast<const u8*>(data);
  i32 rate = s->rate;
  if (s->position < 0 || s->position >= rate) s->position = 0;
  if (s->position > 0) {
    // At rate 136 with 130 bytes waiting, 150 new bytes split into 6 that complete the block, one
    // direct block of 136, and 8 left in the buffer.
    i32 take = rate - s->position;
    if (take > length) take = length;
    memcpy(s->buffer + s->position, p, static_cast<size_t>(take));
    s->position += take;
    p += take;
    length -= take;
    if (s->position < rate) return;
    XorBlock(s->lanes, s->buffer, rate);
    KeccakF1600(s->lanes);
    s->position = 0;
  }
  for (; length >= rate; p += rate, length -= rate) {
    XorBlock(s->lanes, p, rate);
    KeccakF1600(s->lanes);
  }
  if (length > 0) memcpy(s->buffer, p, static_cast<size_t>(length));
  s->position = length;
}

void KeccakSqueeze(NKeccak* s, u8* out, i32 length) {
  if (!out || length <= 0) return;
  if (!Usable(s)) {
    memset(out, 0, static_cast<size_t>(length));
    return;
  }
  if (s->phase == 0) PadAndStartSqueeze(s);
  if (s->position < 0 || s->position > s->rate) s->position = s->rate;
  while (length > 0) {
    // The permutation runs only when more bytes are wanted, so output continues exactly across
    // calls. At rate 168, a first read of 200 bytes takes 168, permutes, takes 32 and leaves
    // position at 32 for the next read.
    if (s->position == s->rate) {
      KeccakF1600(s->lanes);
      memcpy(s->buffer, s->lanes, static_cast<size_t>(s->rate));
      s->position = 0;
    }
    i32 take = s->rate - s->position;
    if (take > length) take = length;
    memcpy(out, s->buffer + s->position, static_cast<size_t>(take));
    out += take;
    length -= take;
    s->position += take;
  }
}

void KeccakFinal(NKeccak* s, u8* out, i32 length) {
  if (!out || length <= 0) return;
  if (!Usable(s)) {
    memset(out, 0, static_cast<size_t>(length));
    return;
  }
  // Asking SHA3-256 for 40 bytes wipes bytes 32..39 and writes the digest to the first 32. SHAKE
  // has output length 0 and is not cut.
  if (s->outputLength > 0 && s->outputLength < length) {
    WipeBytes(out + s->outputLength, static_cast<u64>(length - s->outputLength));
    length = s->outputLength;
  }
  KeccakSqueeze(s, out, length);
  WipeBytes(s->lanes, sizeof s->lanes);
  WipeBytes(s->buffer, sizeof s->buffer);
  s->position = 0;
  s->phase = 2;
}

void KeccakWipe(NKeccak* s) {
  if (!s) return;
  WipeBytes(s, sizeof *s);
  // A zeroed phase would read as absorbing, so the state is marked finished; KeccakInit makes it
  // usable again.
  s->phase = 2;
}

void KeccakSponge(i32 rate, u8 domain, const void* data, i32 dataLength, u8* out, i32 outLength) {
  if (!out || outLength <= 0 || !RateUsable(rate)) return;
  if ((!data && dataLength != 0) || dataLength < 0) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  u64 lanes[25] = {};
  const u8* p = static_cast<const u8*>(data);
  for (; dataLength >= rate; p += rate, dataLength -= rate) {
    XorBlock(lanes, p, rate);
    KeccakF1600(lanes);
  }
  u8 block[168] = {};
  if (dataLength > 0) memcpy(block, p, static_cast<size_t>(dataLength));
  // The loop leaves fewer than rate bytes, so this index is in range. Input that is empty or an
  // exact multiple of the rate gets a block of padding alone.
  block[dataLength] ^= domain;
  block[rate - 1] ^= 0x80;
  XorBlock(lanes, block, rate);
  KeccakF1600(lanes);
  for (;;) {
    // At rate 136, 300 output bytes come as 136, 136 and 28, the last being three lanes and 4
    // bytes of the fourth. Output starts after the input has been absorbed, so out may overlap
    // data.
    i32 take = outLength < rate ? outLength : rate;
    i32 whole = take / 8;
    for (i32 i = 0; i < whole; ++i) memcpy(out + 8 * i, &lanes[i], 8);
    if (take % 8) {
      u8 partial[8];
      memcpy(partial, &lanes[whole], 8);
      memcpy(out + 8 * whole, partial, static_cast<size_t>(take % 8));
      WipeBytes(partial, sizeof partial);
    }
    out += take;
    outLength -= take;
    if (outLength == 0) break;
    KeccakF1600(lanes);
  }
  WipeBytes(lanes, sizeof lanes);
  WipeBytes(block, sizeof block);
}

void Sha3_256(const void* data, i32 length, u8 out[32]) {
  if (!out) return;
  if (length < 0 || (!data && length > 0)) {
    WipeBytes(out, 32);
    return;
  }
  KeccakSponge(136, 0x06, data, length, out, 32);
}

void Sha3_512(const void* data, i32 length, u8 out[64]) {
  if (!out) return;
  if (length < 0 || (!data && length > 0)) {
    WipeBytes(out, 64);
    return;
  }
  KeccakSponge(72, 0x06, data, length, out, 64);
}

void Shake256(const void* data, i32 length, u8* out, i32 outLength) {
  if (!out || outLength <= 0) return;
  if (length < 0 || (!data && length > 0)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  KeccakSponge(136, 0x1F, data, length, out, outLength);
}
