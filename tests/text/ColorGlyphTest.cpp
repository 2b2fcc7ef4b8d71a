// Colour glyph bitmaps: box-filter resampling into B, G, R, A texels, PNG strike images (only PNG,
// only within the size limits), and COLR layers composited in CPAL colours within a work budget.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NColorGlyph.h"

namespace {

using Bytes = std::vector<u8>;


TEST(ColorGlyph, ScaleRgbaWeightsColoursByAlphaAndSwapsRedAndBlue) {
  std::vector<u8> dst(4 * 4, 0xAA);
  std::vector<u8> clear(8 * 8 * 4, 0);
  ScaleRgba(clear.data(), 8, 8, dst.data(), 2, 2);
  EXPECT_EQ(dst, std::vector<u8>(16, 0));
  // Each 4 x 4 block: half opaque red, half transparent green, which must not tint the result.
  std::vector<u8> src(8 * 8 * 4);
  for (int i = 0; i < 64; ++i) {
    const u8 red[4] = {255, 0, 0, 255}, clearGreen[4] = {0, 255, 0, 0};
    memcpy(&src[i * 4], (i % 8) % 2 ? red : clearGreen, 4);
  }
  ScaleRgba(src.data(), 8, 8, dst.data(), 2, 2);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Bytes(dst.begin() + 4 * i, dst.begin() + 4 * i + 4), (Bytes{0, 0, 255, 128}));
  ScaleRgba(src.data() + 4, 1, 1, dst.data(), 1, 1);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 4), (Bytes{0, 0, 255, 255}));
}

TEST(ColorGlyph, PngStrikeImages) {
  Bytes rows;
  for (int y = 0; y < 8; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 8; ++x) rows.insert(rows.end(), {0, 0, 255, 255});
  }
  Bytes png = MakePng(8, 8, 8, 6, rows);
  i32 w, h;
  u8* out = DecodeColorGlyphPng(png.data(), i32(png.size()), 0.25f, &w, &h);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{255, 0, 0, 255}));
  MemFree(out);
  EXPECT_EQ(DecodeColorGlyphPng(png.data(), i32(png.size()), 256.1f, &w, &h), nullptr);  // wider than 2048
  EXPECT_EQ(DecodeColorGlyphPng(png.data(), i32(png.size()), 0, &w, &h), nullptr);
  Bytes wide = PngHeader(4097, 1, 8, 6);
  EXPECT_EQ(DecodeColorGlyphPng(wide.data(), i32(wide.size()), 1, &w, &h), nullptr);
  // Another format the image front end knows is not a glyph image.
  Bytes bmp = {'B', 'M'};
  bmp.resize(70, 0);
  EXPECT_EQ(DecodeColorGlyphPng(bmp.data(), i32(bmp.size()), 1, &w, &h), nullptr);
}

Bytes Square(int x0, int y0, int x1, int y1) {
  Bytes g;
  for (int v : {1, x0, y0, x1, y1, 3, 0}) PutBe16(&g, u32(v) & 0xFFFF);
  for (int i = 0; i < 4; ++i) g.push_back(1);
  int xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0}, prev = 0;
  for (int x : xs) PutBe16(&g, u32(x - prev) & 0xFFFF), prev = x;
  prev = 0;
  for (int y : ys) PutBe16(&g, u32(y - prev) & 0xFFFF), prev = y;
  return g;
}

// Glyphs 1 and 2: overlapping squares; 3: empty; 4: a 4096-unit square. Colour glyphs: 10 (1 blue
// under 2 half-transparent red), 11 (two empty layers), 12 (1000 layers of 4), 13 (one layer of 4).
struct ColrFont {
  Bytes d = Bytes(1, 0);
  NFontFace face{};
  ColrFont() {
    std::vector<Bytes> glyphs = {Bytes(), Square(0, 0, 100, 100), Square(50, 50, 150, 150), Bytes(),
                                 Square(0, 0, 4096, 4096)};
    face.glyfOffset = u32(d.size());
    std::vector<u32> at;
    for (const Bytes& g : glyphs) at.push_back(u32(d.size()) - face.glyfOffset), d.insert(d.end(), g.begin(), g.end());
    at.push_back(u32(d.size()) - face.glyfOffset);
    face.glyfLength = i32(d.size() - face.glyfOffset);
    face.locaOffset = i32(d.size());
    for (u32 o : at) PutBe32(&d, o);
    face.locaLength = i32(d.size()) - face.locaOffset;
    face.locationFormat = 1;
    face.glyphCount = i32(glyphs.size());
    face.colrOffset = i32(d.size());
    PutBe16(&d, 0), PutBe16(&d, 4), PutBe32(&d, 14), PutBe32(&d, 14 + 24), PutBe16(&d, 1005);
    for (u32 v : {10, 0, 2, 11, 2, 2, 12, 5, 1000, 13, 4, 1}) PutBe16(&d, v);
    for (u32 v : {1, 0, 2, 1, 3, 0, 3, 0}) PutBe16(&d, v);
    for (int i = 0; i < 1001; ++i) PutBe16(&d, 4), PutBe16(&d, 0xFFFF);
    face.cpalOffset = i32(d.size());
    PutBe16(&d, 0), PutBe16(&d, 2), PutBe16(&d, 1), PutBe16(&d, 2), PutBe32(&d, 14), PutBe16(&d, 0);
    d.insert(d.end(), {255, 0, 0, 255, 0, 0, 255, 128});  // opaque blue, half-transparent red
    face.data = d.data();
    face.dataSize = i32(d.size());
  }
};

TEST(ColorGlyph, ColrLayersCompositeInOrder) {
  ColrFont f;
  i32 w, h, x, y;
  bool fg = true;
  u8* out = RasterizeColorLayers(&f.face, 10, 0.125f, &w, &h, &x, &y, &fg);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(w, 19);
  EXPECT_EQ(h, 19);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, -19);
  EXPECT_FALSE(fg);
  const u8* both = out + (9 * w + 9) * 4;  // inside both squares
  EXPECT_NEAR(both[0], 127, 1);
  EXPECT_EQ(both[1], 0);
  EXPECT_NEAR(both[2], 128, 1);
  EXPECT_EQ(both[3], 255);
  const u8* redOnly = out + (3 * w + 15) * 4;
  EXPECT_EQ(Bytes(redOnly, redOnly + 4), (Bytes{0, 0, 255, 128}));
  MemFree(out);
  EXPECT_EQ(RasterizeColorLayers(&f.face, 11, 0.1f, &w, &h, &x, &y, &fg), nullptr);
  out = RasterizeColorLayers(&f.face, 13, 0.0625f, &w, &h, &x, &y, &fg);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(fg);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 255}));
  MemFree(out);
}

TEST(ColorGlyph, LayerWorkIsBounded) {
  // 1000 layers of 4096 x 4096 texels: refused once the work passes the budget, not painted.
  ColrFont f;
  i32 w, h, x, y;
  bool fg;
  EXPECT_EQ(RasterizeColorLayers(&f.face, 12, 1.0f, &w, &h, &x, &y, &fg), nullptr);
  EXPECT_EQ(w, 0);
}

}  // namespace
