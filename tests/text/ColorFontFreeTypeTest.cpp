// Colour glyphs against the FreeType library: the installed Noto Color Emoji (CBLC/CBDT, one strike of
// 109 pixels per em, PNG images with small metrics) and the COLR/CPAL and sbix fonts of
// scripts/make-color-fonts.py. FreeType's colour bitmaps are premultiplied B, G, R, A; ours are
// straight, so ours are premultiplied (rounded) before the comparison, which allows 1 per channel.
// test-option: native-only link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_COLOR_H
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NColorGlyph.h"
#include "text/NFontFace.h"

namespace {

const char* const kEmojiFont = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";

struct Pair {
  ImageBytes bytes;
  NFontFace ours = {};
  FT_Library lib = nullptr;
  FT_Face ft = nullptr;

  bool Open(const std::string& path) {
    bytes = ReadCorpusFile(path);
    if (bytes.empty() || !FontFaceInit(&ours, bytes.data(), i32(bytes.size()))) return false;
    return FT_Init_FreeType(&lib) == 0 && FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &ft) == 0;
  }
  ~Pair() {
    if (ft) FT_Done_Face(ft);
    if (lib) FT_Done_FreeType(lib);
  }
  // FreeType's colour bitmap of the glyph at the size chosen before; false when it gives none.
  bool Load(u32 glyph) {
    return FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR | FT_LOAD_NO_HINTING) == 0 &&
           (ft->glyph->format == FT_GLYPH_FORMAT_BITMAP || FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) &&
           ft->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
  }
};

struct Difference {
  int worst = 256;  // largest channel difference; 256 when the sizes differ
  double mean = 0;  // per channel
};

// Our straight texels against FreeType's premultiplied bitmap.
Difference Compare(const u8* ours, i32 w, i32 h, const FT_Bitmap& theirs) {
  Difference d;
  if (i32(theirs.width) != w || i32(theirs.rows) != h) return d;
  d.worst = 0;
  u64 sum = 0;
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x) {
      const u8* a = ours + (i64(y) * w + x) * 4;
      const u8* b = theirs.buffer + i64(y) * theirs.pitch + x * 4;
      for (int c = 0; c < 4; ++c) {
        int diff = abs((c == 3 ? a[3] : (a[c] * a[3] + 127) / 255) - b[c]);
        sum += diff;
        d.worst = diff > d.worst ? diff : d.worst;
      }
    }
  d.mean = double(sum) / (u64(w) * h * 4);
  return d;
}

TEST(ColorFontFreeType, EmojiBitmapsMatch) {
  Pair p;
  ASSERT_TRUE(p.Open(kEmojiFont)) << kEmojiFont;
  u32 mapped = 0;
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    u32 want = FT_Get_Char_Index(p.ft, c);
    ASSERT_EQ(p.ours.FindGlyphIndex(c), want) << std::hex << c;
    mapped += want != 0;
  }
  EXPECT_GT(mapped, 1000u);
  ASSERT_EQ(p.ft->num_fixed_sizes, 1);
  ASSERT_EQ(FT_Select_Size(p.ft, 0), 0);
  // Every tenth glyph keeps the run short (each is a full PNG decode); the index ranges leave a few
  // glyphs without a bitmap, which both must find so.
  u32 compared = 0;
  for (u32 g = 0; g < u32(p.ft->num_glyphs); g += 10) {
    i32 length, strike, w, h, bx, by;
    const u8* png = p.ours.GetCbdtGlyph(g, 109, &length, &strike, &w, &h, &bx, &by);
    ASSERT_EQ(png != nullptr, p.Load(g)) << g;
    if (!png) continue;
    const FT_GlyphSlot s = p.ft->glyph;
    EXPECT_EQ(strike, 109);
    EXPECT_EQ((std::vector<i32>{w, h, bx, by}),
              (std::vector<i32>{i32(s->bitmap.width), i32(s->bitmap.rows), s->bitmap_left, s->bitmap_top}))
        << g;
    i32 iw, ih;
    u8* image = DecodeColorGlyphPng(png, length, 1.0f, &iw, &ih);
    ASSERT_NE(image, nullptr) << g;
    EXPECT_LE(Compare(image, iw, ih, s->bitmap).worst, 1) << g;
    MemFree(image);
    ++compared;
  }
  EXPECT_GT(compared, 350u);
}

TEST(ColorFontFreeType, EmojiScaledToTextSizes) {
  Pair p;
  ASSERT_TRUE(p.Open(kEmojiFont));
  i32 length, strike, w, h, bx, by;
  const u8* png = p.ours.GetCbdtGlyph(p.ours.FindGlyphIndex(0x1F600), 16, &length, &strike, &w, &h, &bx, &by);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(strike, 109);  // the only strike, larger than asked
  for (i32 size : {16, 32, 48}) {
    float scale = float(size) / float(strike);
    i32 sw, sh;
    u8* image = DecodeColorGlyphPng(png, length, scale, &sw, &sh);
    ASSERT_NE(image, nullptr) << size;
    EXPECT_EQ(sw, i32(w * scale + 0.5f)) << size;
    EXPECT_EQ(sh, i32(h * scale + 0.5f)) << size;
    // The face is yellow and opaque in the middle; the corners are clear.
    const u8* mid = image + (i64(sh / 2) * sw + sw / 2) * 4;
    EXPECT_EQ(mid[3], 255) << size;
    EXPECT_GT(mid[2], 200) << size;
    EXPECT_GT(mid[1], 150) << size;
    EXPECT_LT(mid[0], 100) << size;
    EXPECT_EQ(image[3], 0) << size;
    MemFree(image);
  }
}

TEST(ColorFontFreeType, ColrLayersMatch) {
  Pair p;
  ASSERT_TRUE(p.Open(ImageDataPath("color-fonts", "colr.ttf")));
  ASSERT_EQ(FT_Palette_Select(p.ft, 0, nullptr), 0);
  for (u32 g : {1u, 2u}) {
    u16 glyphs[8], palette[8];
    i32 n = p.ours.GetColrLayers(g, glyphs, palette, 8);
    FT_LayerIterator it = {};
    FT_UInt layerGlyph, colour;
    i32 k = 0;
    while (FT_Get_Color_Glyph_Layer(p.ft, g, &layerGlyph, &colour, &it)) {
      ASSERT_LT(k, n);
      EXPECT_EQ(glyphs[k], layerGlyph);
      EXPECT_EQ(palette[k], colour);
      ++k;
    }
    EXPECT_EQ(k, n) << g;
    // 62.5 pixels per em puts every edge on a whole pixel, where both agree exactly; at 40 edges cross
    // pixels, where our 4 x 4 sampling and brightened edge coverage differ from FreeType's exact area.
    for (float ppem : {62.5f, 40.0f}) {
      ASSERT_EQ(FT_Set_Char_Size(p.ft, 0, FT_F26Dot6(ppem * 64), 72, 72), 0);
      ASSERT_TRUE(p.Load(g));
      const FT_GlyphSlot s = p.ft->glyph;
      i32 w, h, x, y;
      bool foregroundOnly;
      u8* out = RasterizeColorLayers(&p.ours, g, ppem / 1000, &w, &h, &x, &y, &foregroundOnly);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ((std::vector<i32>{w, h, x, -y}),
                (std::vector<i32>{i32(s->bitmap.width), i32(s->bitmap.rows), s->bitmap_left, s->bitmap_top}))
          << g << " " << ppem;
      Difference d = Compare(out, w, h, s->bitmap);
      if (ppem == 40) {
        EXPECT_LT(d.mean, 3.0) << g;
        EXPECT_LT(d.worst, 64) << g;
        printf("COLR glyph %u at 40 px: mean |difference| %.2f / 255, worst %d\n", g, d.mean, d.worst);
      } else {
        EXPECT_LE(d.worst, 1) << g;
      }
      MemFree(out);
    }
  }
}

TEST(ColorFontFreeType, SbixImagesMatch) {
  Pair p;
  ASSERT_TRUE(p.Open(ImageDataPath("color-fonts", "sbix.ttf")));
  ASSERT_EQ(p.ft->num_fixed_sizes, 2);
  for (i32 k = 0; k < 2; ++k) {
    ASSERT_EQ(FT_Select_Size(p.ft, k), 0);
    i32 ppem = i32(p.ft->available_sizes[k].y_ppem >> 6);
    ASSERT_TRUE(p.Load(1)) << ppem;
    i32 length, strike, ox, oy;
    const u8* png = p.ours.GetSbixGlyph(1, ppem, &length, &strike, &ox, &oy);
    ASSERT_NE(png, nullptr) << ppem;
    EXPECT_EQ(strike, ppem);
    i32 w, h;
    u8* image = DecodeColorGlyphPng(png, length, 1.0f, &w, &h);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Compare(image, w, h, p.ft->glyph->bitmap).worst, 0) << ppem;
    MemFree(image);
  }
}

}  // namespace
