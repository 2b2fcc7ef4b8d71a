// Colour glyph tables on small fonts built in memory: strike choice and index formats of CBLC/CBDT,
// sbix records and their dupes, COLR layers and CPAL colours.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "image/ImageTestUtil.h"
#include "text/NFontFace.h"

namespace {

using Bytes = std::vector<u8>;

// Overwrites four bytes in place, big-endian, so a table offset can be filled in once its target's
// position is known. The buffer must already reach at + 4, since nothing is grown here.
void Put32(Bytes* b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = u8(v >> (24 - 8 * i));
}

// One strike with a single index subtable covering glyphs first to last, both inclusive.
struct Strike {
  u32 ppem, bitDepth, first, last, indexFormat, imageFormat;
};

// CBDT: one image per strike at its own offset; image formats 17 (small metrics) and 19 (no metrics).
struct CbdtFont {
  // The leading byte keeps the first table off offset 0. face.data points into this vector, so a
  // copied CbdtFont would still read the original's buffer.
  Bytes data = Bytes(1, 0);  // offset 0 means "absent"
  NFontFace face{};

  explicit CbdtFont(const std::vector<Strike>& strikes) {
    Bytes cbdt;
    PutBe32(&cbdt, 0x00030000);
    std::vector<u32> imageAt;
    for (const Strike& s : strikes) {
      // Image offsets count from the start of CBDT, so the first image is at 4, just past the
      // version.
      imageAt.push_back(u32(cbdt.size()));
      if (s.imageFormat == 17) cbdt.insert(cbdt.end(), {10, 12, 1, u8(-3), 12});
      PutBe32(&cbdt, 4);
      // The last byte carries the strike's ppem, which lets a test tell whose image came back.
      cbdt.insert(cbdt.end(), {'P', 'N', 'G', u8(s.ppem)});
    }
    Bytes cblc;
    PutBe32(&cblc, 0x00030000);
    PutBe32(&cblc, u32(strikes.size()));
    cblc.resize(8 + 48 * strikes.size());
    for (size_t k = 0; k < strikes.size(); ++k) {
      const Strike& s = strikes[k];
      size_t r = 8 + 48 * k;
      u32 array = u32(cblc.size());
      // The subtable array is appended after all the 48-byte strike records, and its offset counts
      // from the start of CBLC.
      Put32(&cblc, r, array);
      Put32(&cblc, r + 8, 1);
      cblc[r + 40] = u8(s.first >> 8), cblc[r + 41] = u8(s.first), cblc[r + 42] = u8(s.last >> 8), cblc[r + 43] = u8(s.last);
      cblc[r + 44] = cblc[r + 45] = u8(s.ppem);
      cblc[r + 46] = u8(s.bitDepth);
      // The 8 counts from the start of the array: the subtable header follows this one 8-byte
      // range record directly.
      PutBe16(&cblc, s.first), PutBe16(&cblc, s.last), PutBe32(&cblc, 8);
      PutBe16(&cblc, s.indexFormat), PutBe16(&cblc, s.imageFormat), PutBe32(&cblc, imageAt[k]);
      // Format 17 takes 5 bytes of metrics, 4 of length and 4 of image, 13 in all; format 19 has
      // no metrics, leaving 8.
      u32 size = s.imageFormat == 17 ? 13 : 8;
      if (s.indexFormat == 1) {
        // Format 1 needs one offset more than there are glyphs, as a length is the gap to the
        // next: 0 and 13 for one glyph. Later entries repeat size, so in a wider range only the
        // first glyph would own bytes.
        for (u32 g = s.first; g <= s.last + 1; ++g) PutBe32(&cblc, g == s.first ? 0 : size);
      } else {  // format 2: constant size and big metrics
        PutBe32(&cblc, size);
        cblc.insert(cblc.end(), {20, 22, 2, 18, 22, 0, 0, 0});
      }
    }
    face.cblcOffset = i32(data.size()), face.cblcLength = u32(cblc.size());
    data.insert(data.end(), cblc.begin(), cblc.end());
    face.cbdtOffset = i32(data.size()), face.cbdtLength = u32(cbdt.size());
    data.insert(data.end(), cbdt.begin(), cbdt.end());
    // Set only after the last insert, because growing the vector can move its bytes.
    face.data = data.data();
    face.dataSize = i32(data.size());
  }
};

TEST(FontColorTables, CbdtStrikeChoiceAndIndexFormats) {
  // Glyph 1 sits in strikes 20, 160 and 40, out of size order, so the choice cannot rest on table
  // order. Asking for 30 gives 40, the smallest that is large enough; asking for 200 falls back to
  // the largest, 160.
  CbdtFont f({{20, 32, 1, 1, 1, 17}, {160, 32, 1, 1, 1, 17}, {40, 32, 1, 1, 1, 17}, {30, 8, 2, 2, 1, 17},
              {50, 32, 3, 3, 1, 19}, {50, 32, 4, 4, 2, 19}});
  struct Case {
    u32 glyph;
    i32 ask, strike;  // 0: nothing
  };
  const Case cases[] = {{1, 30, 40}, {1, 200, 160}, {1, 20, 20}, {1, 1, 20},
                        {2, 30, 0},  // the only strike holding it is not 32-bit
                        {3, 50, 0},  // format 19 needs metrics from an index subtable of format 2 or 5
                        {4, 50, 50}, {9, 20, 0}};
  for (const Case& c : cases) {
    i32 len, size, w, h, bx, by;
    const u8* png = f.face.GetCbdtGlyph(c.glyph, c.ask, &len, &size, &w, &h, &bx, &by);
    EXPECT_EQ(png != nullptr, c.strike != 0) << c.glyph << " " << c.ask;
    if (!png) continue;
    EXPECT_EQ(size, c.strike);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(memcmp(png, "PNG", 3), 0);
    EXPECT_EQ(png[3], c.strike);
    bool big = c.glyph == 4;
    EXPECT_EQ(h, big ? 20 : 10);
    EXPECT_EQ(w, big ? 22 : 12);
    EXPECT_EQ(by, big ? 18 : -3);
  }
}

TEST(FontColorTables, SbixRecordsAndDupes) {
  Bytes sbix;
  PutBe16(&sbix, 1), PutBe16(&sbix, 0), PutBe32(&sbix, 2), PutBe32(&sbix, 16), PutBe32(&sbix, 0);
  // Two strikes (64 and 32 px) over 4 glyphs: 0 png, 1 dupe of 0, 2 dupe of 1, 3 empty.
  for (u32 ppem : {64u, 32u}) {
    Put32(&sbix, ppem == 64 ? 8 : 12, u32(sbix.size()));
    PutBe16(&sbix, ppem), PutBe16(&sbix, 72);
    Bytes records[4];
    PutBe16(&records[0], u32(-2) & 0xFFFF), PutBe16(&records[0], 5), PutBe32(&records[0], 0x706E6720);
    records[0].insert(records[0].end(), {'P', 'N', 'G', u8(ppem)});
    // A dupe record holds a glyph index in place of an image. Glyph 2 leads to glyph 1, itself a
    // dupe, and the cases below expect nothing for it: only one step is followed.
    for (u32 g : {1u, 2u}) PutBe16(&records[g], 0), PutBe16(&records[g], 0), PutBe32(&records[g], 0x64757065), PutBe16(&records[g], g - 1);
    // Record offsets count from the strike's start, past 4 bytes of ppem and resolution and five
    // offsets. They come to 24, 36, 46, 56 and 56; the equal last pair makes glyph 3 empty.
    u32 at = 4 + 5 * 4;
    for (int g = 0; g <= 4; ++g) {
      PutBe32(&sbix, at);
      if (g < 4) at += u32(records[g].size());
    }
    for (const Bytes& r : records) sbix.insert(sbix.end(), r.begin(), r.end());
  }
  Bytes data(1, 0);
  data.insert(data.end(), sbix.begin(), sbix.end());
  NFontFace face{};
  face.data = data.data();
  face.dataSize = i32(data.size());
  face.sbixOffset = 1, face.sbixLength = u32(sbix.size());
  face.glyphCount = 4;
  struct Case {
    u32 glyph;
    i32 ask, strike;
  };
  for (Case c : {Case{0, 20, 32}, Case{0, 33, 64}, Case{1, 100, 64}, Case{2, 20, 0}, Case{3, 20, 0}}) {
    i32 len, size, ox, oy;
    const u8* png = face.GetSbixGlyph(c.glyph, c.ask, &len, &size, &ox, &oy);
    EXPECT_EQ(png != nullptr, c.strike != 0) << c.glyph;
    if (!png) continue;
    EXPECT_EQ(size, c.strike);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(png[3], c.strike);
    // Glyph 1 must report these too, so the origin comes from the record the dupe names, not from
    // its own zeros.
    EXPECT_EQ(ox, -2);
    EXPECT_EQ(oy, 5);
  }
}

TEST(FontColorTables, ColrLayersAndCpalColours) {
  Bytes d(1, 0);
  size_t colr = d.size();
  PutBe16(&d, 0), PutBe16(&d, 2), PutBe32(&d, 14), PutBe32(&d, 26), PutBe16(&d, 6);
  PutBe16(&d, 7), PutBe16(&d, 0), PutBe16(&d, 5);  // glyph 7: layers 0..4
  PutBe16(&d, 9), PutBe16(&d, 4), PutBe16(&d, 3);  // glyph 9: layers 4..6, past the 6 layer records
  for (u32 k = 0; k < 6; ++k) PutBe16(&d, 100 + k), PutBe16(&d, k);
  size_t cpal = d.size();
  PutBe16(&d, 0), PutBe16(&d, 2), PutBe16(&d, 2), PutBe16(&d, 4), PutBe32(&d, 16), PutBe16(&d, 1), PutBe16(&d, 2);
  for (u32 k = 0; k < 4; ++k) PutBe32(&d, 0x10203000 + k);
  NFontFace face{};
  face.data = d.data();
  face.dataSize = i32(d.size());
  face.colrOffset = i32(colr);
  face.cpalOffset = i32(cpal);
  EXPECT_EQ(face.GetColrLayers(7, nullptr, nullptr, 0), 5);
  // Room for two of the five layers: the return value is still the full count, and only two
  // entries may be written.
  u16 glyphs[2], palette[2];
  EXPECT_EQ(face.GetColrLayers(7, glyphs, palette, 2), 5);
  EXPECT_EQ(glyphs[1], 101);
  EXPECT_EQ(palette[1], 1);
  EXPECT_EQ(face.GetColrLayers(9, glyphs, palette, 2), 0);
  EXPECT_EQ(face.GetColrLayers(8, glyphs, palette, 2), 0);
  u8 c[4];
  // Record 1 plus entry 1 is record 2, whose last byte, the alpha, is 0x02.
  ASSERT_TRUE(face.GetCpalColor(1, c));  // the first palette starts at record 1
  EXPECT_EQ(c[3], 0x02);
  EXPECT_FALSE(face.GetCpalColor(2, c));  // at numPaletteEntries
  // The colour records end 32 bytes into CPAL, so 27 remain, and record 2 at bytes 24 to 27 loses
  // just its last byte.
  face.dataSize -= 5;                     // the last records now lie past the data
  EXPECT_FALSE(face.GetCpalColor(1, c));
}

}  // namespace
