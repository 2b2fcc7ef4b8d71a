// The two bit sources of the Zstandard decoder.
//
// ZstdByteReader reads headers forwards, least significant bit first; once a read needs more than is left
// it sets overrun and every later read fails.
//
// ZstdBackReader reads an FSE or Huffman bitstream backwards: the stream's last byte holds an end marker
// (its highest set bit) and reading starts just below it, taking bits from the most significant end of a
// 64-bit container that is reloaded from ever earlier bytes. Bits before the stream's first byte read as
// zeros; BackBitsLeft tells how many real bits remain (negative after an overrun), so callers check it
// where the format needs the stream to be used up exactly or not passed.
#pragma once
#include <string.h>

#include "NClasses/NTypes.h"

struct ZstdByteReader {
  const u8* cursor;
  i64 available;
  i32 bitOffset;
  u8 overrun;
};

inline void ZstdByteReaderInit(ZstdByteReader* r, const u8* data, i64 n) {
  r->cursor = data;
  r->available = n;
  r->bitOffset = 0;
  r->overrun = 0;
}

// n whole bytes at a byte boundary: a pointer to them, or null (with overrun set) when they are not there.
inline const u8* ZstdTakeBytes(ZstdByteReader* r, i64 n) {
  if (r->overrun || r->bitOffset != 0 || n < 0 || n > r->available) {
    r->overrun = 1;
    return nullptr;
  }
  const u8* p = r->cursor;
  r->cursor += n;
  r->available -= n;
  return p;
}

inline void ZstdAlignToByte(ZstdByteReader* r) {
  if (r->bitOffset) {
    r->cursor++;
    r->available--;
    r->bitOffset = 0;
  }
}

inline u64 ZstdLoad64(const u8* p) {
  u64 v;
  memcpy(&v, p, 8);
  return v;
}
inline u32 ZstdLoad32(const u8* p) {
  u32 v;
  memcpy(&v, p, 4);
  return v;
}

// The general form of ZstdReadBits: byte by byte, with every check.
u64 ZstdReadBitsSlow(ZstdByteReader* r, i32 n);

// 1 to 64 bits, least significant first across bytes; 0 with overrun set when they are not there. Table
// descriptions are read a few bits at a time, so the common case (up to 56 bits with 8 bytes left) is one
// load inline.
inline u64 ZstdReadBits(ZstdByteReader* r, i32 n) {
  if (r->overrun || n < 1 || n > 56 || r->available < 8) return ZstdReadBitsSlow(r, n);
  u64 v = (ZstdLoad64(r->cursor) >> r->bitOffset) & ((u64{1} << n) - 1);
  i32 end = r->bitOffset + n;
  r->cursor += end >> 3;
  r->available -= end >> 3;
  r->bitOffset = end & 7;
  return v;
}

struct ZstdBackReader {
  u64 container;
  u32 consumed;      // bits of the container already taken, from the top
  const u8* ptr;     // where the container was loaded from
  const u8* base;    // first byte the container may be loaded from
  i64 padBits;       // zero bits in front of a stream shorter than 8 bytes
  u8 pad[8];         // such a short stream, right-aligned
};

// False for an empty stream or one whose last byte is 0 (no end marker).
inline bool ZstdBackInit(ZstdBackReader* r, const u8* data, i64 n) {
  if (n <= 0 || data[n - 1] == 0) return false;
  if (n >= 8) {
    r->base = data;
    r->ptr = data + n - 8;
    r->padBits = 0;
  } else {
    memset(r->pad, 0, 8);
    memcpy(r->pad + 8 - n, data, static_cast<size_t>(n));
    r->base = r->pad;
    r->ptr = r->pad;
    r->padBits = (8 - n) * 8;
  }
  r->container = ZstdLoad64(r->ptr);
  r->consumed = static_cast<u32>(__builtin_clz(data[n - 1])) - 24 + 1;
  return true;
}

// The next n bits (0 to 56 after a reload), most significant first, without taking them.
inline u64 ZstdBackPeek(const ZstdBackReader* r, u32 n) {
  return (r->container << (r->consumed & 63)) >> 1 >> (63 - n);
}
inline void ZstdBackSkip(ZstdBackReader* r, u32 n) { r->consumed += n; }
inline u64 ZstdBackRead(ZstdBackReader* r, u32 n) {
  u64 v = ZstdBackPeek(r, n);
  r->consumed += n;
  return v;
}

// Moves the container back over the bytes fully consumed; afterwards at least 57 bits can be read unless
// the stream's start is near.
inline void ZstdBackReload(ZstdBackReader* r) {
  if (r->consumed > 64) return;  // already past the start: leave it for the caller's check
  i64 bytes = r->consumed >> 3;
  i64 room = r->ptr - r->base;
  if (bytes > room) bytes = room;
  r->ptr -= bytes;
  r->consumed -= static_cast<u32>(bytes * 8);
  r->container = ZstdLoad64(r->ptr);
}

// True while the fast path may take 57 bits between reloads without reaching the stream's start.
inline bool ZstdBackFar(const ZstdBackReader* r) { return r->ptr - r->base >= 8; }

inline i64 ZstdBackBitsLeft(const ZstdBackReader* r) {
  return (r->ptr - r->base) * 8 + 64 - static_cast<i64>(r->consumed) - r->padBits;
}
