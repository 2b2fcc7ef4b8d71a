// The rasteriser against rsvg-convert on the comparable part of the SVG 1.1 path and shape tests
// (tests/image/data/svg-reference, made by scripts/make-svg-references.py, which says what is kept).
// Pixels are compared premultiplied, so the colour of nearly clear pixels does not count. Fills here
// have no anti-aliasing and strokes have round joins and caps, so differences gather on edges: per file
// the mean absolute difference per channel stays below 2.5 / 255 and at most 1.5 % of the pixels differ
// by more than 64 in a channel; a shape drawn in the wrong place, size or colour breaks both bounds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "NClasses/NString.h"
#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"
#include "image/NSvgRasterizer.h"

namespace {

constexpr double kMeanBound = 2.5;
constexpr double kFarShareBound = 0.015;
constexpr int kFar = 64;

struct Rgba {
  i32 w = 0, h = 0;
  ImageBytes px;
};

bool DecodeReference(const ImageBytes& png, Rgba* out) {
  NString ext = StringFromCStr("png");
  NByteArray rgba;
  BytesInit(&rgba);
  bool ok = DecodeImageToRgba(png.data(), i32(png.size()), &ext, &out->w, &out->h, &rgba);
  StringRelease(&ext);
  out->px = ToVector(rgba);
  BytesRelease(&rgba);
  return ok && out->px.size() == size_t(out->w) * out->h * 4;
}

bool Render(const ImageBytes& svg, Rgba* out) {
  NByteArray canvas;
  BytesInit(&canvas);
  bool ok = RasterizeSvg(reinterpret_cast<const char*>(svg.data()), i32(svg.size()), &out->w, &out->h, &canvas);
  out->px = ToVector(canvas);
  BytesRelease(&canvas);
  return ok;
}

int Premultiplied(const u8* p, int c) { return c == 3 ? p[3] : (p[c] * p[3] + 127) / 255; }

struct Difference {
  double mean = 0, farShare = 0;
};

Difference Compare(const Rgba& a, const Rgba& b) {
  Difference d;
  u64 sum = 0, far = 0, pixels = u64(a.w) * a.h;
  for (u64 i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 4; ++c) {
      int diff = abs(Premultiplied(&a.px[i * 4], c) - Premultiplied(&b.px[i * 4], c));
      sum += diff;
      worst = diff > worst ? diff : worst;
    }
    far += worst > kFar;
  }
  d.mean = double(sum) / (pixels * 4);
  d.farShare = double(far) / pixels;
  return d;
}

TEST(SvgReference, PathAndShapeTestsMatchTheReferenceRenderer) {
  const std::string dir = ImageDataPath("svg-reference", "");
  int compared = 0;
  for (const std::string& name : CorpusFiles(dir, ".svg")) {
    std::string stem = name.substr(0, name.size() - 4);
    Rgba ours, theirs;
    ASSERT_TRUE(Render(ReadCorpusFile(JoinPath(dir, name)), &ours)) << name;
    ASSERT_TRUE(DecodeReference(ReadCorpusFile(JoinPath(dir, stem + ".png")), &theirs)) << name;
    ASSERT_EQ(ours.w, theirs.w) << name;
    ASSERT_EQ(ours.h, theirs.h) << name;
    Difference d = Compare(ours, theirs);
    printf("%s: mean %.2f, beyond %d %.2f %%\n", name.c_str(), d.mean, kFar, d.farShare * 100);
    EXPECT_LT(d.mean, kMeanBound) << name;
    EXPECT_LT(d.farShare, kFarShareBound) << name;
    ++compared;
  }
  EXPECT_EQ(compared, 7);
}

}  // namespace
