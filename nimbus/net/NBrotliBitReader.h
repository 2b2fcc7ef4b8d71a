// The bit source of the Brotli decoder: bits least significant first, up to 64 buffered. Missing input
// reads as zero bits; taking bits that are not there drives the count below zero, which is the overrun
// state (sticky: nothing is loaded after the input's end). Decoding peeks a code's full width and takes
// only its own length, so a short code at the very end of the input still decodes.
#pragma once
#include <string.h>

#include "NClasses/NTypes.h"

struct BrotliBitReader {
  const u8* next;  // next byte not yet loaded
  const u8* end;   // just past the input
  u64 bits;        // the next bit of the stream is bit 0
  i32 count;       // valid bits; negative once a read went past the input
};

inline void BrotliBitReaderInit(BrotliBitReader* br, const u8* data, i32 size) {
  br->next = data;
  br->end = data + size;
  br->bits = 0;
  br->count = 0;
}

// Loads whole bytes until at least 56 bits are buffered or the input ends. With 8 bytes left it loads a
// word at once, whatever the count (0 to 63): bits above the count are then the next input bytes, which
// a later load writes again unchanged, so a full buffer needs no test of its own. The reader cannot be
// overrun while 8 bytes are left.
inline void BrotliRefill(BrotliBitReader* br) {
  if (__builtin_expect(br->end - br->next >= 8, 1)) {
    // count | 56 is count plus the whole bytes loaded.
    u64 v;
    memcpy(&v, br->next, 8);
    br->bits |= v << br->count;
    br->next += (63 - br->count) >> 3;
    br->count |= 56;
    return;
  }
  if (static_cast<u32>(br->count) >= 56) return;  // full, or past the input's end
  while (br->count <= 56 && br->next < br->end) {
    br->bits |= static_cast<u64>(*br->next++) << br->count;
    br->count += 8;
  }
}

inline u32 BrotliPeekBits(BrotliBitReader* br, u32 n) {
  BrotliRefill(br);
  return static_cast<u32>(br->bits & ((1ull << n) - 1));
}

inline void BrotliSkipBits(BrotliBitReader* br, u32 n) {
  br->bits >>= n;
  br->count -= static_cast<i32>(n);
}

// n (0 to 32) bits; past the input's end they read as zeros and the overrun state is set.
inline u32 BrotliReadBits(BrotliBitReader* br, u32 n) {
  u32 v = BrotliPeekBits(br, n);
  BrotliSkipBits(br, n);
  return v;
}

// n (0 to 32) bits the caller has made sure are buffered by a refill: the hot loops count the bits a
// refill covers and take several values after one.
inline u32 BrotliTakeBits(BrotliBitReader* br, u32 n) {
  u64 v = br->bits & ((u64{1} << n) - 1);
  BrotliSkipBits(br, n);
  return static_cast<u32>(v);
}

inline bool BrotliOverrun(const BrotliBitReader* br) { return br->count < 0; }

// Drops the bits up to the next byte boundary and hands the buffered whole bytes back to the input.
inline void BrotliAlignAndUnload(BrotliBitReader* br) {
  if (br->count < 0) return;
  br->count &= ~7;
  br->next -= br->count >> 3;
  br->bits = 0;
  br->count = 0;
}
