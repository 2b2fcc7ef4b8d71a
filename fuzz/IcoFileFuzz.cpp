// NIcoFile on any bytes: parse, decode every entry and the best one; a decoded entry's buffer always
// matches the size it reports.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NIcoFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  NIcoFile ico;
  IcoFileInit(&ico);
  if (ImageFileParse(&ico.base, data, static_cast<i32>(size))) {
    for (i32 i = 0; i < ico.imageCount && i < 8; ++i) {
      i32 w = 0, h = 0;
      NByteArray rgba = DecodeIcoEntry(&ico, i, &w, &h);
      if (BytesSize(&rgba) && BytesSize(&rgba) != u64(w) * u64(h) * 4) abort();
      BytesRelease(&rgba);
    }
    i32 w = 0, h = 0;
    NByteArray best;
    BytesInit(&best);
    if (DecodeBestIcoEntry(&ico, &w, &h, &best) && BytesSize(&best) != u64(w) * u64(h) * 4) abort();
    BytesRelease(&best);
  }
  ImageFileDestroy(&ico.base, 0);
  return 0;
}
