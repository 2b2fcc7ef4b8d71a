// The PSD/PSB composite decoder and the PSD colour hook on any bytes: a success gives exactly width x
// height x 4 bytes within the pixel limit; the hook never touches alpha.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NColorProfile.h"
#include "image/NImageLimits.h"
#include "image/NPsd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  i32 n = static_cast<i32>(size), w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  if (DecodePsdComposite(data, n, &w, &h, &out) &&
      (!ImagePixelsFit(u64(w), u64(h), kImageMaxPixelsSmall) || BytesSize(&out) != u64(w) * h * 4))
    abort();
  BytesRelease(&out);
  u8 px[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ApplyPsdColorProfile(data, n, px, 2, 1);
  if (px[3] != 4 || px[7] != 8) abort();
  return 0;
}
