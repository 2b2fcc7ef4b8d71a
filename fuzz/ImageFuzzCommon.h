// Shared start-up for the image fuzz targets: the runtime once per process; and picture digests, so that a
// target comparing several decodes of one input keeps one full picture at a time and the fuzzer's memory
// limit measures the decoder rather than the target.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NRuntime.h"

inline void ImageFuzzStart() {
  static bool started = [] {
    RuntimeInitMainThread();
    return true;
  }();
  (void)started;
}

struct ImageFuzzDigest {
  u32 size;
  u32 crc;
  bool operator==(const ImageFuzzDigest& o) const { return size == o.size && crc == o.crc; }
  bool operator!=(const ImageFuzzDigest& o) const { return !(*this == o); }
};

// The picture's size and CRC-32; the picture is released.
inline ImageFuzzDigest ImageFuzzTakeDigest(NByteArray* pixels) {
  const u32 n = BytesSize(pixels);
  ImageFuzzDigest d = {n, Crc32(BytesData(pixels), static_cast<i32>(n), 0)};
  BytesRelease(pixels);
  return d;
}
