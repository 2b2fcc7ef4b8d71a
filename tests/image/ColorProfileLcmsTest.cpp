// test-option: native-only link:lcms2
// Profile conversions against lcms2 (relative colorimetric, no black-point compensation, to its built-in
// sRGB): every RGB matrix/TRC profile of icc-profiles-free and colord-data converts a grid of colours
// to within 2 of lcms2 on every channel.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include "image/ImageTestUtil.h"
#include "image/NColorProfile.h"

namespace {

// The test at the end of the file expects exactly 18 profiles to be checked, so adding or removing
// a path here means changing that number too.
const char* const kProfiles[] = {
    "/usr/share/color/icc/colord/AdobeRGB1998.icc",  "/usr/share/color/icc/colord/AppleRGB.icc",
    "/usr/share/color/icc/colord/BestRGB.icc",       "/usr/share/color/icc/colord/BetaRGB.icc",
    "/usr/share/color/icc/colord/BruceRGB.icc",      "/usr/share/color/icc/colord/CIE-RGB.icc",
    "/usr/share/color/icc/colord/ColorMatchRGB.icc", "/usr/share/color/icc/colord/DonRGB4.icc",
    "/usr/share/color/icc/colord/ECI-RGBv1.icc",     "/usr/share/color/icc/colord/ECI-RGBv2.icc",
    "/usr/share/color/icc/colord/EktaSpacePS5.icc",  "/usr/share/color/icc/colord/NTSC-RGB.icc",
    "/usr/share/color/icc/colord/PAL-RGB.icc",       "/usr/share/color/icc/colord/ProPhotoRGB.icc",
    "/usr/share/color/icc/colord/Rec709.icc",        "/usr/share/color/icc/colord/SMPTE-C-RGB.icc",
    "/usr/share/color/icc/colord/WideGamutRGB.icc",  "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
};

// Each colour channel takes the 18 values 0, 15, ..., 255, so both ends of the range are covered
// and the grid has 18 * 18 * 18 = 5832 RGBA pixels. Alpha is r ^ b, which varies over the grid, so
// a conversion that overwrote it with a constant would show.
ImageBytes Grid() {
  ImageBytes px;
  for (int r = 0; r < 256; r += 15)
    for (int g = 0; g < 256; g += 15)
      for (int b = 0; b < 256; b += 15) px.insert(px.end(), {uint8_t(r), uint8_t(g), uint8_t(b), uint8_t(r ^ b)});
  return px;
}

TEST(ColorProfileLcms, MatrixProfilesAgreeWithLcms) {
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  int checked = 0;
  for (const char* path : kProfiles) {
    ImageBytes icc = ReadCorpusFile(path);
    ASSERT_FALSE(icc.empty()) << path;
    ImageBytes px = Grid();
    ImageBytes mine = px;
    // Converts in place, so it works on a copy: px stays as the source for lcms2 and as the
    // expected alpha. The last argument counts pixels, not bytes.
    ApplyIccProfile(icc.data(), static_cast<i32>(icc.size()), mine.data(), static_cast<i32>(mine.size() / 4));
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    ASSERT_NE(in, nullptr) << path;
    // Without optimization lcms2 evaluates the full pipeline rather than a precomputed
    // approximation, which keeps the reference accurate enough for a tolerance of 2.
    cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                         cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOOPTIMIZE);
    ASSERT_NE(t, nullptr) << path;
    ImageBytes ref(px.size());
    cmsDoTransform(t, px.data(), ref.data(), static_cast<cmsUInt32Number>(px.size() / 4));
    int worst = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(mine[i], px[i]) << path;  // alpha untouched
        continue;
      }
      worst = std::max(worst, abs(int(mine[i]) - int(ref[i])));
    }
    // The largest difference over the whole grid is judged once per profile, and a failure here
    // still lets the remaining profiles run.
    EXPECT_LE(worst, 2) << path;
    cmsDeleteTransform(t);
    cmsCloseProfile(in);
    ++checked;
  }
  cmsCloseProfile(srgb);
  EXPECT_EQ(checked, 18);
}

}  // namespace
