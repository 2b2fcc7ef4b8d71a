/*
 * Walks a compressed buffer frame by frame and rebuilds its bytes in one growing output.
 * ZstdDecodeBytes sets up the state and hands the input to DecodeAll, which picks a path by each
 * magic number; DecodeFrame then parses the header and runs the block loop. One byte reader is
 * shared throughout, so each step must consume exactly its own bytes for the next to start in the
 * right place. Failure travels up as false, and the output is taken only when the whole input
 * succeeded.
 */
#include "NZstdDecoder.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NXxh64.h"
#include "NZstdFrameState.h"

namespace {

constexpr u32 kFrameMagic = 0xFD2FB528u;
constexpr u32 kSkippableMagic = 0x184D2A50u;  // to 0x184D2A5F
constexpr u64 kUnknownSize = ~0ull;
// The announced content size may presize the output only this far beyond what the input could plausibly
// hold; past it the output grows as it is produced.
constexpr i64 kPresizeFloor = 16 << 20;
constexpr i64 kPresizeRatio = 16;

u64 ReadLittle(const u8* p, int n) {
  u64 v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<u64>(p[i]) << (8 * i);
  return v;
}

struct FrameHeader {
  u64 contentSize;  // kUnknownSize when absent
  u64 windowSize;
  bool checksum;
};

bool ReadFrameHeader(ZstdByteReader* r, FrameHeader* f) {
  const u8* d = ZstdTakeBytes(r, 1);
  // The 0x08 bit is reserved, so a header that sets it is rejected.
  if (!d || (d[0] & 0x08)) return false;
  bool single = (d[0] & 0x20) != 0;
  f->checksum = (d[0] & 0x04) != 0;
  static const int kDictBytes[4] = {0, 1, 2, 4};
  static const int kSizeBytes[4] = {0, 2, 4, 8};
  int dictBytes = kDictBytes[d[0] & 3];
  int sizeCode = d[0] >> 6;
  // A single-segment frame always carries a content size, so code 0 means one byte there instead
  // of an absent field. That also keeps the window size below from becoming kUnknownSize.
  int sizeBytes = single && sizeCode == 0 ? 1 : kSizeBytes[sizeCode];
  u64 window = 0;
  if (!single) {
    const u8* w = ZstdTakeBytes(r, 1);
    if (!w) return false;
    int log = 10 + (w[0] >> 3);
    if (log > 31) return false;
    u64 base = 1ull << log;
    // The low three bits add eighths of the base: byte 0x0B gives log 11, base 2048 and a window
    // of 2048 + 3 * 256 = 2816.
    window = base + (base / 8) * (w[0] & 7);
  }
  if (dictBytes) {
    const u8* p = ZstdTakeBytes(r, dictBytes);
    // A dictionary ID of zero names no dictionary and is accepted; any other value fails.
    if (!p || ReadLittle(p, dictBytes) != 0) return false;
  }
  f->contentSize = kUnknownSize;
  if (sizeBytes) {
    const u8* p = ZstdTakeBytes(r, sizeBytes);
    if (!p) return false;
    // The two-byte form is stored less 256, so a stored 0 means 256.
    f->contentSize = ReadLittle(p, sizeBytes) + (sizeBytes == 2 ? 256 : 0);
  }
  f->windowSize = single ? f->contentSize : window;
  return true;
}

void ClearTables(ZstdFrameState* s) {
  // With valid at 0, a block that asks to repeat a sequence table fails until this frame has
  // supplied one.
  s->literalLengths.valid = 0;
  s->offsets.valid = 0;
  s->matchLengths.valid = 0;
  s->huffman.valid = 0;
  s->repeat[0] = 1;
  s->repeat[1] = 4;
  s->repeat[2] = 8;
}

bool DecodeFrame(ZstdFrameState* s, ZstdByteReader* r, i64 inputSize) {
  FrameHeader f;
  if (!ReadFrameHeader(r, &f)) return false;
  ClearTables(s);
  s->windowSize = f.windowSize;
  s->frameStart = s->out.size;
  // Only while the output is still empty; later frames grow it as they go.
  if (f.contentSize != kUnknownSize && s->out.size == 0) {
    i64 hint = kPresizeFloor + kPresizeRatio * inputSize;
    CodecOutputPresize(&s->out, f.contentSize < static_cast<u64>(hint) ? static_cast<i64>(f.contentSize) : hint);
  }
  for (;;) {
    const u8* h = ZstdTakeBytes(r, 3);
    if (!h) return false;
    u32 header = static_cast<u32>(ReadLittle(h, 3));
    // Bit 0 marks the last block, bits 1 and 2 the type, the rest the size: bytes 29 00 00 (hex)
    // give last, type 0, size 5.
    bool last = header & 1;
    int type = (header >> 1) & 3;
    i64 size = header >> 3;
    switch (type) {
      case 0: {
        const u8* p = ZstdTakeBytes(r, size);
        if (!p || !ZstdOutputReserve(s, size)) return false;
        if (size) memcpy(s->out.data + s->out.size, p, static_cast<size_t>(size));
        s->out.size += size;
        break;
      }
      case 1: {
        // Here size counts output bytes; the input holds just the one byte to repeat.
        const u8* p = ZstdTakeBytes(r, 1);
        if (!p || !ZstdOutputReserve(s, size)) return false;
        if (size) memset(s->out.data + s->out.size, p[0], static_cast<size_t>(size));
        s->out.size += size;
        break;
      }
      case 2: {
        const u8* p = ZstdTakeBytes(r, size);
        if (!p) return false;
        ZstdByteReader block;
        // A reader of its own confines the literals and sequences to this block's bytes.
        ZstdByteReaderInit(&block, p, size);
        i64 literals;
        if (!ZstdReadLiterals(s, &block, &literals) || !ZstdExecuteSequences(s, &block, literals)) return false;
        break;
      }
      default:
        return false;
    }
    u64 produced = static_cast<u64>(s->out.size - s->frameStart);
    // Checked per block, so an overlong frame stops early; a short one is caught after the loop.
    if (f.contentSize != kUnknownSize && produced > f.contentSize) return false;
    if (last) break;
  }
  u64 produced = static_cast<u64>(s->out.size - s->frameStart);
  if (f.contentSize != kUnknownSize && produced != f.contentSize) return false;
  if (f.checksum) {
    const u8* c = ZstdTakeBytes(r, 4);
    if (!c) return false;
    u32 want = static_cast<u32>(ReadLittle(c, 4));
    const u8* start = produced ? s->out.data + s->frameStart : nullptr;
    // The frame stores only the low 32 bits of the 64-bit hash.
    if (static_cast<u32>(Xxh64(start, produced, 0)) != want) return false;
  }
  return true;
}

bool DecodeAll(ZstdFrameState* s, const u8* data, i64 n) {
  ZstdByteReader r;
  ZstdByteReaderInit(&r, data, n);
  while (r.available > 0) {
    const u8* m = ZstdTakeBytes(&r, 4);
    if (!m) return false;
    u32 magic = static_cast<u32>(ReadLittle(m, 4));
    if (magic == kFrameMagic) {
      if (!DecodeFrame(s, &r, n)) return false;
    } else if ((magic & 0xFFFFFFF0u) == kSkippableMagic) {
      const u8* sz = ZstdTakeBytes(&r, 4);
      if (!sz || !ZstdTakeBytes(&r, static_cast<i64>(ReadLittle(sz, 4)))) return false;
    } else {
      return false;
    }
  }
  return !s->error;
}

}  // namespace

NByteArray ZstdDecodeBytes(const void* data, i32 n, i64 cap) {
  if (!data || n < 4 || cap < 0) return BytesEmpty();
  ZstdFrameState* s = static_cast<ZstdFrameState*>(MemAlloc(sizeof(ZstdFrameState)));
  if (!s) return BytesEmpty();
  ClearTables(s);
  s->windowSize = 0;
  s->frameStart = 0;
  s->error = 0;
  s->literals = nullptr;
  s->literalsCapacity = 0;
  CodecOutputInit(&s->out, cap);
  NByteArray result = BytesEmpty();
  if (DecodeAll(s, static_cast<const u8*>(data), n)) {
    result = CodecOutputTake(&s->out);
  }
  CodecOutputRelease(&s->out);
  MemFree(s->literals);
  MemFree(s);
  return result;
}

NByteArray ZstdDecodeBuffer(NByteArray compressed, i64 cap) {
  NByteArray result = BytesEmpty();
  if (cap >= 0) result = ZstdDecodeBytes(BytesData(&compressed), static_cast<i32>(BytesSize(&compressed)), cap);
  // Released only after decoding, which reads straight from this array's data.
  BytesRelease(&compressed);
  return result;
}
