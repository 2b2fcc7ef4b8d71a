// NBmpFile on any bytes: parse, convert, and the rebuilt file parses again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "image/NBmpFile.h"

// Carries an accepted bitmap through RGBA conversion, the property bag and serialisation, then
// feeds the saved bytes to a second file object. Both objects are destroyed whether or not their
// parse succeeded.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (4u << 20)) return 0;
  NBmpFile bmp;
  BmpFileInit(&bmp);
  if (ImageFileParse(&bmp.base, data, static_cast<i32>(size))) {
    NByteArray rgba = BmpFileToRgba(&bmp);
    BytesRelease(&rgba);
    NPropBag* bag = ImageFileToPropBag(&bmp.base);
    if (bag) PropBagRelease(bag);
    NByteArray saved = ImageFileSerialize(&bmp.base);
    NBmpFile again;
    BmpFileInit(&again);
    // An empty result is allowed and skipped; anything written must parse again.
    if (BytesSize(&saved) && !ImageFileParse(&again.base, BytesData(&saved), static_cast<i32>(BytesSize(&saved)))) abort();
    ImageFileDestroy(&again.base, 0);
    BytesRelease(&saved);
  }
  ImageFileDestroy(&bmp.base, 0);
  return 0;
}
