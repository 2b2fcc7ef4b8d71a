/*
 * Walks ISO media boxes in place by offset, copying nothing but the header fields. BoxReaderNext
 * hands its window to ParseBoxHeader, which does the bounds checks, and then moves the cursor on
 * by the box's total size. To descend, a caller opens another reader over a box's payload range.
 * The brand tests read the leading ftyp box directly at fixed offsets, without a reader.
 */
#include "NBoxReader.h"

#include <string.h>

#include <initializer_list>

#include "image/NImageBytes.h"

namespace {

constexpr i64 kMaxBrandBuffer = i64(1) << 30;

}  // namespace

void BoxReaderInit(NBoxReader* reader, const void* data, i64 length, i64 start, i64 end) {
  reader->data = static_cast<const u8*>(data);
  reader->length = data && length > 0 ? length : 0;
  reader->cursor = start > 0 ? start : 0;
  reader->end = end >= 0 && end <= reader->length ? end : reader->length;
}

bool ParseBoxHeader(const void* data, i64 length, i64 position, NBox* out) {
  if (out) memset(out, 0, sizeof(*out));
  const u8* d = static_cast<const u8*>(data);
  // Checking position and length first keeps the subtraction from overflowing.
  if (!d || position < 0 || length < 8 || length - position < 8) return false;
  const u8* p = d + position;
  const u32 size = ImageLoadBe32(p);
  i64 total;
  u8 header = 8;
  // Size 1 announces a 64-bit size behind the type, and size 0 a box that runs to the end. A plain
  // size of 24 at position 100 gives payloadOffset 108, payloadSize 16 and next 124.
  if (size == 1) {
    if (length - position < 16) return false;
    total = static_cast<i64>((u64(ImageLoadBe32(p + 8)) << 32) | ImageLoadBe32(p + 12));
    header = 16;
  } else if (size == 0) {
    total = length - position;
  } else {
    total = size;
  }
  // Catches sizes smaller than their own header, and 64-bit sizes with the top bit set, which have
  // become negative. Comparing with the remainder avoids adding an unchecked size to position.
  if (total < header || total > length - position) return false;
  if (out) {
    memcpy(out->type, p + 4, 4);
    out->headerSize = header;
    out->totalSize = total;
    out->payloadOffset = position + header;
    out->payloadSize = total - header;
    out->next = position + total;
  }
  return true;
}

bool BoxReaderNext(NBoxReader* reader, NBox* out) {
  memset(out, 0, sizeof(*out));
  if (!reader->data || reader->cursor < 0 || reader->end < 8 || reader->end - reader->cursor < 8) return false;
  // The window's end stands for the buffer's: a box (and so every child read from it) cannot reach
  // past its parent.
  if (!ParseBoxHeader(reader->data, reader->end, reader->cursor, out) || out->next <= reader->cursor) {
    memset(out, 0, sizeof(*out));
    return false;
  }
  reader->cursor = out->next;
  return true;
}

bool BoxIs(const NBox* box, const char* type) { return memcmp(box->type, type, 4) == 0; }

bool FtypHasBrand(const void* data, i32 length, const char* brand) {
  const u8* d = static_cast<const u8*>(data);
  if (!d || !brand || length < 16 || length > kMaxBrandBuffer || memcmp(d + 4, "ftyp", 4) != 0) return false;
  const u32 size = ImageLoadBe32(d);
  // A 64-bit size would push the brands 8 bytes further, past the fixed offsets used here.
  if (size == 1) return false;
  // A size of 0, below 16 or beyond the buffer makes the search run to the buffer's end.
  const i64 listEnd = size != 0 && size >= 16 && size <= u32(length) ? i64(size) : i64(length);
  if (memcmp(d + 8, brand, 4) == 0) return true;
  // Bytes 12 to 15 are the minor version, so compatible brands start at 16. A box of size 24 has
  // two, at 16 and 20.
  for (i64 at = 16; at + 4 <= listEnd; at += 4)
    if (memcmp(d + at, brand, 4) == 0) return true;
  return false;
}

bool IsAvif(const void* data, i32 length) {
  return FtypHasBrand(data, length, "avif") || FtypHasBrand(data, length, "avis");
}

bool FtypHasHeifBrand(const void* data, i32 length) {
  for (const char* brand : {"avif", "avis", "heic", "heix", "mif1", "miaf", "msf1"})
    if (FtypHasBrand(data, length, brand)) return true;
  return false;
}
