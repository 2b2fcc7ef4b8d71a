// Format recognition from the leading bytes.
#include <string.h>

#include "NImageBytes.h"
#include "NImageDecode.h"
#include "NImageFile.h"
#include "NPsd.h"
#include "avif/NBoxReader.h"

namespace {

// An icon directory whose first image is a PNG or a plausible DIB.
bool IsIconDirectory(const u8* d, i32 n) {
  // The 22 bytes are the 6-byte header plus one 16-byte entry, which covers the reads up to d[21]
  // below.
  if (n < 22 || d[0] != 0 || d[1] != 0) return false;
  u16 type = ImageLoadLe16(d + 2), count = ImageLoadLe16(d + 4);
  if ((type != 1 && type != 2) || count == 0) return false;
  // The directory ends after its last entry: 3 images give 16 * 3 + 6 = 54, so image data may not
  // start before byte 54.
  u64 dirEnd = 16 * u64(count) + 6;
  if (u64(n) < dirEnd) return false;
  u32 size = ImageLoadLe32(d + 14), offset = ImageLoadLe32(d + 18);
  // The sum is taken in 64 bits, as a 32-bit offset plus size could wrap and pass the bound.
  if (offset < dirEnd || u64(offset) + size > u64(n)) return false;
  const u8* img = d + offset;
  if (size > 7 && img[0] == 0x89 && memcmp(img + 1, "PNG", 3) == 0) return true;
  if (size >= 40) {
    u32 h = ImageLoadLe32(img);
    return h >= 40 && h <= size;
  }
  return false;
}

bool HasSvgTag(const u8* d, i32 n) {
  i32 limit = n < 1024 ? n : 1024;
  for (i32 i = 0; i + 4 <= limit; ++i) {
    if (d[i] != '<') continue;
    // Setting bit 0x20 folds ASCII capitals to lower case, so <SVG matches too.
    if ((d[i + 1] | 0x20) == 's' && (d[i + 2] | 0x20) == 'v' && (d[i + 3] | 0x20) == 'g') return true;
  }
  return false;
}

}  // namespace

i32 SniffImageFormat(const u8* d, i32 n) {
  if (!d || n < 4 || i64(n) > kImageMaxInput) return kImageFormatUnknown;
  if (d[0] == 'B' && d[1] == 'M') return kImageFormatBmp;
  if (d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kImageFormatJpeg;
  if (n >= 8 && d[0] == 0x89 && memcmp(d + 1, "PNG", 3) == 0) return kImageFormatPng;
  if (n >= 6 && memcmp(d, "GIF8", 4) == 0) return kImageFormatGif;
  if (memcmp(d, "qoif", 4) == 0) return kImageFormatQoi;
  if (n >= 12 && memcmp(d, "RIFF", 4) == 0 && memcmp(d + 8, "WEBP", 4) == 0) return kImageFormatWebp;
  if (d[0] != 'R' || n < 12) {
    static const u8 kIi[4] = {'I', 'I', 0x2A, 0}, kMm[4] = {'M', 'M', 0, 0x2A};
    if (memcmp(d, kIi, 4) == 0 || memcmp(d, kMm, 4) == 0) return kImageFormatTiff;
  }
  if (IsPsd(d, n)) return kImageFormatPsd;
  if (IsAvif(d, n)) return kImageFormatAvif;
  if (n < 15) return kImageFormatUnknown;
  if (IsIconDirectory(d, n)) return kImageFormatIco;
  // Tried last because it searches the first 1024 bytes instead of testing a fixed place: a format
  // tested above that happens to contain <svg is recognised by its own signature first.
  if (HasSvgTag(d, n)) return kImageFormatSvg;
  return kImageFormatUnknown;
}

bool IsRawCameraExtension(const NString* extension) {
  if (!extension) return false;
  // Lower-casing a copy makes .NEF match .nef; the dot is part of the comparison.
  NString lower = StringCopy(extension);
  StringToLower(&lower);
  static const char* const kRaw[] = {".nef", ".cr2", ".dng", ".arw", ".orf", ".rw2"};
  bool raw = false;
  for (const char* e : kRaw) raw = raw || StringCompareCStr(&lower, e) == 0;
  StringRelease(&lower);
  return raw;
}
