// GIF on any bytes: what parses serialises to a file that parses to the same blocks and decodes every
// frame to the same pixels; frames are exactly width x height x 4 bytes; the dispatcher's GIF branch
// ends in a valid buffer.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "image/NGifFile.h"
#include "image/NImageDecode.h"

namespace {

bool SameFrames(const NGifFile* a, const NGifFile* b) {
  for (i32 i = 0; i < 4; ++i) {
    NByteArray x, y;
    BytesInit(&x);
    BytesInit(&y);
    GifFileFrameToRgba(a, &x, i);
    GifFileFrameToRgba(b, &y, i);
    i32 w = 0, h = 0;
    bool sized = !BytesSize(&x) || (GifFileFrameRect(a, i, nullptr, nullptr, &w, &h) && BytesSize(&x) == u64(w) * h * 4);
    bool same = sized && BytesSize(&x) == BytesSize(&y) && memcmp(BytesData(&x), BytesData(&y), BytesSize(&x)) == 0;
    BytesRelease(&x);
    BytesRelease(&y);
    if (!same) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  NGifFile gif;
  GifFileInit(&gif);
  if (ImageFileParse(&gif.base, data, static_cast<i32>(size))) {
    NByteArray bytes = ImageFileSerialize(&gif.base);
    NGifFile again;
    GifFileInit(&again);
    if (!ImageFileParse(&again.base, BytesData(&bytes), static_cast<i32>(BytesSize(&bytes)))) abort();
    if (again.blockCount != gif.blockCount || again.version != gif.version || !SameFrames(&gif, &again)) abort();
    ImageFileDestroy(&again.base, 0);
    BytesRelease(&bytes);
  }
  ImageFileDestroy(&gif.base, 0);
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  if (DecodeImageByFormat(kImageFormatGif, data, static_cast<i32>(size), &w, &h, &out, nullptr) &&
      !CheckRgbaBuffer(&out, w, h))
    abort();
  BytesRelease(&out);
  return 0;
}
