// The JPEG colour hook: an ICC profile carried in APP2 "ICC_PROFILE" segments, possibly split over
// several of them in any order; without one, the EXIF colour space tag (Adobe RGB).
#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NMemory.h"
#include "NColorProfile.h"
#include "NExifReader.h"
#include "NImageBytes.h"

namespace {

constexpr u32 kMaxIccParts = 255;
constexpr u64 kMaxAssembled = u64(1) << 24;
constexpr u32 kIccHeader = 14;  // "ICC_PROFILE\0", sequence number, segment count

struct IccPart {
  const u8* data;  // after the 14-byte header
  u32 size;
  u8 sequence, count;
};

bool IsIccSegment(const u8* payload, u32 segmentLength) {
  return segmentLength > 16 && memcmp(payload, "ICC_PROFILE", 12) == 0 && payload[12] >= 1 && payload[13] >= payload[12];
}

// The ICC parts before the first scan, in marker order.
u32 CollectIccParts(const u8* d, u32 n, IccPart* parts) {
  u32 count = 0;
  u32 pos = 2;
  while (n - pos >= 4) {
    if (d[pos] != 0xFF) break;
    while (pos < n && d[pos] == 0xFF) ++pos;
    if (n - pos < 3) break;
    u8 marker = d[pos++];
    if (marker == 0xD9 || marker == 0xDA) break;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    u32 length = ImageLoadBe16(d + pos);
    if (length < 2 || length > n - pos) break;
    const u8* payload = d + pos + 2;
    if (marker == 0xE2 && IsIccSegment(payload, length) && count < kMaxIccParts)
      parts[count++] = {payload + kIccHeader, length - 16, payload[12], payload[13]};
    pos += length;
  }
  return count;
}

// The parts of the deciding segment's profile in sequence order, or an empty array when one is missing
// or the size is out of range.
NByteArray AssembleProfile(const IccPart* parts, u32 partCount, u8 total) {
  const IccPart* ordered[256] = {};
  u64 size = 0;
  for (u32 k = 1; k <= total; ++k) {
    for (u32 i = 0; i < partCount && !ordered[k]; ++i)
      if (parts[i].sequence == k && parts[i].count == total) ordered[k] = &parts[i];
    if (!ordered[k]) return BytesEmpty();
    size += ordered[k]->size;
  }
  if (size < 128 || size > kMaxAssembled) return BytesEmpty();
  NByteArray profile = BytesSized(static_cast<u32>(size), false);
  if (BytesSize(&profile) != size) return BytesEmpty();
  u8* o = BytesChars(&profile);
  for (u32 k = 1; k <= total; ++k) {
    memcpy(o, ordered[k]->data, ordered[k]->size);
    o += ordered[k]->size;
  }
  return profile;
}

bool ApplyIccFromSegments(const u8* d, u32 n, u8* rgba, i32 pixels) {
  IccPart* parts = static_cast<IccPart*>(MemAlloc(kMaxIccParts * sizeof(IccPart)));
  if (!parts) return false;
  u32 count = CollectIccParts(d, n, parts);
  bool applied = false;
  if (count > 0 && parts[0].sequence == 1 && parts[0].count == 1) {
    ApplyIccProfile(parts[0].data, static_cast<i32>(parts[0].size), rgba, pixels);
    applied = true;
  } else if (count > 0) {
    NByteArray profile = AssembleProfile(parts, count, parts[0].count);
    if (BytesSize(&profile) > 0) {
      ApplyIccProfile(BytesData(&profile), static_cast<i32>(BytesSize(&profile)), rgba, pixels);
      applied = true;
    }
    BytesRelease(&profile);
  }
  MemFree(parts);
  return applied;
}

}  // namespace

void ApplyJpegColorProfile(const u8* jpeg, i32 length, u8* rgba, i32 width, i32 height) {
  if (!jpeg || length < 20 || !rgba || width <= 0 || height <= 0 || i64(width) * height > 0x7FFFFFFF) return;
  i32 pixels = width * height;
  if (ApplyIccFromSegments(jpeg, static_cast<u32>(length), rgba, pixels)) return;
  NExifReader* exif = static_cast<NExifReader*>(MemAlloc(sizeof(NExifReader)));
  if (!exif) return;
  ExifReaderInit(exif);
  if (ExifReaderReadJpeg(exif, jpeg, length) && ExifReaderColorSpace(exif) == 2)
    ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 2.19921875f, rgba, pixels);
  ExifReaderDestroy(exif);
  MemFree(exif);
}
