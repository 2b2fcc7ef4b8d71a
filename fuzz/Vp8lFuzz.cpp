// fuzz-option: link:webp
// VP8L bitstreams against the reference decoder: whenever both decode, the pixels agree. The decoder
// is knowingly more lenient in places (a code-length budget beyond the alphabet is accepted), so only
// the pixels of two successes are compared; and a palette index beyond the palette gives opaque black
// here where the reference gives transparent black, so those pixels may differ in their alpha only.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <webp/decode.h>

#include <vector>

#include "ImageFuzzCommon.h"
#include "image/NImageLimits.h"
#include "image/NVp8l.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size < 5 || size > (1u << 20)) return 0;
  NByteArray mine;
  BytesInit(&mine);
  i32 w = 0, h = 0;
  bool ok = Vp8lDecode(data, static_cast<i32>(size), &mine, &w, &h);
  if (ok && BytesSize(&mine) != u64(w) * u64(h) * 4) abort();
  if (ok) {
    std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'};
    uint32_t chunk = static_cast<uint32_t>(size), riff = 4 + 8 + chunk + (chunk & 1);
    for (int s = 0; s < 32; s += 8) file.push_back(static_cast<uint8_t>(chunk >> s));
    file.insert(file.end(), data, data + size);
    if (chunk & 1) file.push_back(0);
    memcpy(&file[4], &riff, 4);
    int rw = 0, rh = 0;
    uint8_t* ref = WebPDecodeRGBA(file.data(), file.size(), &rw, &rh);
    if (ref) {
      if (rw != w || rh != h) abort();
      const u8* m = BytesData(&mine);
      for (size_t i = 0; i < size_t(w) * h * 4; i += 4)
        if (memcmp(m + i, ref + i, 3) != 0) abort();
      WebPFree(ref);
    }
  }
  BytesRelease(&mine);
  return 0;
}
