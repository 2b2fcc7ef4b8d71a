/*
 * Decodes the tag and length of one DER element in place; the whole-element and INTEGER readers
 * both go through DerReadHeader, which writes its result only after every check has passed.
 */
#include "NDer.h"

#include <string.h>

bool DerReadHeader(const u8* p, i32 available, NDerElement* out) {
  if (!p || !out || available < 2) return false;
  u8 tag = p[0];
  if ((tag & 0x1F) == 0x1F) return false;  // high-tag-number form
  u8 first = p[1];
  i32 header = 2;
  u32 length = first;
  if (first >= 0x80) {
    i32 count = first & 0x7F;
    if (count == 0 || count > 4) return false;  // indefinite, or 2^32 and beyond
    if (count > available - 2) return false;
    if (p[2] == 0) return false;  // a leading zero byte is never the shortest form
    length = 0;
    for (i32 i = 0; i < count; ++i) length = length << 8 | p[2 + i];
    // 81 7F is refused because 127 fits the one-byte form, while 81 80 gives 128; the upper bound
    // keeps the cast to i32 from going negative.
    if (length >= 0x80000000u || length < 0x80) return false;
    header = 2 + count;
  }
  // The header already fits in available, so this difference cannot wrap when made unsigned.
  if (length > static_cast<u32>(available - header)) return false;
  out->start = p;
  out->tag = tag;
  out->headerLength = header;
  out->contentLength = static_cast<i32>(length);
  return true;
}

bool DerReadWhole(const u8* p, i32 length, i32 tag, NDerElement* out) {
  return DerReadHeader(p, length, out) && out->tag == tag && DerTotal(out) == length;
}

i32 DerReadUnsignedInt(const u8* p, i32 available, u8* destination, i32 capacity, i32* outLength) {
  NDerElement e;
  if (!destination || !outLength || capacity < 1) return -1;
  if (!DerReadHeader(p, available, &e) || e.tag != 0x02 || e.contentLength < 1) return -1;
  const u8* c = DerContent(&e);
  i32 n = e.contentLength;
  // Content 00 80 yields the one byte 80, but a lone 00 stays, so zero still has length 1.
  if (n >= 2 && c[0] == 0) {
    ++c;
    --n;
  }
  if (n > capacity) return -1;
  memcpy(destination, c, static_cast<size_t>(n));
  *outLength = n;
  return DerTotal(&e);
}
