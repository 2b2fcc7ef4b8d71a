// Both LZW decoders on any bytes, with the cap and (for GIF) the minimum code size taken from the first
// two bytes: the output never passes a positive cap.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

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
  NByteArray g = GifLzwDecode(d, n, minCode, cap);
  if ((cap > 0 && BytesSize(&g) > u64(cap)) || ((minCode < 2 || minCode > 8) && BytesSize(&g))) abort();
  BytesRelease(&t);
  BytesRelease(&g);
  return 0;
}
