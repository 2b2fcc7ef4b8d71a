/*
 * Copies a TIFF block and reads its first directory, then the Exif and GPS directories that it
 * points to. The JPEG entry walks the markers to an APP1 Exif segment and passes its contents to
 * the TIFF entry. ExifReaderInit must come first, because both entries begin with a reset that
 * releases the old bytes.
 */
#include "NExifReader.h"

#include <string.h>

#include "NImageBytes.h"
#include "NImageFile.h"

namespace {

// A sub-directory named by an inline offset in IFD0; one that cannot be read stays empty.
i32 ReadSubIfd(const NExifReader* r, u16 tag, TiffEntry* entries, i32 max) {
  TiffEntry e;
  u32 offset = 0;
  if (!TiffFindEntry(r->ifd0, r->ifd0Count, tag, &e) || !TiffEntryValue(&e, r->bigEndian, &offset)) return 0;
  i32 count = TiffReadIfd(BytesData(&r->bytes), static_cast<i32>(BytesSize(&r->bytes)), offset, r->bigEndian,
                          entries, max, nullptr);
  return count > 0 ? count : 0;
}

}  // namespace

void ExifReaderInit(NExifReader* r) {
  BytesInit(&r->bytes);
  r->bigEndian = r->loaded = 0;
  r->ifd0Count = r->exifCount = r->gpsCount = 0;
}

void ExifReaderDestroy(NExifReader* r) { BytesRelease(&r->bytes); }

void ExifReaderReset(NExifReader* r) {
  ExifReaderDestroy(r);
  ExifReaderInit(r);
}

bool ExifReaderReadTiff(NExifReader* r, const u8* d, i32 n) {
  ExifReaderReset(r);
  u32 first = 0;
  if (!d || n < 8 || i64(n) > kImageMaxInput || !IsTiff(d, n) || !TiffReadHeader(d, n, &r->bigEndian, &first))
    return false;
  // Directories are read from the copy, and a short copy means the allocation failed.
  r->bytes = BytesFromData(d, static_cast<u32>(n));
  if (BytesSize(&r->bytes) != u32(n)) return false;
  i32 count = TiffReadIfd(BytesData(&r->bytes), n, first, r->bigEndian, r->ifd0, 256, nullptr);
  if (count <= 0) {
    ExifReaderReset(r);
    return false;
  }
  r->ifd0Count = count;
  r->exifCount = ReadSubIfd(r, 34665, r->exif, 128);
  r->gpsCount = ReadSubIfd(r, 34853, r->gps, 64);
  r->loaded = 1;
  return true;
}

bool ExifReaderReadJpeg(NExifReader* r, const u8* d, i32 n) {
  ExifReaderReset(r);
  if (!d || n < 4 || i64(n) > kImageMaxInput || d[0] != 0xFF || d[1] != 0xD8) return false;
  u64 pos = 2, len = u64(n);
  while (len - pos >= 2) {
    if (d[pos] != 0xFF) {
      ++pos;
      continue;
    }
    while (pos < len && d[pos] == 0xFF) ++pos;
    if (pos >= len) return false;
    u8 code = d[pos++];
    // End of image or start of scan: the search stops before the compressed data.
    if (code == 0xD9 || code == 0xDA) return false;
    // These codes stand alone, with no length field to skip.
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) continue;
    if (len - pos < 2) return false;
    u32 L = ImageLoadBe16(d + pos);
    if (L < 2 || L > len - pos) return false;
    const u8* payload = d + pos + 2;
    // L counts its own 2 bytes, and the Exif mark takes 6, which leaves L - 8 for the TIFF block.
    // If that block is unusable, the search goes on to the next segment.
    if (code == 0xE1 && L > 7 && memcmp(payload, "Exif\0\0", 6) == 0 &&
        ExifReaderReadTiff(r, payload + 6, static_cast<i32>(L - 8)))
      return true;
    pos += L;
  }
  return false;
}

u32 ExifReaderColorSpace(const NExifReader* r) {
  TiffEntry e;
  u32 v = 0;
  if (!TiffFindEntry(r->exif, r->exifCount, 40961, &e) || !TiffEntryValue(&e, r->bigEndian, &v)) return 0;
  return v;
}
