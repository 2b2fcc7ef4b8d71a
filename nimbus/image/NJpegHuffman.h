// Huffman tables of a JPEG file (canonical codes from 16 counts and a symbol list) and symbol decoding
// with an 8-bit lookahead; codes longer than 8 bits are found bit by bit. A second lookahead over the
// next kJpegFastBits bits gives a symbol together with its magnitude bits where both fit.
#pragma once
#include <string.h>

#include "NJpegBitReader.h"

struct JpegHuffEntry {
  u8 symbol;
  u8 length;
  u16 code;
};

constexpr u32 kJpegFastBits = 10;

// One entry of the combined lookahead: the symbol (bits 0..7), its code length (bits 8..11; 0 when the
// code is longer than the lookahead), the code and magnitude bits together (bits 12..15; 0 when they do
// not both fit) and then the signed value of the magnitude bits (bits 16..31), with magnitude bits
// symbol & 15.
inline u32 JpegFastSymbol(u32 e) { return e & 255; }
inline u32 JpegFastCodeLength(u32 e) { return (e >> 8) & 15; }
inline u32 JpegFastTotal(u32 e) { return (e >> 12) & 15; }
inline i32 JpegFastValue(u32 e) { return static_cast<i32>(e) >> 16; }

struct JpegHuffTable {
  i32 id;
  JpegHuffEntry entries[256];
  i32 entryCount;
  u16 firstCode[17];  // by code length 1..16
  u16 lastCode[17];
  i32 firstIndex[17];  // 1-based index of the length's first entry; 0 when the length has no code
  u8 lookLength[256];  // by the next 8 bits; 0 when no code of at most 8 bits starts there
  u8 lookSymbol[256];
  u8 valid;
  u32 fast[1u << kJpegFastBits];
};

// counts has 16 entries (countBytes of them present); symbols has symbolBytes. The table is left
// not valid for malformed input.
void JpegHuffTableBuild(JpegHuffTable* t, i32 id, const u8* counts, u32 countBytes, const u8* symbols, u32 symbolBytes);

i32 JpegHuffDecodeSlow(const JpegHuffTable* t, JpegBitReader* r);

// The next symbol, or -1 when no code matches within 16 bits or the bits run out.
inline i32 JpegHuffDecode(const JpegHuffTable* t, JpegBitReader* r) {
  if (JpegBitsLeft(r) >= 8) {
    u32 peek = static_cast<u32>(JpegBitWindow(r) >> 56);
    u32 n = t->lookLength[peek];
    if (n) {
      r->cursor += n;
      return t->lookSymbol[peek];
    }
  }
  return JpegHuffDecodeSlow(t, r);
}

// The signed value of s magnitude bits v.
inline i32 JpegExtend(i32 v, i32 s) {
  if (s == 0) return 0;
  if (s > 15) return v;
  return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v;
}

// The most bits one block can take (64 codes of at most 16 bits, each with at most 15 magnitude bits),
// plus the 64-bit window read past them: with this many left, a block needs no end checks.
constexpr u32 kJpegFastBlockBits = 64 * (16 + 15) + 64;

inline u64 JpegWindowAt(const u8* data, u32 pos) {
  u64 v;
  memcpy(&v, data + (pos >> 3), 8);
  return __builtin_bswap64(v) << (pos & 7);
}

// A block's bits held in a register: the next bits at the top of buf (avail of them valid, at least 31
// after a refill, so a code and its magnitude bits always fit), pos the position of buf's top bit.
struct JpegFastBits {
  u64 buf;
  u32 pos;
  u32 avail;
};

inline void JpegFastBitsLoad(JpegFastBits* b, const u8* data, u32 pos) {
  b->pos = pos;
  b->buf = JpegWindowAt(data, pos);
  b->avail = 64 - (pos & 7);
}

inline void JpegFastBitsSkip(JpegFastBits* b, u32 n) {
  b->buf <<= n;
  b->avail -= n;
  b->pos += n;
}

// For a reader with at least kJpegFastBlockBits left past the bits' position: a symbol and the value
// of its magnitude bits (symbol & 15 of them) by the combined lookahead, else by the code length and
// the window, else bit by bit; the bits move past both. False when no code matches (the reader's cursor
// then tells where).
inline bool JpegHuffDecodeValue(const JpegHuffTable* t, JpegBitReader* r, JpegFastBits* b, i32* symbol, i32* value) {
  if (b->avail < 31) JpegFastBitsLoad(b, r->data, b->pos);
  u32 e = t->fast[b->buf >> (64 - kJpegFastBits)];
  *symbol = static_cast<i32>(JpegFastSymbol(e));
  if (u32 total = JpegFastTotal(e)) {
    JpegFastBitsSkip(b, total);
    *value = JpegFastValue(e);
    return true;
  }
  if (u32 length = JpegFastCodeLength(e)) {
    // Too long for the combined entry, so the magnitude count is at least 1.
    u32 s = JpegFastSymbol(e) & 15;
    *value = JpegExtend(static_cast<i32>((b->buf << length) >> (64 - s)), static_cast<i32>(s));
    JpegFastBitsSkip(b, length + s);
    return true;
  }
  r->cursor = b->pos;
  i32 rs = JpegHuffDecodeSlow(t, r);
  if (rs < 0) return false;
  i32 s = rs & 15;
  *symbol = rs;
  *value = JpegExtend(static_cast<i32>(JpegReadBits(r, static_cast<u32>(s))), s);
  JpegFastBitsLoad(b, r->data, r->cursor);
  return true;
}
