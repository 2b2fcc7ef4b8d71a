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
  u32 total = 0;
  for (int i = 0; i < count; ++i) {
    if (weights[i] > kZstdHuffmanMaxBits) return false;
    if (weights[i]) total += 1u << (weights[i] - 1);
  }
  if (total == 0) return false;
  int maxBits = HighBit(total) + 1;
  if (maxBits > kZstdHuffmanMaxBits) return false;
  u32 rest = (1u << maxBits) - total;
  if (rest & (rest - 1)) return false;
  weights[count++] = static_cast<u8>(HighBit(rest) + 1);
  // Longest codes (lowest weight) first, symbols ascending within a weight; a weight-w code covers
  // 2^(w-1) entries.
  u32 pos = 0;
  u32 size = 1u << maxBits;
  for (int w = 1; w <= maxBits; ++w) {
    u16 length = static_cast<u16>(maxBits + 1 - w);
    u32 span = 1u << (w - 1);
    for (int s = 0; s < count; ++s) {
      if (weights[s] != w) continue;
      if (pos + span > size) return false;
      u16 e = static_cast<u16>((s << 8) | length);
      for (u32 i = 0; i < span; ++i) t->entries[pos + i] = e;
      pos += span;
    }
  }
  if (pos != size) return false;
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

// The four streams decoded side by side, each into its quarter of the literals (rounded up; the last
// stream gives the rest). A stream that does not give exactly its quarter fails the block: other decoders
// place each stream's literals at its quarter, so a split that differs has no one agreed reading.
// While every stream has 8 bytes before its position a reload needs no clamping and leaves at least 57
// bits: five symbols of at most 11 bits per stream and reload.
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
  constexpr int kPerReload = 5;
  static_assert(kPerReload * kZstdHuffmanMaxBits <= 57, "symbols per reload");
  while (ZstdBackFar(&br[0]) && ZstdBackFar(&br[1]) && ZstdBackFar(&br[2]) && ZstdBackFar(&br[3]) &&
         end[0] - op[0] >= kPerReload && end[1] - op[1] >= kPerReload && end[2] - op[2] >= kPerReload &&
         end[3] - op[3] >= kPerReload) {
    for (int k = 0; k < 4; ++k) ZstdBackReloadFar(&br[k]);
    for (int i = 0; i < kPerReload; ++i) {
      for (int k = 0; k < 4; ++k) {
        u16 e = entries[ZstdBackPeek(&br[k], bits)];
        op[k][i] = static_cast<u8>(e >> 8);
        ZstdBackSkip(&br[k], e & 0xFF);
      }
    }
    for (int k = 0; k < 4; ++k) op[k] += kPerReload;
  }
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
