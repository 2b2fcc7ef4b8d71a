// VP8 key frames on any bytes: a decode either fails or gives a whole picture.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NVp8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  NByteArray out;
  BytesInit(&out);
  i32 w = 0, h = 0;
  if (Vp8Decode(data, static_cast<i32>(size), &out, &w, &h) && BytesSize(&out) != u64(w) * u64(h) * 4) abort();
  BytesRelease(&out);
  return 0;
}
