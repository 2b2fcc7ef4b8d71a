// NJpegFile on any bytes: parse, sequential or progressive conversion, the colour hook, the serialise
// round trip (a parsed file written back parses again to the same pixels), and the portable kernels
// (the processor's vector features hidden) giving the same pixels as the vector ones. Decodes are
// compared by digest, one picture alive at a time.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include "ImageFuzzCommon.h"
#include "NClasses/NCpuFeatures.h"
#include "image/NColorProfile.h"
#include "image/NJpegFile.h"

namespace {

// A decode takes time in proportion to the pixels a frame declares, whatever data it holds (the part
// with no data is still filled, transformed and converted), and under the sanitizers a frame of some ten
// million pixels takes seconds: four decodes of one ran into the per-input time limit. So a frame above
// the memory check's 4096 x 2048 is parsed and written back but not decoded, and one above a million
// pixels is decoded once, without the three comparisons.
const u64 kDecodePixels = 4096ull * 2048;
const u64 kComparePixels = 1ull << 20;

struct Outcome {
  bool parsed, decoded;
  u64 area;
  ImageFuzzDigest pixels;
};

// One parse and conversion; with `saved` also the serialised file and the colour hook.
Outcome Convert(const u8* data, u32 n, NByteArray* saved) {
  Outcome r = {false, false, 0, {0, 0}};
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  r.parsed = ImageFileParse(&jpeg.base, data, static_cast<i32>(n));
  if (r.parsed) {
    if (saved) *saved = ImageFileSerialize(&jpeg.base);
    NPropBag* bag = ImageFileToPropBag(&jpeg.base);
    if (bag) PropBagRelease(bag);
    NByteArray rgba;
    BytesInit(&rgba);
    r.area = u64(jpeg.width) * jpeg.height;
    r.decoded = r.area <= kDecodePixels && JpegFileToRgba(&jpeg, &rgba);
    if (r.decoded) {
      if (BytesSize(&rgba) != u32(jpeg.width) * jpeg.height * 4) abort();
      if (saved) ApplyJpegColorProfile(data, static_cast<i32>(n), BytesChars(&rgba), jpeg.width, jpeg.height);
    }
    r.pixels = ImageFuzzTakeDigest(&rgba);
  } else if (jpeg.base.errorCode == 0) {
    abort();  // every failure names its reason
  }
  ImageFileDestroy(&jpeg.base, 0);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzStart();
  if (size > (1u << 20)) return 0;
  const u32 n = static_cast<u32>(size);
  NByteArray saved;
  BytesInit(&saved);
  const Outcome first = Convert(data, n, &saved);
  if (first.parsed && first.decoded && first.area <= kComparePixels) {
    // Compared before the colour hook: the original decoded once more without it.
    const Outcome plain = Convert(data, n, nullptr);
    const Outcome again = Convert(BytesData(&saved), BytesSize(&saved), nullptr);
    if (!again.parsed || !again.decoded || again.pixels != plain.pixels) abort();
    SetCpuFeatureMask(0);
    const Outcome portable = Convert(data, n, nullptr);
    SetCpuFeatureMask(0xFFFFFFFFu);
    if (!portable.decoded || portable.pixels != plain.pixels) abort();
  }
  BytesRelease(&saved);
  return 0;
}
