// Colour tables as a font compiler lays them out: the COLR/CPAL and sbix fonts made by
// scripts/make-color-fonts.py (tests/image/data/color-fonts; the script lists what each glyph holds).
// Layer edges fall on whole pixels at 1/16 pixel per unit, so the expected texels are exact.
#include <gtest/gtest.h>

#include <vector>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NColorGlyph.h"
#include "text/NFontFace.h"

namespace {

using Bytes = std::vector<u8>;

struct FontFile {
  ImageBytes bytes;
  NFontFace face = {};
  explicit FontFile(const char* name) : bytes(ReadCorpusFile(ImageDataPath("color-fonts", name))) {}
  // False for a missing or empty file as well as for one the parser refuses, so a test asserts
  // this before using face.
  bool Open() { return !bytes.empty() && FontFaceInit(&face, bytes.data(), i32(bytes.size())); }
};

Bytes Texel(const u8* image, i32 width, i32 x, i32 y) {
  // Rows are packed at four bytes a pixel with no padding; the index is widened before it is
  // multiplied.
  const u8* p = image + (i64(y) * width + x) * 4;
  return Bytes(p, p + 4);
}

// The byte order is blue, green, red, alpha, which is why red has its 255 in third place.
const Bytes kRed = {0, 0, 255, 255}, kGreen = {0, 255, 0, 255}, kBlue = {255, 0, 0, 255}, kBlack = {0, 0, 0, 255},
            kClear = {0, 0, 0, 0};

TEST(ColorFontFile, ColrLayersInFirstPaletteColours) {
  FontFile f("colr.ttf");
  ASSERT_TRUE(f.Open());
  u32 layered = f.face.FindGlyphIndex('A');
  ASSERT_EQ(layered, 1u);
  u16 glyphs[4] = {}, palette[4] = {};
  ASSERT_EQ(f.face.GetColrLayers(layered, glyphs, palette, 4), 3);
  EXPECT_EQ(Bytes(glyphs, glyphs + 3), (Bytes{3, 4, 5}));
  // 0xFFFF is COLR's mark for the text colour instead of a palette entry. It needs the full 16
  // bits, while the glyph ids above are small enough to compare as bytes.
  EXPECT_EQ(std::vector<u16>(palette, palette + 3), (std::vector<u16>{0, 1, 0xFFFF}));
  EXPECT_EQ(f.face.GetColrLayers(f.face.FindGlyphIndex('C'), glyphs, palette, 4), 0);
  u8 bgra[4];
  const Bytes want[3] = {kRed, {255, 0, 0, 128}, kGreen};
  for (u32 entry = 0; entry < 3; ++entry) {
    ASSERT_TRUE(f.face.GetCpalColor(entry, bgra));
    EXPECT_EQ(Bytes(bgra, bgra + 4), want[entry]) << entry;
  }
  EXPECT_FALSE(f.face.GetCpalColor(3, bgra));  // past the palette's three entries, not into the second palette

  i32 w, h, x, y;
  // Starts as the opposite of the expected answer, so the check below fails if the call never
  // writes it. The second call expects true after this one left false.
  bool foregroundOnly = true;
  u8* out = RasterizeColorLayers(&f.face, layered, 0.0625f, &w, &h, &x, &y, &foregroundOnly);
  ASSERT_NE(out, nullptr);
  // Width, height, left and top, with y growing downwards from the baseline. At 16 units a pixel
  // the box is 832 by 768 units, starting 64 right of the origin and 768 above it.
  EXPECT_EQ((std::vector<i32>{w, h, x, y}), (std::vector<i32>{52, 48, 4, -48}));
  EXPECT_FALSE(foregroundOnly);
  EXPECT_EQ(Texel(out, w, 40, 40), kRed);                      // the square alone
  // Alpha 128 of 255 leaves 128 of the blue and 127 of the red beneath, and the result is opaque.
  EXPECT_EQ(Texel(out, w, 0, 40), (Bytes{128, 0, 127, 255}));  // half-alpha blue over it
  EXPECT_EQ(Texel(out, w, 35, 5), kBlack);                     // the text-colour dot on top
  // Columns 23 and 24 lie on either side of the bar's right edge: 24 plus the left offset 4 is
  // pixel 28, or 448 units.
  EXPECT_EQ(Texel(out, w, 23, 40), (Bytes{128, 0, 127, 255}));
  EXPECT_EQ(Texel(out, w, 24, 40), kRed);                      // the bar's edge on a pixel boundary
  MemFree(out);

  out = RasterizeColorLayers(&f.face, f.face.FindGlyphIndex('B'), 0.0625f, &w, &h, &x, &y, &foregroundOnly);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(foregroundOnly);
  EXPECT_EQ(Texel(out, w, 0, 0), kBlack);
  MemFree(out);
}

TEST(ColorFontFile, SbixStrikesAndDupes) {
  FontFile f("sbix.ttf");
  ASSERT_TRUE(f.Open());
  u32 emoji = f.face.FindGlyphIndex('A'), copy = f.face.FindGlyphIndex('B');
  struct Case {
    i32 ask, strike, originX, originY, side;
  };
  // The smallest strike at least as large as the size asked for wins, else the largest there is:
  // 10 and 16 give 16, 20 goes up to 64, and 300 falls back to 64.
  for (Case c : {Case{10, 16, 0, 0, 16}, Case{16, 16, 0, 0, 16}, Case{20, 64, 2, -3, 64}, Case{300, 64, 2, -3, 64}}) {
    i32 length, strike, ox, oy;
    const u8* png = f.face.GetSbixGlyph(emoji, c.ask, &length, &strike, &ox, &oy);
    ASSERT_NE(png, nullptr) << c.ask;
    EXPECT_EQ((std::vector<i32>{strike, ox, oy}), (std::vector<i32>{c.strike, c.originX, c.originY})) << c.ask;
    i32 dupeLength, dupeStrike, dx, dy;
    // The same pointer, not just equal bytes: the duplicate glyph leads to the original's PNG data
    // at every size.
    EXPECT_EQ(f.face.GetSbixGlyph(copy, c.ask, &dupeLength, &dupeStrike, &dx, &dy), png) << c.ask;
    EXPECT_EQ(dupeLength, length);
    i32 w, h;
    u8* image = DecodeColorGlyphPng(png, length, 1.0f, &w, &h);
    ASSERT_NE(image, nullptr) << c.ask;
    EXPECT_EQ(w, c.side);
    EXPECT_EQ(h, c.side);
    if (c.side == 16) {
      EXPECT_EQ(Texel(image, w, 8, 8), kGreen);
    } else {
      // Four different corners show a flipped or transposed image, which a single colour could
      // not: upside down, blue would be at the top left.
      EXPECT_EQ(Texel(image, w, 0, 0), kRed);
      EXPECT_EQ(Texel(image, w, 63, 0), kGreen);
      EXPECT_EQ(Texel(image, w, 0, 63), kBlue);
      EXPECT_EQ(Texel(image, w, 63, 63), kClear);
    }
    MemFree(image);
  }
}

}  // namespace
