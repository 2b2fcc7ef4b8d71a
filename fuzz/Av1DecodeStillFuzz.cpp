// Whole AV1 streams, the first bytes optionally split off as configuration OBUs: a decode either fails
// or gives planes of exactly the sizes the picture declares.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "image/avif/NAv1DecodeStill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  size_t split = data[0] % 64 < size - 1 ? data[0] % 64 : 0;  // configuration OBUs first, then the stream
  std::vector<uint8_t> config(data + 1, data + 1 + split);
  std::vector<uint8_t> stream(data + 1 + split, data + size);
  NAv1Image image = {};
  if (Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), &image,
                     config.empty() ? nullptr : config.data(), static_cast<int32_t>(config.size()))) {
    int32_t planes = image.monochrome ? 1 : 3;
    for (int32_t p = 0; p < planes; p++) {
      int32_t w = image.planeWidth[p], h = image.planeHeight[p], stride = image.planeStride[p];
      if (w <= 0 || h <= 0 || stride < w) abort();
      uint64_t want = (static_cast<uint64_t>(stride) * (h - 1) + w) * 2;
      if (BytesSize(&image.planes[p]) < want) abort();
    }
  }
  Av1ImageRelease(&image);
  return 0;
}
