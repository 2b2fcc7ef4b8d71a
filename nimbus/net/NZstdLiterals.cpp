/*
 * Turns the literals section of a Zstandard block into plain bytes in the frame state's literals
 * buffer and reports how many there are. A bit-packed little-endian header gives the type and
 * sizes; raw bytes are then copied, a run is filled, and the rest is Huffman-decoded. The buffer
 * and the Huffman tree live in the frame state between calls, so blocks must be read in order: a
 * later one may reuse the tree.
 */
#include "NClasses/NMemory.h"
#include "NZstdFrameState.h"

namespace {

// Sequence execution loads literals in whole 16-byte chunks and may read up to 32 bytes past the
// last one.
constexpr i64 kLiteralsSlack = 32;

bool LiteralsRoom(ZstdFrameState* s, i64 n) {
  if (n + kLiteralsSlack <= s->literalsCapacity) return true;
  // Old contents need not survive, so the block is freed first. Capacity stays 0 if the allocation
  // fails, which makes the next call allocate again.
  MemFree(s->literals);
  s->literalsCapacity = 0;
  s->literals = static_cast<u8*>(MemAlloc(static_cast<u64>(n + kLiteralsSlack)));
  if (!s->literals) return false;
  s->literalsCapacity = n + kLiteralsSlack;
  return true;
}

}  // namespace

bool ZstdReadLiterals(ZstdFrameState* s, ZstdByteReader* r, i64* count) {
  const u8* h = ZstdTakeBytes(r, 1);
  if (!h) return false;
  int type = h[0] & 3;
  int format = (h[0] >> 2) & 3;
  if (type < 2) {
    // Raw or RLE: the regenerated size alone, in 5, 12 or 20 bits.
    i64 size;
    if ((format & 1) == 0) {
      // The format's upper bit is already the lowest bit of this 5-bit size, so formats 0 and 2
      // both land here.
      size = h[0] >> 3;
    } else if (format == 1) {
      const u8* p = ZstdTakeBytes(r, 1);
      if (!p) return false;
      // Bytes 0x54 and 0x03 give 5 | 0x30, or 53.
      size = (h[0] >> 4) | (p[0] << 4);
    } else {
      const u8* p = ZstdTakeBytes(r, 2);
      if (!p) return false;
      size = (h[0] >> 4) | (p[0] << 4) | (p[1] << 12);
    }
    if (!LiteralsRoom(s, size)) return false;
    if (type == 0) {
      const u8* p = ZstdTakeBytes(r, size);
      if (!p) return false;
      memcpy(s->literals, p, static_cast<size_t>(size));
    } else {
      const u8* p = ZstdTakeBytes(r, 1);
      if (!p) return false;
      memset(s->literals, p[0], static_cast<size_t>(size));
    }
    *count = size;
    return true;
  }
  // Huffman-coded, with a new tree (2) or the frame's last one (3): regenerated and compressed sizes of
  // 10, 10, 14 or 18 bits each, one stream for format 0, else four.
  static const int kExtraBytes[4] = {2, 2, 3, 4};
  static const int kSizeBits[4] = {10, 10, 14, 18};
  const u8* p = ZstdTakeBytes(r, kExtraBytes[format]);
  if (!p) return false;
  u64 v = h[0];
  for (int i = 0; i < kExtraBytes[format]; ++i) v |= static_cast<u64>(p[i]) << (8 * (i + 1));
  int bits = kSizeBits[format];
  // Both sizes follow the 4 type and format bits: format 3 uses 4 + 18 + 18 = 40 bits, exactly its
  // five bytes.
  i64 size = static_cast<i64>((v >> 4) & ((1u << bits) - 1));
  i64 compressed = static_cast<i64>((v >> (4 + bits)) & ((1u << bits) - 1));
  const u8* body = ZstdTakeBytes(r, compressed);
  if (!body) return false;
  ZstdByteReader sub;
  ZstdByteReaderInit(&sub, body, compressed);
  if (type == 2) {
    // The tree is read through sub, so what sub has left afterwards is the Huffman-coded data.
    if (!ZstdReadHuffmanTree(&sub, &s->huffman)) return false;
  } else if (!s->huffman.valid) {
    return false;
  }
  if (!LiteralsRoom(s, size)) return false;
  bool ok = format == 0 ? ZstdDecodeHuffmanStream(&s->huffman, sub.cursor, sub.available, s->literals, size)
                        : ZstdDecodeHuffman4Streams(&s->huffman, sub.cursor, sub.available, s->literals, size);
  if (!ok) return false;
  *count = size;
  return true;
}
