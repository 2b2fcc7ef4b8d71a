// Text measured through the glyph cache against the FreeType library (no hinting) on DejaVu Sans: every
// advance equals FreeType's unrounded advance divided by the pixel ratio, and every glyph packed into
// the atlas sits where FreeType puts its bitmap and looks like it (the packing copies whole rows into
// the right place).
// test-option: native-only link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <string>

#include "NClasses/NUtfConvert.h"
#include "image/ImageTestUtil.h"
#include "text/CoverageDifference.h"
#include "text/NGlyphCache.h"
#include "text/NTextMeasurer.h"

namespace {

TEST(GlyphCacheFreeType, AdvancesAndPackedGlyphsMatch) {
  ImageBytes bytes = ReadCorpusFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  NFontFace face;
  ASSERT_TRUE(FontFaceInit(&face, bytes.data(), i32(bytes.size())));
  FT_Library lib;
  FT_Face ft;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &ft), 0);
  const float ratio = 1.25f, layoutSize = 16, pixels = layoutSize * ratio;
  FT_Set_Pixel_Sizes(ft, 0, FT_UInt(pixels));
  NGlyphCache cache;
  // A small atlas, so that it grows while the text is measured.
  ASSERT_TRUE(GlyphCacheInit(&cache, &face, pixels / face.GetUnitsPerEm(), layoutSize, ratio, 64, 64, 16));
  std::string text;
  for (u32 c = 0x20; c < 0x250; ++c) {
    char utf8[4];
    text.append(utf8, size_t(Utf8EncodeChar(c, utf8)));
  }
  std::vector<NMeasureItem> items(0x250);
  NTextMeasurer m;
  TextMeasurerInit(&m);
  i32 n = TextMeasurerMeasure(&m, &cache, StringFromData(text.data(), i32(text.size())), items.data(), i32(items.size()));
  ASSERT_EQ(n, 0x250 - 0x20);
  double sum = 0, count = 0;
  int placed = 0;
  for (i32 i = 0; i < n; ++i) {
    u32 c = items[i].codepoint;
    FT_UInt g = FT_Get_Char_Index(ft, c);
    ASSERT_EQ(FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
    EXPECT_NEAR(items[i].advance, ft->glyph->linearHoriAdvance / 65536.0 / ratio, 1e-3) << std::hex << c;
    NGlyphRecord r;
    ASSERT_TRUE(NGlyphCache::GetGlyph(&cache, c, &r));
    const FT_Bitmap& b = ft->glyph->bitmap;
    if (r.x1 == r.x0) {
      EXPECT_TRUE(b.width == 0 || b.rows == 0 || g == 0) << std::hex << c;
      continue;
    }
    ++placed;
    i32 w = r.x1 - r.x0, h = r.y1 - r.y0;
    i32 x0 = i32(lroundf(r.bearingX * ratio)), y0 = i32(lroundf(r.bearingY * ratio));
    EXPECT_NEAR(x0, ft->glyph->bitmap_left, 1) << std::hex << c;
    EXPECT_NEAR(y0, -ft->glyph->bitmap_top, 1) << std::hex << c;
    EXPECT_NEAR(w, i32(b.width), 2) << std::hex << c;
    EXPECT_NEAR(h, i32(b.rows), 2) << std::hex << c;
    i32 fx = ft->glyph->bitmap_left, fy = -ft->glyph->bitmap_top;
    for (i32 y = std::min(y0, fy); y < std::max(y0 + h, fy + i32(b.rows)); ++y)
      for (i32 x = std::min(x0, fx); x < std::max(x0 + w, fx + i32(b.width)); ++x) {
        bool mine = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        bool theirs = x >= fx && x < fx + i32(b.width) && y >= fy && y < fy + i32(b.rows);
        int a = mine ? LinearCoverage(cache.coverage[(r.y0 + y - y0) * cache.atlasWidth + r.x0 + x - x0]) : 0;
        int t = theirs ? b.buffer[(y - fy) * b.pitch + (x - fx)] : 0;
        sum += abs(a - t);
        ++count;
      }
  }
  EXPECT_GT(placed, 400);
  EXPECT_GT(cache.atlasWidth, 64) << "the atlas grew on the way";
  EXPECT_LT(sum / count, 8.0) << "mean coverage difference out of 255";
  GlyphCacheRelease(&cache);
  FT_Done_Face(ft);
  FT_Done_FreeType(lib);
}

}  // namespace
