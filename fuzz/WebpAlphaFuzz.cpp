// ALPH payloads on any bytes: the first two bytes choose the picture size (1 to 256 each), the rest is
// the chunk. Only byte 3 of each pixel may change.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "ImageFuzzCommon.h"
#include "image/NWebpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size < 3 || size > (1u << 20)) return 0;
  i32 w = data[0] + 1, h = data[1] + 1;
  std::vector<uint8_t> rgba(size_t(w) * h * 4, 0x5A);
  WebpDecodeAlpha(data + 2, static_cast<i32>(size - 2), w, h, rgba.data());
  for (size_t i = 0; i < rgba.size(); ++i)
    if (i % 4 != 3 && rgba[i] != 0x5A) abort();
  return 0;
}
