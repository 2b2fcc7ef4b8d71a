// PackBits on any bytes into a buffer whose size comes from the first byte: never more than the buffer,
// and the TIFF strip decompressor agrees with the plain decoder.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "image/NPackBits.h"
#include "image/NTiffFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size < 1 || size > (1u << 20)) return 0;
  u64 capacity = u64(data[0]) * 13;
  u8* out = static_cast<u8*>(malloc(capacity ? capacity : 1));
  u64 written = 0;
  bool ok = PackBitsDecode(data + 1, size - 1, out, capacity, &written);
  if (written > capacity || (!ok && written)) abort();
  if (size > 1) {
    NByteArray strip = TiffDecompress(data + 1, static_cast<u32>(size - 1), 32773, i64(capacity));
    u64 got = BytesSize(&strip);
    if (got != (ok ? written : 0) || (got && memcmp(BytesData(&strip), out, got) != 0)) abort();
    BytesRelease(&strip);
  }
  free(out);
  return 0;
}
