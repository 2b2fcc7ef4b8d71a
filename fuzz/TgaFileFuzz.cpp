// NTgaFile on any bytes: parse and convert; a conversion is exactly width x height x 4 bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NTgaFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  NTgaFile tga;
  TgaFileInit(&tga);
  if (ImageFileParse(&tga.base, data, static_cast<i32>(size))) {
    NByteArray rgba = TgaFileDecodeToRgba(&tga);
    if (BytesSize(&rgba) && BytesSize(&rgba) != u64(tga.header.width) * tga.header.height * 4) abort();
    BytesRelease(&rgba);
  }
  ImageFileDestroy(&tga.base, 0);
  return 0;
}
