// test-option: native-only link:lcms2
// PNG files whose cICP chunk names their colour space (scripts/make-png-cicp-corpus.py), through the
// dispatcher: cICP overrides the gAMA, cHRM and iCCP chunks beside it. Where the colour manager can express
// the colour space the pixels agree within 2 with lcms2 converting the stored pixels from the cICP's
// primaries and transfer to its built-in sRGB (relative colorimetric); elsewhere (PQ, HLG, narrow range,
// CIE XYZ) they come out as stored and the log says so.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <stdlib.h>

#include <sstream>

#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"
#include "image/NPngFile.h"

namespace {

// H.273 chromaticities (white, red, green, blue) of the primaries the corpus uses.
bool Primaries(int code, cmsCIExyY* white, cmsCIExyYTRIPLE* rgb) {
  static const struct {
    int code;
    double xy[8];
  } kTable[] = {
      {1, {0.3127, 0.3290, 0.640, 0.330, 0.300, 0.600, 0.150, 0.060}},
      {4, {0.310, 0.316, 0.67, 0.33, 0.21, 0.71, 0.14, 0.08}},
      {6, {0.3127, 0.3290, 0.630, 0.340, 0.310, 0.595, 0.155, 0.070}},
      {9, {0.3127, 0.3290, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046}},
      {11, {0.314, 0.351, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
      {12, {0.3127, 0.3290, 0.680, 0.320, 0.265, 0.690, 0.150, 0.060}},
  };
  for (const auto& e : kTable)
    if (e.code == code) {
      *white = {e.xy[0], e.xy[1], 1.0};
      *rgb = {{e.xy[2], e.xy[3], 1.0}, {e.xy[4], e.xy[5], 1.0}, {e.xy[6], e.xy[7], 1.0}};
      return true;
    }
  return false;
}

// The decoding curve of an H.273 transfer characteristic as an lcms2 parametric curve.
cmsToneCurve* Transfer(int code) {
  const double alpha = 1.09929682680944, beta = 0.018053968510807;
  // lcms2 type 4 (IEC 61966-2.1): (aX + b)^g from X = d on, cX below; parameters g, a, b, c, d.
  const double bt709[5] = {1 / 0.45, 1 / alpha, (alpha - 1) / alpha, 1 / 4.5, 4.5 * beta};
  const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  switch (code) {
    case 1: case 6: case 14: case 15: return cmsBuildParametricToneCurve(nullptr, 4, bt709);
    case 13: return cmsBuildParametricToneCurve(nullptr, 4, srgb);
    case 4: return cmsBuildGamma(nullptr, 2.2);
    case 5: return cmsBuildGamma(nullptr, 2.8);
    case 8: return cmsBuildGamma(nullptr, 1.0);
    default: return nullptr;
  }
}

ImageBytes Lcms(const ImageBytes& stored, int primaries, int transfer) {
  cmsCIExyY white;
  cmsCIExyYTRIPLE rgb;
  cmsToneCurve* curve = Transfer(transfer);
  if (!Primaries(primaries, &white, &rgb) || !curve) return {};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE in = cmsCreateRGBProfile(&white, &rgb, curves);
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGBA_8, srgb, TYPE_RGBA_8, INTENT_RELATIVE_COLORIMETRIC,
                                       cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOOPTIMIZE);
  ImageBytes out(stored.size());
  cmsDoTransform(t, stored.data(), out.data(), static_cast<cmsUInt32Number>(stored.size() / 4));
  cmsDeleteTransform(t);
  cmsCloseProfile(srgb);
  cmsCloseProfile(in);
  cmsFreeToneCurve(curve);
  return out;
}

struct Decoded {
  ImageBytes stored, shown;
  int primaries = -1, transfer = -1;
  std::string log;
};

Decoded DecodeBoth(const ImageBytes& file) {
  Decoded d;
  NPngFile png;
  PngFileInit(&png);
  NByteArray out;
  BytesInit(&out);
  if (ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size())) && PngFileToRgba(&png, &out)) {
    d.stored = ToVector(out);
    const NPngChunk* c = PngFileFindChunk(&png, "cICP");
    if (c && BytesSize(&c->data) == 4) {
      d.primaries = BytesData(&c->data)[0];
      d.transfer = BytesData(&c->data)[1];
    }
  }
  ImageFileDestroy(&png.base, 0);
  NString ext = StringFromCStr(".png");
  i32 w = 0, h = 0;
  ::testing::internal::CaptureStdout();
  if (DecodeImageToRgba(file.data(), static_cast<i32>(file.size()), &ext, &w, &h, &out)) d.shown = ToVector(out);
  d.log = ::testing::internal::GetCapturedStdout();
  StringRelease(&ext);
  BytesRelease(&out);
  return d;
}

TEST(PngCicp, OverridesTheOtherChunksAndAgreesWithLcms) {
  ImageBytes list = ReadCorpusFile(ImageDataPath("png-cicp", "png-cicp.txt"));
  std::stringstream in(std::string(list.begin(), list.end()));
  int files = 0, changed = 0;
  for (std::string name, outcome; in >> name >> outcome; ++files) {
    SCOPED_TRACE(name);
    const Decoded d = DecodeBoth(ReadCorpusFile(ImageDataPath("png-cicp", name + ".png")));
    ASSERT_FALSE(d.stored.empty());
    ASSERT_EQ(d.shown.size(), d.stored.size());
    if (outcome == "stored") {
      EXPECT_EQ(d.shown, d.stored);
      EXPECT_NE(d.log.find("PNG cICP"), std::string::npos) << d.log;
      continue;
    }
    EXPECT_EQ(d.log.find("PNG cICP"), std::string::npos) << d.log;
    const ImageBytes want = Lcms(d.stored, d.primaries, d.transfer);
    ASSERT_EQ(want.size(), d.stored.size()) << d.primaries << "/" << d.transfer;
    int worst = 0;
    for (size_t i = 0; i < want.size(); ++i) {
      if (i % 4 == 3) {
        ASSERT_EQ(d.shown[i], d.stored[i]);  // alpha untouched
        continue;
      }
      worst = std::max(worst, abs(int(d.shown[i]) - int(want[i])));
    }
    EXPECT_LE(worst, 2);
    changed += d.shown != d.stored;
  }
  EXPECT_GE(files, 13) << "corpus list missing";
  EXPECT_GE(changed, 8) << "conversions that change nothing prove little";
}

}  // namespace
