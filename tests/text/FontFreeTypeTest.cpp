// The font reader against the FreeType library on installed fonts (DejaVu with its composite accents,
// the x/image glyf and cmap test fonts), FreeType loading without hinting: every code point maps to
// the same glyph, every mapped glyph has the same advance, and rasterised coverage differs from
// FreeType's exact-area coverage by a small mean once our brightening table is undone (4 x 4 sampling
// gives 17 levels).
// test-option: native-only link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NFontFace.h"
#include "text/CoverageDifference.h"

namespace {

constexpr u32 kReferencePpem = 13;

const char* const kFonts[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/gocode/src/golang.org/x/image/font/testdata/glyfTest.ttf",
    "/usr/share/gocode/src/golang.org/x/image/font/testdata/cmapTest.ttf",
};

struct Pair {
  ImageBytes bytes;
  NFontFace ours;
  FT_Library lib = nullptr;
  FT_Face ft = nullptr;

  bool Open(const char* path) {
    bytes = ReadCorpusFile(path);
    if (bytes.empty() || !FontFaceInit(&ours, bytes.data(), i32(bytes.size()))) return false;
    return FT_Init_FreeType(&lib) == 0 &&
           FT_New_Memory_Face(lib, bytes.data(), FT_Long(bytes.size()), 0, &ft) == 0;
  }
  ~Pair() {
    if (ft) FT_Done_Face(ft);
    if (lib) FT_Done_FreeType(lib);
  }
};

TEST(FontFreeType, EveryCodePointMapsToTheSameGlyphWithTheSameAdvance) {
  for (const char* path : kFonts) {
    Pair p;
    ASSERT_TRUE(p.Open(path)) << path;
    u32 mapped = 0, mismatches = 0;
    for (u32 c = 0; c <= 0x10FFFF; ++c) {
      u32 want = FT_Get_Char_Index(p.ft, c);
      u32 got = p.ours.FindGlyphIndex(c);
      if (got != want && ++mismatches < 5) ADD_FAILURE() << path << " U+" << std::hex << c << " " << got << " " << want;
      if (!want) continue;
      ++mapped;
      ASSERT_EQ(FT_Load_Glyph(p.ft, want, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
      i32 advance = 0, bearing = 0;
      p.ours.GetHorizontalMetrics(c, &advance, &bearing);
      if (advance != p.ft->glyph->metrics.horiAdvance && ++mismatches < 5)
        ADD_FAILURE() << path << " advance of U+" << std::hex << c;
    }
    EXPECT_EQ(mismatches, 0u) << path;
    EXPECT_GT(mapped, 2u) << path;
  }
}

void CompareGlyph(Pair* p, u32 glyph, u32 ppem, CoverageDifference* d) {
  float scale = float(ppem) / p->ours.GetUnitsPerEm();
  i32 w = 0, h = 0, x0 = 0, y0 = 0;
  u8* mine = p->ours.RasterizeGlyph(scale, scale, glyph, &w, &h, &x0, &y0);
  ASSERT_EQ(FT_Load_Glyph(p->ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
  const FT_Bitmap& b = p->ft->glyph->bitmap;
  if (!mine) w = h = 0;
  d->Add({mine, w, h, x0, y0, w},
         {b.buffer, i32(b.width), i32(b.rows), p->ft->glyph->bitmap_left, -p->ft->glyph->bitmap_top, b.pitch});
  MemFree(mine);
}

TEST(FontFreeType, CoverageIsCloseToExactAreaCoverage) {
  for (const char* path : kFonts) {
    Pair p;
    ASSERT_TRUE(p.Open(path)) << path;
    // At 13 px a thin stem's edge pixels carry most of the 1/16 sampling error; at 40 px it thins out.
    struct Size {
      u32 ppem;
      double mean, worst;
    };
    for (Size s : {Size{13, 8.0, 32.0}, Size{40, 3.5, 24.0}}) {
      u32 ppem = s.ppem;
      ASSERT_EQ(FT_Set_Pixel_Sizes(p.ft, 0, ppem), 0);
      CoverageDifference d;
      // Latin, Greek, Cyrillic and their accented forms: simple and composite glyphs alike.
      for (u32 c = 0x20; c < 0x500; ++c) {
        u32 g = FT_Get_Char_Index(p.ft, c);
        if (g) CompareGlyph(&p, g, ppem, &d);
      }
      if (d.pixels == 0) continue;
      double mean = d.Mean();
      EXPECT_LT(mean, s.mean) << path << " at " << ppem << " px";
      EXPECT_LT(d.worstGlyph, s.worst) << path << " at " << ppem << " px";
      printf("%s %u px: mean |difference| %.2f / 255, worst glyph %.2f\n", path, ppem, mean, d.worstGlyph);
    }
  }
}

// The stored reference that FontReferenceTest compares with where FreeType cannot be linked (the
// Windows build): it must be what FreeType gives now. NIMBUS_REWRITE_FONT_REFERENCE=1 rewrites it.
TEST(FontFreeType, StoredReferenceIsFreeTypes) {
  Pair p;
  ASSERT_TRUE(p.Open(kFonts[0]));
  std::string text = "# " + std::string(kFonts[0]) +
                     " under FreeType without hinting: map <code point> <glyph> <advance in font units> for every"
                     " mapped code point; glyph <code point> <left> <top> <width> <height> <coverage bytes> at " +
                     std::to_string(kReferencePpem) + " px for U+0020-U+007E\n";
  char line[64];
  for (u32 c = 0; c <= 0x10FFFF; ++c) {
    u32 g = FT_Get_Char_Index(p.ft, c);
    if (!g) continue;
    ASSERT_EQ(FT_Load_Glyph(p.ft, g, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING), 0);
    snprintf(line, sizeof line, "map %x %u %ld\n", c, g, long(p.ft->glyph->metrics.horiAdvance));
    text += line;
  }
  ASSERT_EQ(FT_Set_Pixel_Sizes(p.ft, 0, kReferencePpem), 0);
  for (u32 c = 0x20; c < 0x7F; ++c) {
    ASSERT_EQ(FT_Load_Glyph(p.ft, FT_Get_Char_Index(p.ft, c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
    const FT_Bitmap& b = p.ft->glyph->bitmap;
    snprintf(line, sizeof line, "glyph %x %d %d %u %u ", c, p.ft->glyph->bitmap_left, p.ft->glyph->bitmap_top,
             b.width, b.rows);
    text += line;
    for (u32 y = 0; y < b.rows; ++y)
      for (u32 x = 0; x < b.width; ++x) {
        snprintf(line, sizeof line, "%02x", b.buffer[y * b.pitch + x]);
        text += line;
      }
    text += "\n";
  }
  std::string path = ImageDataPath("freetype-reference", "DejaVuSans.txt");
  const char* rewrite = getenv("NIMBUS_REWRITE_FONT_REFERENCE");
  if (rewrite && strcmp(rewrite, "1") == 0) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  ImageBytes stored = ReadCorpusFile(path);
  EXPECT_TRUE(std::string(stored.begin(), stored.end()) == text) << path << " differs from FreeType's answers";
}

}  // namespace
