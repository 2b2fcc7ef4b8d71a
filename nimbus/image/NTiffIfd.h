// The TIFF structure readers: header, image file directories and single entry values. The TIFF decoder,
// the EXIF reader, the raw preview search and the TIFF colour hook all read files through these.
#pragma once
#include "NClasses/NTypes.h"

// One 12-byte IFD entry. `value` holds the four value bytes read as one u32 in the file's byte order (a
// one-byte value of a big-endian file sits in bits 24..31, a SHORT in bits 16..31), or the offset of the
// value when it needs more than four bytes.
struct TiffEntry {
  u16 tag;
  u16 type;
  u32 count;
  u32 value;
};

// Bytes per value of a field type; 0 for a type outside 1..12.
u32 TiffTypeSize(u16 type);
// "II" with 42, or "MM" with 42; the 64-bit variant (43) is not accepted.
bool IsTiff(const u8* bytes, i32 length);
bool TiffReadHeader(const u8* bytes, i32 length, u8* bigEndian, u32* firstIfd);
// The entry count, 0 on failure, -1 when the directory holds more than maxEntries.
i32 TiffReadIfd(const u8* bytes, i32 length, u32 offset, u8 bigEndian, TiffEntry* entries, i32 maxEntries,
                u32* nextOffset);
bool TiffFindEntry(const TiffEntry* entries, i32 count, u16 tag, TiffEntry* out);
// Only for count 1 and the byte, short and long types.
bool TiffEntryValue(const TiffEntry* entry, u8 bigEndian, u32* value);

inline u16 TiffLoad16(const u8* p, u8 bigEndian) {
  return bigEndian ? static_cast<u16>(p[0] << 8 | p[1]) : static_cast<u16>(p[0] | p[1] << 8);
}
inline u32 TiffLoad32(const u8* p, u8 bigEndian) {
  return bigEndian ? u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]
                   : u32(p[3]) << 24 | u32(p[2]) << 16 | u32(p[1]) << 8 | p[0];
}
