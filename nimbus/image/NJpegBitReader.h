// The bit reader over unstuffed entropy-coded bytes, and the unstuffing that produces them with the
// offsets at which each restart interval starts. Bits are taken most significant first; a read never goes
// past the bit end, which the decoders move to the end of the interval being read.
#pragma once
#include <string.h>

#include "NClasses/NByteArray.h"

struct JpegBitReader {
  NByteArray bytes;  // shared copy of the unstuffed bytes
  const u8* data;
  u32 size;
  u32 cursor;  // in bits
  u32 end;     // in bits; never beyond the buffer
  u8 order;    // 0: bit 7 of each byte first (the only order the decoders select)
};

void JpegBitReaderInit(JpegBitReader* r, const NByteArray* bytes);
void JpegBitReaderRelease(JpegBitReader* r);
// Orders 0..3 are accepted, larger values ignored; all of them read bit 7 first.
void JpegBitReaderSetOrder(JpegBitReader* r, u32 order);
void JpegBitReaderSeek(JpegBitReader* r, u64 bit);
void JpegBitReaderSetEnd(JpegBitReader* r, u64 bit);
// False, with the cursor at the end, when fewer than n bits remain.
bool JpegBitReaderSkip(JpegBitReader* r, u32 n);
// One bit, or -1 when none is left.
i32 JpegBitReaderReadBit(JpegBitReader* r);
inline bool JpegBitReaderExhausted(const JpegBitReader* r) { return r->cursor >= r->end; }
inline u32 JpegBitsLeft(const JpegBitReader* r) { return r->cursor < r->end ? r->end - r->cursor : 0; }

// The next 57 or more bits at the top of a 64-bit value (zeros past the buffer); the cursor stays.
inline u64 JpegBitWindow(const JpegBitReader* r) {
  u32 byte = r->cursor >> 3;
  u64 v = 0;
  if (u64(byte) + 8 <= r->size) {
    memcpy(&v, r->data + byte, 8);
    v = __builtin_bswap64(v);
  } else {
    for (u32 i = 0; i < 8 && byte + i < r->size; ++i) v |= u64(r->data[byte + i]) << (56 - 8 * i);
  }
  return v << (r->cursor & 7);
}

// n bits (0..16), most significant first; bits past the end count as 0 and the cursor stops at the end.
inline u32 JpegReadBits(JpegBitReader* r, u32 n) {
  if (n == 0) return 0;
  u32 left = JpegBitsLeft(r);
  u32 v = static_cast<u32>(JpegBitWindow(r) >> (64 - n));
  if (left >= n) {
    r->cursor += n;
    return v;
  }
  v &= ~((u32(1) << (n - left)) - 1);
  r->cursor = r->end > r->cursor ? r->end : r->cursor;
  return v;
}

// One bit; 0 with the cursor unmoved past the end.
inline u32 JpegReadBit(JpegBitReader* r) {
  if (r->cursor >= r->end) return 0;
  u32 c = r->cursor++;
  return (r->data[c >> 3] >> (7 - (c & 7))) & 1;
}

// Unstuffed scan bytes and where each restart interval begins: offsets[0] = 0, then the output length
// at each restart marker, the rest the final length; count + 1 entries for count intervals.
struct JpegScanBytes {
  NByteArray bytes;
  u32* offsets;
  i32 count;
};

// Returns the interval count N (1 + the restart markers seen), or 0 when memory runs out.
i32 JpegUnstuffScan(const u8* raw, u32 n, JpegScanBytes* out);
void JpegScanBytesRelease(JpegScanBytes* s);
// Bits of interval k: an index past the last offset takes the last offset.
void JpegScanInterval(const JpegScanBytes* s, i64 k, u64* from, u64* to);
