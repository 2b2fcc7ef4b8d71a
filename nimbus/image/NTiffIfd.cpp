/*
 * Decodes TIFF structure straight from a byte buffer, without allocating or keeping state.
 * TiffReadHeader finds the byte order and the first directory's offset, which the caller hands to
 * TiffReadIfd; the entry helpers then work on the array it fills.
 */
#include "NTiffIfd.h"

#include "NImageFile.h"

u32 TiffTypeSize(u16 type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

bool IsTiff(const u8* d, i32 n) {
  if (!d || n < 8) return false;
  if (d[0] == 'I' && d[1] == 'I') return d[2] == 42 && d[3] == 0;
  return d[0] == 'M' && d[1] == 'M' && d[2] == 0 && d[3] == 0x2A;
}

bool TiffReadHeader(const u8* d, i32 n, u8* bigEndian, u32* firstIfd) {
  if (!IsTiff(d, n) || i64(n) > kImageMaxInput) return false;
  u8 be = d[0] == 'M' ? 1 : 0;
  u32 first = TiffLoad32(d + 4, be);
  // Six bytes are the least a directory can take: a 2-byte count and a 4-byte next offset.
  if (first < 8 || u64(first) + 6 > u64(n)) return false;
  if (bigEndian) *bigEndian = be;
  if (firstIfd) *firstIfd = first;
  return true;
}

i32 TiffReadIfd(const u8* d, i32 n, u32 offset, u8 be, TiffEntry* entries, i32 maxEntries, u32* nextOffset) {
  if (!d || n <= 0 || u64(offset) + 2 > u64(n)) return 0;
  u32 count = TiffLoad16(d + offset, be);
  if (count == 0) return 0;
  // Two entries at offset 8 need 8 + 2 + 24 + 4 = 38 bytes. Testing this before the limit makes a
  // truncated directory give 0 even when its count is too large.
  if (u64(offset) + 2 + 12 * u64(count) + 4 > u64(n)) return 0;
  if (i64(count) > maxEntries) return -1;
  const u8* p = d + offset + 2;
  for (u32 i = 0; i < count; ++i, p += 12) {
    entries[i].tag = TiffLoad16(p, be);
    entries[i].type = TiffLoad16(p + 2, be);
    entries[i].count = TiffLoad32(p + 4, be);
    entries[i].value = TiffLoad32(p + 8, be);
  }
  if (nextOffset) *nextOffset = TiffLoad32(p, be);
  return static_cast<i32>(count);
}

bool TiffFindEntry(const TiffEntry* entries, i32 count, u16 tag, TiffEntry* out) {
  for (i32 i = 0; entries && i < count; ++i)
    if (entries[i].tag == tag) {
      if (out) *out = entries[i];
      return true;
    }
  return false;
}

bool TiffEntryValue(const TiffEntry* e, u8 be, u32* value) {
  if (!e || e->count != 1) return false;
  u32 v = e->value;
  switch (e->type) {
    case 1: case 6: case 7: v = be ? v >> 24 : v & 0xFF; break;
    // A big-endian SHORT 8 is held as 0x00080000, and the shift brings it back to 8.
    case 3: case 8: v = be ? v >> 16 : v & 0xFFFF; break;
    case 4: case 9: break;
    default: return false;
  }
  if (value) *value = v;
  return true;
}
