// The EXIF reader on any bytes, taken both as a JPEG file and as a bare TIFF block; and the TIFF colour
// hook, which walks the same directory structure.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NColorProfile.h"
#include "image/NExifReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  i32 n = static_cast<i32>(size);
  NExifReader r;
  ExifReaderInit(&r);
  bool jpeg = ExifReaderReadJpeg(&r, data, n);
  if (jpeg != (r.loaded == 1)) abort();
  ExifReaderColorSpace(&r);
  if (ExifReaderReadTiff(&r, data, n) && (r.ifd0Count < 1 || r.ifd0Count > 256)) abort();
  ExifReaderColorSpace(&r);
  ExifReaderDestroy(&r);
  u8 px[16] = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 7};
  ApplyTiffColorProfile(data, n, px, 2, 2);
  if (px[15] != 7) abort();
  return 0;
}
