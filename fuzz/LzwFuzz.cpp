// Both LZW decoders on any bytes, with the cap and (for GIF) the minimum code size taken from the first
// two bytes: the output never passes a positive cap, and TIFF decoding into a fixed buffer of the cap's
// size agrees with the growing output.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "image/NLzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size < 2 || size > (1u << 20)) return 0;
  i64 cap = data[0] == 0 ? 0 : i64(data[0]) * 97;
  i32 minCode = data[1] % 10;
  const u8* d = data + 2;
  i32 n = static_cast<i32>(size - 2);
  NByteArray t = TiffLzwDecode(d, n, cap);
  if (cap > 0 && BytesSize(&t) > u64(cap)) abort();
  if (cap > 0) {
    u8* fixed = static_cast<u8*>(malloc(size_t(cap)));
    i64 k = TiffLzwDecodeInto(d, n, fixed, u64(cap));
    if (u64(k > 0 ? k : 0) != BytesSize(&t)) abort();  // an error and an empty output both give nothing
    if (k > 0 && memcmp(fixed, BytesData(&t), size_t(k)) != 0) abort();
    free(fixed);
  }
  NByteArray g = GifLzwDecode(d, n, minCode, cap);
  if ((cap > 0 && BytesSize(&g) > u64(cap)) || ((minCode < 2 || minCode > 8) && BytesSize(&g))) abort();
  BytesRelease(&t);
  BytesRelease(&g);
  return 0;
}
