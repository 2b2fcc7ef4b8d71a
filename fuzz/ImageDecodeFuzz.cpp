// The decode dispatcher, and the raw TIFF fallback, on any bytes. The first byte picks the extension passed along (used only when
// the bytes are not recognised); a success must give a buffer of exactly width x height x 4 bytes or more.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NImageDecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size < 1 || size > (4u << 20)) return 0;
  static const char* const kExt[] = {"", ".tga", ".ico", ".cur", ".png", ".psd", ".svg", ".avif", ".nef"};
  NString ext = StringFromCStr(kExt[data[0] % 9]);
  i32 w = 0, h = 0;
  u8 progressive = 0;
  NByteArray out;
  BytesInit(&out);
  if (DecodeImageBytes(data + 1, static_cast<i32>(size - 1), &ext, &w, &h, &out, &progressive)) {
    if (!CheckRgbaBuffer(&out, w, h)) abort();
  }
  SniffImageFormat(data, static_cast<i32>(size));
  BytesRelease(&out);
  if (DecodeRawTiffFallback(data + 1, static_cast<i32>(size - 1), &w, &h, &out) && BytesSize(&out) != u64(w) * u64(h) * 4)
    abort();
  BytesRelease(&out);
  StringRelease(&ext);
  return 0;
}
