// NCodecOutput: the growing output block of the one-shot Brotli and Zstandard decoders. The block is laid
// out as an NByteArray record (header, then the bytes), so a finished output becomes the result array
// without a copy. It is also the decoders' window: matches reach straight back into it. Past the capacity
// lie kCodecOutputSlack spare bytes, so copy loops may write whole 16- or 32-byte chunks beyond the end of
// what they produce.
#pragma once
#include "NClasses/NByteArray.h"

constexpr i64 kCodecOutputSlack = 64;

struct NCodecOutput {
  NByteArrayHeader* block;  // null until the first reservation
  u8* data;                 // the bytes, just after the header
  i64 capacity;             // bytes usable before the slack
  i64 size;                 // bytes produced
  i64 cap;                  // 0: none; otherwise size never passes it
};

void CodecOutputInit(NCodecOutput* o, i64 cap);
// Room for n more bytes: fails for a negative n, past the cap or past the largest NByteArray, and when
// memory runs out. Capacity grows to 65,536 first, then doubles, or to size + n + 65,536 when doubling
// is not enough; it never grows past the cap.
bool CodecOutputGrow(NCodecOutput* o, i64 n);
inline bool CodecOutputReserve(NCodecOutput* o, i64 n) {
  return (n >= 0 && n <= o->capacity - o->size) || CodecOutputGrow(o, n);
}
// A first capacity from a size the input announces; never beyond the cap, and only a hint: a failed or
// clamped allocation leaves the normal growth to do the rest.
void CodecOutputPresize(NCodecOutput* o, i64 n);
// Hands the produced bytes over as an array (empty for none) and leaves the output empty.
NByteArray CodecOutputTake(NCodecOutput* o);
void CodecOutputRelease(NCodecOutput* o);
