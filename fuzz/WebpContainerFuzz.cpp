// NWebpFile on any bytes: parse, the property bag, the serialise round trip, the decode to RGBA and the
// front end (which adds the ICC profile step).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "ImageFuzzCommon.h"
#include "image/NImageDecode.h"
#include "image/NWebpFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  i32 n = static_cast<i32>(size);
  NWebpFile file;
  WebpFileInit(&file);
  NByteArray rgba, saved;
  BytesInit(&rgba);
  BytesInit(&saved);
  if (ImageFileParse(&file.base, data, n)) {
    NPropBag* bag = ImageFileToPropBag(&file.base);
    if (bag) PropBagRelease(bag);
    saved = ImageFileSerialize(&file.base);
    if (BytesSize(&saved) != size || memcmp(BytesData(&saved), data, size) != 0) abort();
    i32 w = 0, h = 0;
    if (WebpFileDecodeToRgba(&file, &rgba, &w, &h) && BytesSize(&rgba) != u64(w) * u64(h) * 4) abort();
  } else if (file.base.errorCode == 0) {
    abort();
  }
  ImageFileDestroy(&file.base, 0);
  i32 w = 0, h = 0;
  NByteArray front;
  BytesInit(&front);
  if (DecodeImageBytes(data, n, nullptr, &w, &h, &front, nullptr) && !CheckRgbaBuffer(&front, w, h)) abort();
  for (NByteArray* a : {&rgba, &saved, &front}) BytesRelease(a);
  return 0;
}
