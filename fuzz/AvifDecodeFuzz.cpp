// Whole AVIF decodes on any bytes: NAvifFile's Parse, then the pixels, with a low pixel limit. A success
// must give exactly width x height x 4 bytes for a picture of at least one pixel.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/avif/NAvifFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  SetAvifPixelLimit(i64(1) << 20);
  NAvifFile file;
  AvifFileInit(&file);
  if (ImageFileParse(&file.base, data, static_cast<i32>(size))) {
    NByteArray out;
    BytesInit(&out);
    i32 w = -1, h = -1;
    if (AvifFileDecodeToRgba(&file, &out, &w, &h)) {
      if (w < 1 || h < 1 || BytesSize(&out) != u64(w) * u64(h) * 4) abort();
    } else if (w != 0 || h != 0) {
      abort();
    }
    BytesRelease(&out);
  }
  ImageFileDestroy(&file.base, 0);
  return 0;
}
