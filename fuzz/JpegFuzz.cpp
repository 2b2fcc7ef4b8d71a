// NJpegFile on any bytes: parse, sequential or progressive conversion, the colour hook, the serialise
// round trip (a parsed file written back parses again to the same pixels), and the portable kernels
// (the processor's vector features hidden) giving the same pixels as the vector ones.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "ImageFuzzCommon.h"
#include "NClasses/NCpuFeatures.h"
#include "image/NColorProfile.h"
#include "image/NJpegFile.h"

namespace {

bool Convert(const u8* data, u32 n, bool* decoded, NByteArray* rgba, NByteArray* saved) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  bool ok = ImageFileParse(&jpeg.base, data, static_cast<i32>(n));
  *decoded = false;
  if (ok) {
    if (saved) *saved = ImageFileSerialize(&jpeg.base);
    NPropBag* bag = ImageFileToPropBag(&jpeg.base);
    if (bag) PropBagRelease(bag);
    *decoded = JpegFileToRgba(&jpeg, rgba);
    if (*decoded) {
      if (BytesSize(rgba) != u32(jpeg.width) * jpeg.height * 4) abort();
      if (saved) ApplyJpegColorProfile(data, static_cast<i32>(n), BytesChars(rgba), jpeg.width, jpeg.height);
    }
  } else if (jpeg.base.errorCode == 0) {
    abort();  // every failure names its reason
  }
  ImageFileDestroy(&jpeg.base, 0);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  NByteArray first, saved, second, plain;
  BytesInit(&first);
  BytesInit(&saved);
  BytesInit(&second);
  BytesInit(&plain);
  bool decoded = false, again = false;
  if (Convert(data, static_cast<u32>(size), &decoded, &first, &saved) && decoded) {
    // Compare before the colour hook: decode the original once more without it.
    bool plainDecoded = false;
    Convert(data, static_cast<u32>(size), &plainDecoded, &plain, nullptr);
    if (!Convert(BytesData(&saved), BytesSize(&saved), &again, &second, nullptr) || !again) abort();
    if (BytesSize(&plain) != BytesSize(&second) || memcmp(BytesData(&plain), BytesData(&second), BytesSize(&plain)) != 0)
      abort();
    NByteArray portable;
    BytesInit(&portable);
    bool portableDecoded = false;
    SetCpuFeatureMask(0);
    Convert(data, static_cast<u32>(size), &portableDecoded, &portable, nullptr);
    SetCpuFeatureMask(0xFFFFFFFFu);
    if (!portableDecoded || BytesSize(&plain) != BytesSize(&portable) ||
        memcmp(BytesData(&plain), BytesData(&portable), BytesSize(&plain)) != 0)
      abort();
    BytesRelease(&portable);
  }
  BytesRelease(&first);
  BytesRelease(&saved);
  BytesRelease(&second);
  BytesRelease(&plain);
  return 0;
}
