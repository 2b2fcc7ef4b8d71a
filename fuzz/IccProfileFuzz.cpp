// ICC profile parsing on any bytes, applied to a fixed set of pixels whose alpha must survive; the first
// 36 bytes also drive a chromaticity conversion.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "image/NColorProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  u8 px[300 * 4];
  for (int i = 0; i < 300 * 4; ++i) px[i] = static_cast<u8>(i * 37);
  ApplyIccProfile(data, static_cast<i32>(size), px, 300);
  if (size >= 36) {
    float f[9];
    memcpy(f, data, 36);
    ConvertPrimariesToSrgb(f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], px, 300);
  }
  for (int i = 3; i < 300 * 4; i += 4)
    if (px[i] != static_cast<u8>(i * 37)) abort();
  return 0;
}
