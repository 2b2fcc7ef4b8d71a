// The font reader against the FreeType library on installed fonts (DejaVu with its composite accents,
// the x/image glyf and cmap test fonts), FreeType loading without hinting: every code point maps to
// the same glyph, every mapped glyph has the same advance, and rasterised coverage differs from
// FreeType's exact-area coverage by a small mean once our brightening table is undone (4 x 4 sampling
// gives 17 levels).
// test-option: native-only link:freetype
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NFontFace.h"

namespace {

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

// Our bytes go through a brightening table (8 of 16 samples give 155); back to linear 0..255 so that
// only the geometry is compared.
int Linear(u8 v) {
  static const u8 kCoverage[17] = {0, 35, 58, 77, 95, 111, 127, 141, 155, 169, 182, 195, 208, 220, 232, 243, 255};
  int k = 0;
  while (k < 16 && kCoverage[k] != v) ++k;
  return k * 255 / 16;
}

// Mean absolute coverage difference over the union of both bitmaps, summed over many glyphs.
struct Difference {
  double sum = 0;
  double pixels = 0;
  double worstGlyph = 0;
};

void CompareGlyph(Pair* p, u32 glyph, u32 ppem, Difference* d) {
  float scale = float(ppem) / p->ours.GetUnitsPerEm();
  i32 w = 0, h = 0, x0 = 0, y0 = 0;
  u8* mine = p->ours.RasterizeGlyph(scale, scale, glyph, &w, &h, &x0, &y0);
  ASSERT_EQ(FT_Load_Glyph(p->ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER), 0);
  const FT_Bitmap& b = p->ft->glyph->bitmap;
  i32 fx = p->ft->glyph->bitmap_left, fy = -p->ft->glyph->bitmap_top;
  i32 fw = i32(b.width), fh = i32(b.rows);
  if (!mine) w = h = 0;
  if (w == 0 && fw == 0) return;
  i32 left = std::min(w ? x0 : fx, fw ? fx : x0), top = std::min(h ? y0 : fy, fh ? fy : y0);
  i32 right = std::max(x0 + w, fx + fw), bottom = std::max(y0 + h, fy + fh);
  double sum = 0;
  for (i32 y = top; y < bottom; ++y)
    for (i32 x = left; x < right; ++x) {
      int a = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h ? Linear(mine[(y - y0) * w + (x - x0)]) : 0;
      int c = x >= fx && x < fx + fw && y >= fy && y < fy + fh ? b.buffer[(y - fy) * b.pitch + (x - fx)] : 0;
      sum += abs(a - c);
    }
  double area = double(right - left) * (bottom - top);
  d->sum += sum;
  d->pixels += area;
  if (area > 0) d->worstGlyph = std::max(d->worstGlyph, sum / area);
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
      Difference d;
      // Latin, Greek, Cyrillic and their accented forms: simple and composite glyphs alike.
      for (u32 c = 0x20; c < 0x500; ++c) {
        u32 g = FT_Get_Char_Index(p.ft, c);
        if (g) CompareGlyph(&p, g, ppem, &d);
      }
      if (d.pixels == 0) continue;
      double mean = d.sum / d.pixels;
      EXPECT_LT(mean, s.mean) << path << " at " << ppem << " px";
      EXPECT_LT(d.worstGlyph, s.worst) << path << " at " << ppem << " px";
      printf("%s %u px: mean |difference| %.2f / 255, worst glyph %.2f\n", path, ppem, mean, d.worstGlyph);
    }
  }
}

}  // namespace
