// Size limits shared by the image decoders. Sizes are multiplied in 64 bits before they are compared.
#pragma once
#include "NClasses/NTypes.h"

// The fuzz tree (the only one built with coverage instrumentation) lowers the pixel limits so that a
// run spends its time in the parsers rather than in filling huge buffers; production limits are below.
#if defined(__has_feature)
#if __has_feature(coverage_sanitizer)
#define NIMBUS_IMAGE_FUZZ_PIXEL_CAP (u64(1) << 20)
#endif
#endif

#ifdef NIMBUS_IMAGE_FUZZ_PIXEL_CAP
constexpr u64 kImageMaxPixels = NIMBUS_IMAGE_FUZZ_PIXEL_CAP;
constexpr u64 kImageMaxPixelsSmall = NIMBUS_IMAGE_FUZZ_PIXEL_CAP;
#else
constexpr u64 kImageMaxPixels = u64(1) << 28;       // any decoded picture
constexpr u64 kImageMaxPixelsSmall = u64(1) << 26;  // PNG, TGA, icon entries and several other codecs
#endif
constexpr u64 kImageMaxRgbaBytes = u64(1) << 30;

// True when width x height pixels stay within maxPixels and their RGBA bytes within 1 GiB.
inline bool ImagePixelsFit(u64 width, u64 height, u64 maxPixels) {
  if (width == 0 || height == 0) return false;
  if (width > maxPixels || height > maxPixels) return false;
  u64 pixels = width * height;
  return pixels <= maxPixels && pixels * 4 <= kImageMaxRgbaBytes;
}
