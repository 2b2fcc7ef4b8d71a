// bench-option: link:lcms2
// Converting RGBA pixels from an embedded ICC profile to sRGB against lcms2 (relative colorimetric, no
// black-point compensation, alpha copied), with the transform built inside each call on both sides as a
// decoder does it. Results are checked to lie within 2 of lcms2 first. Throughput counts RGBA bytes.
#include <lcms2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "BenchRng.h"
#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NRuntime.h"
#include "image/NColorProfile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The bytes are copied into a vector so that the NByteArray can be released here and callers own
// plain memory.
Bytes ReadFile(const char* path) {
  NByteArray b = ReadWholeFile(path);
  Bytes v(BytesData(&b), BytesData(&b) + BytesSize(&b));
  BytesRelease(&b);
  return v;
}

// The fixed seed gives the same pixels on every run. Alpha is random too, so a side that failed to
// copy it would show up in the comparison.
Bytes Pixels(size_t n) {
  Bytes px(n * 4);
  BenchRng rng{0x2545F4914F6CDD1DULL};
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<unsigned char>(rng.Next64() >> 24);
  return px;
}

// The caller keeps ownership of srgb, and out must already hold as many bytes as in, since nothing
// here resizes it.
void LcmsConvert(const Bytes& icc, cmsHPROFILE srgb, const Bytes& in, Bytes* out) {
  cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
  // Without the copy flag lcms2 leaves the output's alpha bytes unwritten.
  cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_COPY_ALPHA);
  // lcms2 counts pixels, not bytes, hence the division by 4.
  cmsDoTransform(t, in.data(), out->data(), static_cast<cmsUInt32Number>(in.size() / 4));
  cmsDeleteTransform(t);
  cmsCloseProfile(p);
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  // The full run takes 4,194,304 pixels, which is 16 MiB of RGBA.
  size_t n = o.smoke ? 4096 : 4u << 20;
  Bytes px = Pixels(n);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  int failures = 0;
  PrintHeader("ICC profile to sRGB vs lcms2");
  for (const char* path : {"/usr/share/color/icc/colord/AdobeRGB1998.icc", "/usr/share/color/icc/colord/ProPhotoRGB.icc",
                           "/usr/share/color/icc/colord/Rec709.icc"}) {
    Bytes icc = ReadFile(path);
    // ApplyIccProfile converts in place, so it gets its own copy and px stays intact as input for
    // lcms2.
    Bytes mine = px, ref(px.size());
    ApplyIccProfile(icc.data(), static_cast<i32>(icc.size()), mine.data(), static_cast<i32>(n));
    LcmsConvert(icc, srgb, px, &ref);
    int worst = 0;
    // The largest difference over all bytes, alpha included: 200 against 203 gives 3, which is
    // over the limit.
    for (size_t i = 0; i < px.size(); ++i) worst = std::max(worst, abs(int(mine[i]) - int(ref[i])));
    const char* name = strrchr(path, '/') + 1;
    if (icc.empty() || worst > 2) {
      printf("%-30s OUTPUT MISMATCH (%d)\n", name, worst);
      ++failures;
      continue;
    }
    if (o.smoke) continue;
    Bytes work = px, out(px.size());
    PrintRow(
        name, BenchCompare(o, double(px.size()),
        [&] {
          // Restores the source pixels, as the previous call left converted ones in work.
          memcpy(work.data(), px.data(), px.size());
          ApplyIccProfile(icc.data(), static_cast<i32>(icc.size()), work.data(), static_cast<i32>(n));
        },
        [&] {
          // lcms2 writes to out and leaves work unchanged; the copy is repeated so that both sides
          // bear its cost.
          memcpy(work.data(), px.data(), px.size());
          LcmsConvert(icc, srgb, work, &out);
        }));
  }
  cmsCloseProfile(srgb);
  return failures ? 1 : 0;
}
