// NPngFile on any bytes: parse, convert, and the serialise round trip (a parsed file written back parses
// again to the same pixels).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "image/NColorProfile.h"
#include "image/NPngFile.h"

namespace {

bool Convert(const u8* data, u32 n, NByteArray* rgba, NByteArray* saved) {
  NPngFile png;
  PngFileInit(&png);
  bool ok = ImageFileParse(&png.base, data, static_cast<i32>(n));
  if (ok) {
    if (saved) *saved = ImageFileSerialize(&png.base);
    NPropBag* bag = ImageFileToPropBag(&png.base);
    if (bag) PropBagRelease(bag);
    if (PngFileToRgba(&png, rgba)) ApplyPngColorProfile(&png, BytesChars(rgba), static_cast<i32>(png.width), static_cast<i32>(png.height));
  } else if (png.base.errorCode == 0) {
    abort();  // every failure names its reason
  }
  ImageFileDestroy(&png.base, 0);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  NByteArray first, saved, second;
  BytesInit(&first);
  BytesInit(&saved);
  BytesInit(&second);
  if (Convert(data, static_cast<u32>(size), &first, &saved)) {
    if (!Convert(BytesData(&saved), BytesSize(&saved), &second, nullptr)) abort();
    if (BytesSize(&first) != BytesSize(&second) || memcmp(BytesData(&first), BytesData(&second), BytesSize(&first)) != 0)
      abort();
  }
  BytesRelease(&first);
  BytesRelease(&saved);
  BytesRelease(&second);
  return 0;
}
