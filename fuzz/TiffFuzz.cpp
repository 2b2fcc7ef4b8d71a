// TIFF on any bytes: NTiffFile parse and conversion (exactly width x height x 4 bytes when it gives
// pixels), a parse of the serialised bytes giving the same directory, and the dispatcher's whole TIFF
// branch with the embedded-preview search and the raw fallback.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NExifPreview.h"
#include "image/NImageDecode.h"
#include "image/NTiffFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  i32 n = static_cast<i32>(size);
  NTiffFile tiff;
  TiffFileInit(&tiff);
  if (ImageFileParse(&tiff.base, data, n)) {
    NByteArray rgba;
    BytesInit(&rgba);
    TiffFileToRgba(&tiff, &rgba);
    if (BytesSize(&rgba) && BytesSize(&rgba) != u64(TiffFileWidth(&tiff)) * TiffFileHeight(&tiff) * 4) abort();
    BytesRelease(&rgba);
    NByteArray back = ImageFileSerialize(&tiff.base);
    NTiffFile again;
    TiffFileInit(&again);
    if (!ImageFileParse(&again.base, BytesData(&back), static_cast<i32>(BytesSize(&back))) ||
        again.entryCount != tiff.entryCount || again.stripCount != tiff.stripCount)
      abort();
    ImageFileDestroy(&again.base, 0);
    BytesRelease(&back);
  }
  ImageFileDestroy(&tiff.base, 0);
  NByteArray preview;
  BytesInit(&preview);
  if (ExtractEmbeddedJpeg(data, n, &preview) && (BytesSize(&preview) < 2 || BytesData(&preview)[0] != 0xFF)) abort();
  BytesRelease(&preview);
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  if (DecodeImageByFormat(kImageFormatTiff, data, n, &w, &h, &out, nullptr) && !CheckRgbaBuffer(&out, w, h)) abort();
  BytesRelease(&out);
  return 0;
}
