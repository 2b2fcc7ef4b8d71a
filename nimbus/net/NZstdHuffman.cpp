#include "NZstdHuffman.h"

#include <string.h>

#include "NCodecCpu.h"
#include "NZstdFse.h"
#include "NZstdTables.h"

namespace {

constexpr int kMaxWeights = 255;

inline int HighBit(u32 v) { return 31 - __builtin_clz(v); }

// Weights of an FSE-compressed description: two states take turns over one backward stream until it is
// used up; the state that did not make the last move then gives one more weight.
int DecodeWeights(const u8* src, i64 n, const ZstdFseDistribution* d, u8* weights) {
  ZstdFseCell cells[1 << kZstdWeightsMaxLog];
  if (!ZstdBuildFseTable(d, cells)) return -1;
  ZstdBackReader br;
  if (!ZstdBackInit(&br, src, n)) return -1;
  u32 log = static_cast<u32>(d->accuracyLog);
  ZstdBackReload(&br);
  u32 s1 = static_cast<u32>(ZstdBackRead(&br, log));
  u32 s2 = static_cast<u32>(ZstdBackRead(&br, log));
  if (ZstdBackBitsLeft(&br) < 0) return -1;
  int count = 0;
  // While the stream's start is at least 8 bytes away, 64 bits or more are left and a reload leaves 57 in
  // the container: four moves of each state (at most 7 bits each) need neither a reload nor a check
  // between them. The room for weights is checked as the loop below checks it.
  while (ZstdBackFar(&br) && count + 8 <= kMaxWeights - 2) {
    ZstdBackReload(&br);
    for (int k = 0; k < 4; ++k) {
      weights[count++] = cells[s1].symbol;
      s1 = cells[s1].nextBase + static_cast<u32>(ZstdBackRead(&br, cells[s1].bits));
      weights[count++] = cells[s2].symbol;
      s2 = cells[s2].nextBase + static_cast<u32>(ZstdBackRead(&br, cells[s2].bits));
    }
  }
  for (;;) {
    if (count > kMaxWeights - 2) return -1;
    ZstdBackReload(&br);
    weights[count++] = cells[s1].symbol;
    s1 = cells[s1].nextBase + static_cast<u32>(ZstdBackRead(&br, cells[s1].bits));
    if (ZstdBackBitsLeft(&br) < 0) {
      weights[count++] = cells[s2].symbol;
      break;
    }
    ZstdBackReload(&br);
    weights[count++] = cells[s2].symbol;
    s2 = cells[s2].nextBase + static_cast<u32>(ZstdBackRead(&br, cells[s2].bits));
    if (ZstdBackBitsLeft(&br) < 0) {
      if (count > kMaxWeights - 1) return -1;
      weights[count++] = cells[s1].symbol;
      break;
    }
  }
  return count;
}

// Completes the weights with the implied last one and fills the table.
bool FromWeights(u8* weights, int count, ZstdHuffmanTable* t) {
  if (count < 1 || count > kMaxWeights) return false;
  // Symbols per weight; the sum of the codes' shares (2^(w-1) for weight w) comes from these counts.
  u32 rankCount[kZstdHuffmanMaxBits + 1] = {0};
  for (int i = 0; i < count; ++i) {
    if (weights[i] > kZstdHuffmanMaxBits) return false;
    rankCount[weights[i]]++;
  }
  u32 total = 0;
  for (int w = 1; w <= kZstdHuffmanMaxBits; ++w) total += rankCount[w] << (w - 1);
  if (total == 0) return false;
  int maxBits = HighBit(total) + 1;
  if (maxBits > kZstdHuffmanMaxBits) return false;
  u32 rest = (1u << maxBits) - total;
  if (rest & (rest - 1)) return false;
  u32 last = static_cast<u32>(HighBit(rest) + 1);
  weights[count++] = static_cast<u8>(last);
  rankCount[last]++;
  // Longest codes (lowest weight) first, symbols ascending within a weight; a weight-w code covers
  // 2^(w-1) entries. The symbols are first sorted by weight, so that each weight's entries are written
  // with one width of store: 2, 4 or 8 bytes per symbol, or groups of 8 bytes.
  u32 first[kZstdHuffmanMaxBits + 2];  // each weight's first place in order
  u8 order[kMaxWeights + 1];
  first[1] = 0;
  for (int w = 1; w <= kZstdHuffmanMaxBits; ++w) first[w + 1] = first[w] + rankCount[w];
  u32 next[kZstdHuffmanMaxBits + 1];
  memcpy(next, first, sizeof(next));
  for (int s = 0; s < count; ++s)
    if (weights[s]) order[next[weights[s]]++] = static_cast<u8>(s);
  u16* p = t->entries;
  for (u32 w = 1; w <= kZstdHuffmanMaxBits; ++w) {
    const u8* sym = order + first[w];
    const u8* symEnd = order + first[w + 1];
    u16 length = static_cast<u16>(maxBits + 1 - static_cast<int>(w));
    u32 span = 1u << (w - 1);
    if (span == 1) {
      for (; sym != symEnd; ++sym, ++p) *p = static_cast<u16>((*sym << 8) | length);
    } else if (span == 2) {
      for (; sym != symEnd; ++sym, p += 2) {
        u32 two = ((*sym << 8) | length) * 0x00010001u;
        memcpy(p, &two, 4);
      }
    } else {
      for (; sym != symEnd; ++sym, p += span) {
        u64 four = static_cast<u64>((*sym << 8) | length) * 0x0001000100010001ull;
        for (u32 i = 0; i < span; i += 4) memcpy(p + i, &four, 8);
      }
    }
  }
  t->maxBits = maxBits;
  t->valid = 1;
  return true;
}

// Decodes a stream until its bits are used up, writing at most `room` symbols; the number written, or
// -1 when the stream ends inside a code or overflows the room.
i64 DecodeStreamUntilEnd(const ZstdHuffmanTable* t, const u8* src, i64 n, u8* out, i64 room) {
  ZstdBackReader br;
  if (!ZstdBackInit(&br, src, n)) return -1;
  const u32 bits = static_cast<u32>(t->maxBits);
  u8* op = out;
  u8* end = out + room;
  // Four symbols per reload while the stream's start is far and the room is ample.
  while (ZstdBackFar(&br) && end - op >= 4) {
    ZstdBackReload(&br);
    for (int k = 0; k < 4; ++k) {
      u16 e = t->entries[ZstdBackPeek(&br, bits)];
      *op++ = static_cast<u8>(e >> 8);
      ZstdBackSkip(&br, e & 0xFF);
    }
  }
  for (;;) {
    ZstdBackReload(&br);
    i64 left = ZstdBackBitsLeft(&br);
    if (left <= 0) return left == 0 ? op - out : -1;
    if (op == end) return -1;
    u16 e = t->entries[ZstdBackPeek(&br, bits)];
    *op++ = static_cast<u8>(e >> 8);
    ZstdBackSkip(&br, e & 0xFF);
  }
}

// The four-stream fast path keeps each stream in a container holding its next bits at the top and a
// marker bit below them: the marker's position is the count of bits taken since the last load, so a
// symbol is a shift, a lookup, a store and a shift, with no separate count to keep.
constexpr int kMarkedPerReload = 5;
static_assert(7 + kMarkedPerReload * kZstdHuffmanMaxBits <= 63, "the marker stays in the container");

inline u64 MarkedLoad(const u8* p, u32 taken) { return (ZstdLoad64(p) | 1) << taken; }

// Moves back over the whole bytes taken: at most 7 (at most 7 + 5 * 11 bits are taken between reloads).
__attribute__((always_inline)) inline void MarkedReload(u64* c, const u8** p) {
  u32 taken = static_cast<u32>(__builtin_ctzll(*c));
  *p -= taken >> 3;
  *c = MarkedLoad(*p, taken & 7);
}

__attribute__((always_inline)) inline void MarkedSymbol(const u16* entries, u32 shift, u64* c, u8* out) {
  u32 e = entries[*c >> shift];
  *out = static_cast<u8>(e >> 8);
  *c <<= (e & 63);  // the length; the symbol above bit 8 does not reach the shift count
}

// Rounds of five symbols per stream that keep a stream's reloads 8 bytes clear of its start and its output
// within its quarter.
inline i64 MarkedRounds(const ZstdBackReader* br, const u8* p, const u8* op, const u8* end, i64 most) {
  i64 byInput = (p - br->base - 8) / 7;
  i64 byOutput = (end - op) / kMarkedPerReload;
  i64 r = byInput < byOutput ? byInput : byOutput;
  return r < most ? r : most;
}

// The four streams while each is far from its start and its output far from its end; the number of
// rounds that stay so is worked out before they run. The readers are left where the streams stopped.
__attribute__((always_inline)) inline void DecodeInterleavedFast(const u16* entries, u32 bits, ZstdBackReader* br,
                                                                 u8** op, u8* const* end) {
  const u32 shift = 64 - bits;
  const u8 *p0 = br[0].ptr, *p1 = br[1].ptr, *p2 = br[2].ptr, *p3 = br[3].ptr;
  u64 c0 = MarkedLoad(p0, br[0].consumed), c1 = MarkedLoad(p1, br[1].consumed);
  u64 c2 = MarkedLoad(p2, br[2].consumed), c3 = MarkedLoad(p3, br[3].consumed);
  u8 *o0 = op[0], *o1 = op[1], *o2 = op[2], *o3 = op[3];
  for (;;) {
    i64 rounds = MarkedRounds(&br[0], p0, o0, end[0], INT64_MAX);
    rounds = MarkedRounds(&br[1], p1, o1, end[1], rounds);
    rounds = MarkedRounds(&br[2], p2, o2, end[2], rounds);
    rounds = MarkedRounds(&br[3], p3, o3, end[3], rounds);
    if (rounds <= 0) break;
    for (; rounds > 0; --rounds) {
      MarkedReload(&c0, &p0);
      MarkedReload(&c1, &p1);
      MarkedReload(&c2, &p2);
      MarkedReload(&c3, &p3);
      for (int i = 0; i < kMarkedPerReload; ++i) {
        MarkedSymbol(entries, shift, &c0, o0 + i);
        MarkedSymbol(entries, shift, &c1, o1 + i);
        MarkedSymbol(entries, shift, &c2, o2 + i);
        MarkedSymbol(entries, shift, &c3, o3 + i);
      }
      o0 += kMarkedPerReload;
      o1 += kMarkedPerReload;
      o2 += kMarkedPerReload;
      o3 += kMarkedPerReload;
    }
  }
  const u8* p[4] = {p0, p1, p2, p3};
  const u64 c[4] = {c0, c1, c2, c3};
  u8* o[4] = {o0, o1, o2, o3};
  for (int k = 0; k < 4; ++k) {
    br[k].ptr = p[k];
    br[k].container = ZstdLoad64(p[k]);
    br[k].consumed = static_cast<u32>(__builtin_ctzll(c[k]));
    op[k] = o[k];
  }
}

// The four streams decoded side by side, each into its quarter of the literals (rounded up; the last
// stream gives the rest). A stream that does not give exactly its quarter fails the block: other decoders
// place each stream's literals at its quarter, so a split that differs has no one agreed reading.
__attribute__((always_inline)) inline bool DecodeInterleavedBody(const ZstdHuffmanTable* t, const u8* const* starts,
                                                                 const i64* sizes, u8* out, i64 count) {
  i64 seg = (count + 3) / 4;
  if (count - 3 * seg < 0) return false;
  ZstdBackReader br[4];
  u8* op[4];
  u8* end[4];
  for (int k = 0; k < 4; ++k) {
    if (!ZstdBackInit(&br[k], starts[k], sizes[k])) return false;
    op[k] = out + k * seg;
    end[k] = k < 3 ? op[k] + seg : out + count;
  }
  const u32 bits = static_cast<u32>(t->maxBits);
  const u16* entries = t->entries;
  if (ZstdBackFar(&br[0]) && ZstdBackFar(&br[1]) && ZstdBackFar(&br[2]) && ZstdBackFar(&br[3]))
    DecodeInterleavedFast(entries, bits, br, op, end);
  for (int k = 0; k < 4; ++k) {
    for (;;) {
      ZstdBackReload(&br[k]);
      i64 left = ZstdBackBitsLeft(&br[k]);
      if (left <= 0) {
        if (left < 0 || op[k] != end[k]) return false;
        break;
      }
      if (op[k] == end[k]) return false;
      u16 e = entries[ZstdBackPeek(&br[k], bits)];
      *op[k]++ = static_cast<u8>(e >> 8);
      ZstdBackSkip(&br[k], e & 0xFF);
    }
  }
  return true;
}

// Built twice, as the sequence loop is: BMI2's shifts take the variable-width peeks in one instruction.
bool DecodeInterleavedPlain(const ZstdHuffmanTable* t, const u8* const* starts, const i64* sizes, u8* out,
                            i64 count) {
  return DecodeInterleavedBody(t, starts, sizes, out, count);
}

#if CODEC_HAS_BMI2_PATH
__attribute__((target("bmi2"))) bool DecodeInterleavedBmi2(const ZstdHuffmanTable* t, const u8* const* starts,
                                                           const i64* sizes, u8* out, i64 count) {
  return DecodeInterleavedBody(t, starts, sizes, out, count);
}
#endif

bool DecodeInterleaved(const ZstdHuffmanTable* t, const u8* const* starts, const i64* sizes, u8* out, i64 count) {
#if CODEC_HAS_BMI2_PATH
  if (CodecCpuHasBmi2()) return DecodeInterleavedBmi2(t, starts, sizes, out, count);
#endif
  return DecodeInterleavedPlain(t, starts, sizes, out, count);
}

}  // namespace

bool ZstdReadHuffmanTree(ZstdByteReader* r, ZstdHuffmanTable* t) {
  t->valid = 0;
  const u8* h = ZstdTakeBytes(r, 1);
  if (!h) return false;
  u8 weights[kMaxWeights + 1];
  int count;
  if (*h >= 128) {
    count = *h - 127;
    const u8* p = ZstdTakeBytes(r, (count + 1) / 2);
    if (!p) return false;
    for (int i = 0; i < count; ++i) weights[i] = (i & 1) ? (p[i / 2] & 15) : (p[i / 2] >> 4);
  } else {
    const u8* p = ZstdTakeBytes(r, *h);
    if (!p) return false;
    ZstdByteReader sub;
    ZstdByteReaderInit(&sub, p, *h);
    ZstdFseDistribution d;
    if (!ZstdReadFseTable(&sub, kZstdWeightsMaxLog, &d)) return false;
    count = DecodeWeights(sub.cursor, sub.available, &d, weights);
    if (count < 0) return false;
  }
  return FromWeights(weights, count, t);
}

bool ZstdDecodeHuffmanStream(const ZstdHuffmanTable* t, const u8* src, i64 n, u8* out, i64 count) {
  return DecodeStreamUntilEnd(t, src, n, out, count) == count;
}

bool ZstdDecodeHuffman4Streams(const ZstdHuffmanTable* t, const u8* src, i64 n, u8* out, i64 count) {
  if (n < 6) return false;
  const u8* starts[4];
  i64 sizes[4];
  i64 used = 6;
  for (int k = 0; k < 3; ++k) {
    sizes[k] = src[2 * k] | (src[2 * k + 1] << 8);
    used += sizes[k];
  }
  sizes[3] = n - used;
  if (sizes[3] < 0) return false;
  starts[0] = src + 6;
  for (int k = 1; k < 4; ++k) starts[k] = starts[k - 1] + sizes[k - 1];
  return DecodeInterleaved(t, starts, sizes, out, count);
}
