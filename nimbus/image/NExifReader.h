// NExifReader: the TIFF-structured EXIF block of a JPEG file (APP1 "Exif") or a bare TIFF block, read far
// enough to answer the colour space tag. The entry arrays are fixed members, so reading allocates only
// the copy of the block.
#pragma once
#include "NClasses/NByteArray.h"
#include "NTiffIfd.h"

struct NExifReader {
  NByteArray bytes;
  u8 bigEndian;
  u8 loaded;
  TiffEntry ifd0[256];
  i32 ifd0Count;
  TiffEntry exif[128];
  i32 exifCount;
  TiffEntry gps[64];
  i32 gpsCount;
};

void ExifReaderInit(NExifReader* reader);
void ExifReaderDestroy(NExifReader* reader);
void ExifReaderReset(NExifReader* reader);
bool ExifReaderReadJpeg(NExifReader* reader, const u8* bytes, i32 length);
bool ExifReaderReadTiff(NExifReader* reader, const u8* bytes, i32 length);
// The ColorSpace tag (40961) of the Exif directory: 1 sRGB, 2 Adobe RGB, 0 when absent or not inline.
u32 ExifReaderColorSpace(const NExifReader* reader);
