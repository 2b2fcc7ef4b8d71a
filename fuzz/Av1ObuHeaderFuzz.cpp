// OBU headers and LEB128 on arbitrary bytes: an accepted header must describe a payload inside the input.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "image/avif/NAv1Obu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  std::vector<uint8_t> copy(data, data + size);
  int32_t length = static_cast<int32_t>(size);
  // Walk the input as a sequence of OBUs, as the decoder does.
  int32_t pos = 0;
  while (pos < length) {
    NAv1ObuHeader h;
    if (!Av1ParseObuHeader(copy.data() + pos, length - pos, &h)) break;
    if (h.headerLength < 1 || h.headerLength > length - pos) abort();
    int64_t payload = h.hasSizeField ? static_cast<int64_t>(h.obuSize) : length - pos - h.headerLength;
    if (payload < 0 || payload > length - pos - h.headerLength) abort();
    pos += h.headerLength + static_cast<int32_t>(payload);
  }
  uint64_t v;
  int32_t n;
  if (ReadLeb128(copy.data(), length, &v, &n, 10) && (n < 1 || n > length || n > 10)) abort();
  return 0;
}
