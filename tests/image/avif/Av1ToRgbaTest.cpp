// The picture to RGBA conversion: the known colours of each coefficient set and range, the chroma
// upsampling positions, monochrome and identity pictures, and the refusals.
#include <gtest/gtest.h>

#include <string.h>

#include <vector>

#include "image/avif/NAv1ToRgba.h"

namespace {

void SetPlane(NAv1Image* im, int p, int w, int h, const std::vector<u16>& samples) {
  im->planeWidth[p] = w;
  im->planeHeight[p] = h;
  im->planeStride[p] = w;
  BytesRelease(&im->planes[p]);
  im->planes[p] = BytesSized(static_cast<u32>(samples.size() * 2), false);
  memcpy(BytesChars(&im->planes[p]), samples.data(), samples.size() * 2);
}

// A 4:4:4 picture of one pixel.
struct OnePixel {
  NAv1Image im = {};
  OnePixel(int depth, u16 y, u16 cb, u16 cr) {
    im.width = im.height = 1;
    im.bitDepth = static_cast<u8>(depth);
    SetPlane(&im, 0, 1, 1, {y});
    SetPlane(&im, 1, 1, 1, {cb});
    SetPlane(&im, 2, 1, 1, {cr});
  }
  ~OnePixel() { Av1ImageRelease(&im); }
};

std::vector<int> Rgba(const NAv1Image* im, int matrix, int full, int primaries = -1) {
  NByteArray out;
  BytesInit(&out);
  std::vector<int> v;
  if (Av1ImageToRgba(im, &out, matrix, primaries, full))
    for (u32 i = 0; i < BytesSize(&out); ++i) v.push_back(BytesData(&out)[i]);
  BytesRelease(&out);
  return v;
}

TEST(Av1ToRgbaTest, KnownColours) {
  struct Case {
    int depth, matrix, full;
    u16 y, cb, cr;
    std::vector<int> rgba;
  } cases[] = {
      {8, 6, 0, 16, 128, 128, {0, 0, 0, 255}},
      {8, 6, 0, 81, 90, 240, {254, 0, 0, 255}},
      {8, 1, 0, 235, 128, 128, {255, 255, 255, 255}},
      {8, 6, 1, 128, 128, 255, {255, 37, 128, 255}},
      {10, 1, 0, 940, 512, 512, {255, 255, 255, 255}},
      // Identity at limited range scales every plane like luma (16..235), R from V, B from U.
      {8, 0, 0, 235, 16, 126, {128, 255, 0, 255}},
  };
  for (const Case& c : cases) {
    OnePixel p(c.depth, c.y, c.cb, c.cr);
    EXPECT_EQ(c.rgba, Rgba(&p.im, c.matrix, c.full)) << c.depth << " " << c.matrix << " " << c.y;
  }
  // The coefficient sets: 5, 6, unspecified 2 and reserved 3 and 17 are BT.601, 10 is BT.2020 as 9 is; a
  // negative matrix and range take the picture's own.
  OnePixel p(8, 120, 60, 200);
  for (int m : {2, 3, 5, 17}) EXPECT_EQ(Rgba(&p.im, 6, 1), Rgba(&p.im, m, 1)) << m;
  EXPECT_EQ(Rgba(&p.im, 9, 1), Rgba(&p.im, 10, 1));
  EXPECT_NE(Rgba(&p.im, 9, 1), Rgba(&p.im, 1, 1));
  p.im.matrixCoefficients = 1;
  p.im.fullRange = 1;
  EXPECT_EQ(Rgba(&p.im, 1, 1), Rgba(&p.im, -1, -1));
}

// The factors come from each matrix code's weights (those of BT.709, BT.601 and BT.2020 are pinned
// above). Code 12 derives Kr and Kb from the primaries: Display P3's (Kr 0.22897, Kb 0.07929) give 25265,
// -8363, -3458, 30170, so 8-bit full-range Y 128, Cb 128, Cr 255 has green 128 - 8363 x 127 / 16384 = 63;
// BT.709 and BT.2020 primaries give those matrices' weights, and unspecified primaries count as BT.709's.
// SMPTE 240M (7: 25821, -7809, -3713, 29917) and FCC (4) have weights of their own.
TEST(Av1ToRgbaTest, WeightsByMatrixCodeAndPrimaries) {
  OnePixel red(8, 128, 128, 255);
  EXPECT_EQ(Rgba(&red.im, 12, 1, 12), (std::vector<int>{255, 63, 128, 255}));
  OnePixel p(8, 120, 60, 200);
  EXPECT_EQ(Rgba(&p.im, 12, 1, 12), (std::vector<int>{231, 98, 0, 255}));
  EXPECT_EQ(Rgba(&p.im, 12, 1, 1), Rgba(&p.im, 1, 1));
  EXPECT_EQ(Rgba(&p.im, 12, 1, 9), Rgba(&p.im, 9, 1));
  EXPECT_EQ(Rgba(&p.im, 12, 1, 2), Rgba(&p.im, 1, 1));
  p.im.colorPrimaries = 12;  // the picture's own primaries when none are given
  EXPECT_EQ(Rgba(&p.im, 12, 1), Rgba(&p.im, 12, 1, 12));
  EXPECT_EQ(Rgba(&p.im, 7, 1), (std::vector<int>{233, 101, 0, 255}));
  EXPECT_EQ(Rgba(&p.im, 6, 1), (std::vector<int>{221, 92, 0, 255}));
  EXPECT_EQ(Rgba(&p.im, 4, 1), (std::vector<int>{221, 91, 0, 255}));
}

// Matrices that are not one linear map over Y'CbCr are refused before the output is touched; monochrome
// and identity pictures never read the matrix.
TEST(Av1ToRgbaTest, UnconvertibleMatricesAreRefused) {
  OnePixel p(8, 120, 60, 200);
  for (int m : {8, 11, 13, 14, 15, 16}) {
    EXPECT_FALSE(Av1CanConvertMatrix(m)) << m;
    NByteArray out = BytesSized(3, false);
    EXPECT_FALSE(Av1ImageToRgba(&p.im, &out, m, -1, 1)) << m;
    EXPECT_EQ(BytesSize(&out), 3u) << m;
    BytesRelease(&out);
  }
  for (int m : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 17, 255}) EXPECT_TRUE(Av1CanConvertMatrix(m)) << m;
  p.im.monochrome = 1;
  EXPECT_EQ(Rgba(&p.im, 14, 1), (std::vector<int>{120, 120, 120, 255}));
}

TEST(Av1ToRgbaTest, ChromaPositions) {
  // 4:2:0, odd width 3: chroma columns 0..1, rows 0..1.
  const std::vector<u16> c = {0, 100, 40, 200};  // row 0: 0 100; row 1: 40 200
  // Colocated columns (position 1): even luma columns read the chroma column, odd ones blend 1:1; rows
  // blend 1:3 / 3:1 for position 1.
  EXPECT_EQ(0u, Av1ChromaSample(c.data(), 2, 2, 2, 0, 0, 3, 3, 1, 1, 2));
  EXPECT_EQ(50u, Av1ChromaSample(c.data(), 2, 2, 2, 1, 0, 3, 3, 1, 1, 2));
  // The last column of an odd width takes the last chroma column with full weight.
  EXPECT_EQ(100u, Av1ChromaSample(c.data(), 2, 2, 2, 2, 0, 3, 3, 1, 1, 2));
  EXPECT_EQ(100u, Av1ChromaSample(c.data(), 2, 2, 2, 2, 0, 3, 3, 1, 1, 0));
  // Position 1, row 1 (odd): chroma row 0 weighs 3 and row 1 weighs 1: (3 * 0 + 1 * 40) / 4 = 10.
  EXPECT_EQ(10u, Av1ChromaSample(c.data(), 2, 2, 2, 0, 1, 3, 3, 1, 1, 1));
  // Position 0 blends columns too: x = 0 weighs column -1 (clamped to 0) by 1 and column 0 by 3.
  EXPECT_EQ(0u, Av1ChromaSample(c.data(), 2, 2, 2, 0, 0, 4, 4, 1, 1, 0));
  // x = 1 weighs columns 0 and 1 by 3 and 1: (3 * 0 + 1 * 100) / 4 = 25.
  EXPECT_EQ(25u, Av1ChromaSample(c.data(), 2, 2, 2, 1, 0, 4, 4, 1, 1, 0));
  // 4:2:2: only position 2 is co-sited; others blend 1:3 and 3:1.
  const std::vector<u16> row = {0, 100};
  EXPECT_EQ(50u, Av1ChromaSample(row.data(), 2, 1, 2, 1, 0, 4, 1, 1, 0, 2));
  EXPECT_EQ(25u, Av1ChromaSample(row.data(), 2, 1, 2, 1, 0, 4, 1, 1, 0, 0));
  EXPECT_EQ(75u, Av1ChromaSample(row.data(), 2, 1, 2, 2, 0, 4, 1, 1, 0, 0));
}

TEST(Av1ToRgbaTest, MonochromeAndRefusals) {
  NAv1Image m = {};
  m.width = 2;
  m.height = 1;
  m.bitDepth = 10;
  m.monochrome = 1;
  m.fullRange = 1;
  SetPlane(&m, 0, 2, 1, {0, 1023});
  EXPECT_EQ((std::vector<int>{0, 0, 0, 255, 255, 255, 255, 255}), Rgba(&m, -1, -1));
  m.bitDepth = 9;
  EXPECT_TRUE(Rgba(&m, -1, -1).empty());
  m.bitDepth = 10;
  m.monochrome = 0;  // a colour picture without chroma planes
  EXPECT_TRUE(Rgba(&m, -1, -1).empty());
  m.monochrome = 1;
  m.width = 65537;  // too wide even below the pixel limit
  EXPECT_TRUE(Rgba(&m, -1, -1).empty());
  m.width = 1 << 14;
  m.height = (1 << 14) + 1;  // one row above 2^28 samples
  EXPECT_TRUE(Rgba(&m, -1, -1).empty());
  Av1ImageRelease(&m);
}

}  // namespace
