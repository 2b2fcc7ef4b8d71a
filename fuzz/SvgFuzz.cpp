// The icon rasteriser on any text: it renders or fails cleanly, and a canvas always matches its size.
// A small pixel budget keeps each input quick while still reaching every drawing path.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NSvgRasterizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  NByteArray canvas;
  BytesInit(&canvas);
  i32 w = 0, h = 0;
  if (RasterizeSvgWithBudget(reinterpret_cast<const char*>(data), static_cast<i32>(size), &w, &h, &canvas, 1 << 20)) {
    if (w < 1 || h < 1 || w > kSvgMaxCanvasSide || h > kSvgMaxCanvasSide) abort();
    if (BytesSize(&canvas) != static_cast<u32>(w) * static_cast<u32>(h) * 4) abort();
  }
  BytesRelease(&canvas);
  return 0;
}
