// The font reader on small fonts built in memory (character maps of formats 4, 6 and 12, metrics,
// simple and composite glyphs with their limits) and on an installed font with composite accents.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NFontFace.h"
#include "text/NGlyphRaster.h"

namespace {

using Bytes = std::vector<u8>;


// Glyph data for a simple glyph of on/off-curve points in one contour per list.
Bytes SimpleGlyph(const std::vector<std::vector<std::array<int, 3>>>& contours) {
  Bytes g;
  int xMin = 32767, yMin = 32767, xMax = -32768, yMax = -32768, points = 0;
  for (auto& c : contours)
    for (auto& p : c) {
      xMin = std::min(xMin, p[0]), xMax = std::max(xMax, p[0]);
      yMin = std::min(yMin, p[1]), yMax = std::max(yMax, p[1]);
    }
  PutBe16(&g, u32(contours.size()));
  for (int v : {xMin, yMin, xMax, yMax}) PutBe16(&g, u32(v) & 0xFFFF);
  for (auto& c : contours) PutBe16(&g, u32(points += int(c.size())) - 1);
  PutBe16(&g, 0);  // no instructions
  for (auto& c : contours)
    for (auto& p : c) g.push_back(p[2] ? 1 : 0);  // two-byte deltas
  for (int axis = 0; axis < 2; ++axis) {
    int prev = 0;
    for (auto& c : contours)
      for (auto& p : c) {
        PutBe16(&g, u32(p[axis] - prev) & 0xFFFF);
        prev = p[axis];
      }
  }
  return g;
}

struct Part {
  u32 glyph;
  int dx, dy;
  int scale = -1;  // F2Dot14, or none
};

Bytes CompositeGlyph(const std::vector<Part>& parts) {
  Bytes g;
  PutBe16(&g, 0xFFFF);
  for (int v : {0, 0, 100, 100}) PutBe16(&g, u32(v));
  for (size_t i = 0; i < parts.size(); ++i) {
    u32 flags = 0x0001 | (i + 1 < parts.size() ? 0x0020 : 0) | (parts[i].scale >= 0 ? 0x0008 : 0);
    PutBe16(&g, flags);
    PutBe16(&g, parts[i].glyph);
    PutBe16(&g, u32(parts[i].dx) & 0xFFFF);
    PutBe16(&g, u32(parts[i].dy) & 0xFFFF);
    if (parts[i].scale >= 0) PutBe16(&g, u32(parts[i].scale));
  }
  return g;
}

// A face over glyf, loca (long offsets), hhea and hmtx laid out in one buffer.
struct TestFont {
  Bytes data;
  NFontFace face{};

  explicit TestFont(const std::vector<Bytes>& glyphs) {
    data.assign(64, 0);  // head: unitsPerEm 1000 at 18
    data[18] = 1000 >> 8, data[19] = 1000 & 0xFF;
    face.headOffset = 0;
    u32 glyf = u32(data.size());
    std::vector<u32> offsets;
    for (const Bytes& g : glyphs) {
      offsets.push_back(u32(data.size()) - glyf);
      data.insert(data.end(), g.begin(), g.end());
      while (data.size() % 4) data.push_back(0);
    }
    offsets.push_back(u32(data.size()) - glyf);
    face.glyfOffset = glyf;
    face.glyfLength = i32(data.size() - glyf);
    face.locaOffset = i32(data.size());
    for (u32 o : offsets) PutBe32(&data, o);
    face.locaLength = i32(data.size()) - face.locaOffset;
    face.locationFormat = 1;
    face.glyphCount = i32(glyphs.size());
    face.data = data.data();
  }
};

std::vector<std::array<int, 3>> Square(int x0, int y0, int x1, int y1) {
  return {{x0, y0, 1}, {x0, y1, 1}, {x1, y1, 1}, {x1, y0, 1}};
}

TEST(FontFace, CharacterMapsOfFormats4And6And12) {
  Bytes f4;
  // Segments: 0x41-0x43 by delta, 0x61-0x62 through the glyph array, and the closing 0xFFFF segment.
  PutBe16(&f4, 4), PutBe16(&f4, 0), PutBe16(&f4, 0), PutBe16(&f4, 6), PutBe16(&f4, 0), PutBe16(&f4, 0), PutBe16(&f4, 0);
  for (u32 v : {0x43, 0x62, 0xFFFF}) PutBe16(&f4, v);
  PutBe16(&f4, 0);
  for (u32 v : {0x41, 0x61, 0xFFFF}) PutBe16(&f4, v);
  for (u32 v : {u32(-0x40 + 65536), 5u, 1u}) PutBe16(&f4, v);
  for (u32 v : {0, 4, 0}) PutBe16(&f4, v);  // the second segment's array starts 4 bytes on
  for (u32 v : {7, 0}) PutBe16(&f4, v);     // 0x61 -> 7 + 5, 0x62 -> missing
  f4[2] = u8(f4.size() >> 8), f4[3] = u8(f4.size());
  Bytes f6;
  for (u32 v : {6, 14, 0, 0x30, 2, 3, 4}) PutBe16(&f6, v);
  Bytes f12;
  PutBe16(&f12, 12), PutBe16(&f12, 0), PutBe32(&f12, 40), PutBe32(&f12, 0), PutBe32(&f12, 2);
  for (u32 v : {0x1F600u, 0x1F602u, 20u, 0x20000u, 0x20001u, 0x80000000u}) PutBe32(&f12, v);
  struct Case {
    const Bytes* table;
    u32 format, c, want;
  };
  const Case cases[] = {
      {&f4, 4, 0x40, 0},     {&f4, 4, 0x41, 1},     {&f4, 4, 0x43, 3},    {&f4, 4, 0x44, 0},
      {&f4, 4, 0x61, 12},    {&f4, 4, 0x62, 0},     {&f4, 4, 0xFFFF, 0},  {&f4, 4, 0x10041, 0},
      {&f6, 6, 0x2F, 0},     {&f6, 6, 0x30, 3},     {&f6, 6, 0x31, 4},    {&f6, 6, 0x32, 0},
      {&f12, 12, 0x1F5FF, 0}, {&f12, 12, 0x1F601, 21}, {&f12, 12, 0x1F603, 0}, {&f12, 12, 0x20000, 0},
  };
  for (const Case& c : cases) {
    NFontFace face{};
    face.data = c.table->data();
    face.cmapOffset = 0;  // offset 0 is "absent": shift by one byte
    Bytes shifted(1, 0);
    shifted.insert(shifted.end(), c.table->begin(), c.table->end());
    face.data = shifted.data();
    face.cmapOffset = 1;
    face.cmapLength = i32(c.table->size());
    face.cmapFormat = c.format;
    EXPECT_EQ(face.FindGlyphIndex(c.c), c.want) << c.format << " " << std::hex << c.c;
    face.glyphCount = 4;  // indices at or above the glyph count are refused
    EXPECT_EQ(face.FindGlyphIndex(c.c), c.want < 4 ? c.want : 0) << c.format << " " << std::hex << c.c;
  }
}

TEST(FontFace, MetricsRepeatTheLastAdvancePastTheLongMetrics) {
  Bytes d(1, 0);
  Bytes cmap;
  for (u32 v : {6, 16, 0, 0x30, 3, 0, 1, 2}) PutBe16(&cmap, v);
  NFontFace face{};
  face.cmapOffset = 1, face.cmapLength = i32(cmap.size()), face.cmapFormat = 6;
  d.insert(d.end(), cmap.begin(), cmap.end());
  face.hheaOffset = i32(d.size()), face.hheaLength = 36;
  d.resize(d.size() + 36);
  d[face.hheaOffset + 35] = 2;  // numberOfHMetrics
  face.hmtxOffset = i32(d.size());
  for (u32 v : {500u, 10u, 600u, u32(-5 & 0xFFFF), 7u}) PutBe16(&d, v);
  face.hmtxLength = i32(d.size()) - face.hmtxOffset;
  face.data = d.data();
  struct Case {
    u32 c;
    i32 advance, bearing;
  };
  for (Case c : {Case{0x30, 500, 10}, Case{0x31, 600, -5}, Case{0x32, 600, 7}, Case{0x33, 500, 10}}) {
    i32 a = -1, b = -1;
    face.GetHorizontalMetrics(c.c, &a, &b);
    EXPECT_EQ(a, c.advance) << c.c;
    EXPECT_EQ(b, c.bearing) << c.c;
  }
}

TEST(FontFace, CompositesSkipThemselvesAndStopBelowSixLevels) {
  std::vector<Bytes> glyphs(10);
  glyphs[1] = SimpleGlyph({Square(0, 0, 100, 100)});
  glyphs[2] = CompositeGlyph({{2, 0, 0}, {1, 200, 0}});
  // 3 -> 4 -> ... -> 8 -> 1: glyph 1 sits six levels below glyph 3 and five below glyph 4.
  for (u32 g = 3; g <= 8; ++g) glyphs[g] = CompositeGlyph({{g < 8 ? g + 1 : 1, 0, 0}});
  glyphs[9] = CompositeGlyph({{1, 32767, -32768, 0x7FFF}});  // far outside i16 once scaled and shifted
  TestFont f(glyphs);
  NFontVertex* v = nullptr;
  ASSERT_EQ(f.face.GetGlyphOutline(2, &v, 0), 5);
  EXPECT_EQ(v[0].kind, kFontVertexMove);
  EXPECT_EQ(v[0].x, 200);
  EXPECT_EQ(v[1].x, 200);
  EXPECT_EQ(v[1].y, 100);
  EXPECT_EQ(v[2].x, 300);
  MemFree(v);
  EXPECT_EQ(f.face.GetGlyphOutline(3, &v, 0), 0);
  EXPECT_EQ(f.face.GetGlyphOutline(4, &v, 0), 5);
  MemFree(v);
  // Transformed coordinates clamp to the i16 range rather than wrap.
  ASSERT_EQ(f.face.GetGlyphOutline(9, &v, 0), 5);
  EXPECT_EQ(v[2].x, 32767);
  EXPECT_EQ(v[0].y, -32768);
  MemFree(v);
  // Equal loca offsets: no outline and no bitmap.
  i32 w, h, x, y;
  EXPECT_EQ(f.face.GetGlyphOutline(0, &v, 0), 0);
  EXPECT_EQ(f.face.RasterizeGlyph(0.1f, 0.1f, 0, &w, &h, &x, &y), nullptr);
}

TEST(FontFace, CompositeFanOutIsBoundedPerOutline) {
  // Each level names the next one 64 times: 64^5 visits in all unless the work is bounded.
  std::vector<Bytes> glyphs(7);
  glyphs[1] = SimpleGlyph({Square(0, 0, 100, 100)});
  for (u32 g = 2; g <= 6; ++g) glyphs[g] = CompositeGlyph(std::vector<Part>(64, Part{g < 6 ? g + 1 : 0, 0, 0}));
  TestFont f(glyphs);
  NFontVertex* v = nullptr;
  EXPECT_EQ(f.face.GetGlyphOutline(2, &v, 0), 0);
  EXPECT_EQ(v, nullptr);
}

TEST(FontFace, OffCurveOnlyContourStartsAtItsFirstPoint) {
  TestFont f({Bytes(), SimpleGlyph({{{0, 50, 0}, {50, 100, 0}, {100, 50, 0}, {50, 0, 0}}})});
  NFontVertex* v = nullptr;
  i32 n = f.face.GetGlyphOutline(1, &v, 0);
  ASSERT_EQ(n, 9);
  EXPECT_EQ(v[0].kind, kFontVertexMove);
  EXPECT_EQ(v[0].x, 0);
  EXPECT_EQ(v[0].y, 50);
  // Control point, then the implied on-curve midpoint between it and the next control point.
  const u8 kinds[] = {0, 2, 1, 2, 1, 2, 1, 2, 1};
  for (i32 i = 0; i < n; ++i) EXPECT_EQ(v[i].kind, kinds[i]) << i;
  EXPECT_EQ(v[2].x, 75);
  EXPECT_EQ(v[2].y, 75);
  MemFree(v);
  i32 w, h, x, y;
  u8* bmp = f.face.RasterizeGlyph(0.125f, 0.125f, 1, &w, &h, &x, &y);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(w, 13);
  EXPECT_EQ(h, 13);
  EXPECT_EQ(bmp[6 * w + 6], 255);  // the middle of the rounded diamond
  MemFree(bmp);
}

TEST(FontFace, BitmapSizeLimit) {
  TestFont f({Bytes(), SimpleGlyph({Square(0, 0, 1024, 8)})});
  i32 w, h, x, y;
  u8* bmp = f.face.RasterizeGlyph(4.0f, 0.125f, 1, &w, &h, &x, &y);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(bmp[0], 255);
  MemFree(bmp);
  EXPECT_EQ(f.face.RasterizeGlyph(4097.0f / 1024, 0.125f, 1, &w, &h, &x, &y), nullptr);
  EXPECT_EQ(f.face.RasterizeGlyph(-1.0f, 0.125f, 1, &w, &h, &x, &y), nullptr);
}

// Closed rectangle edges; clockwise false turns the direction round.
void Rect(std::vector<NFontEdge>* e, float x0, float y0, float x1, float y1, bool clockwise = true) {
  NFontEdge r[4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
  for (NFontEdge& k : r) {
    if (!clockwise) std::swap(k.x0, k.x1), std::swap(k.y0, k.y1);
    e->push_back(k);
  }
}

std::vector<u8> Raster(const std::vector<NFontEdge>& e, i32 w, i32 h) {
  std::vector<u8> bmp(size_t(w) * h, 0);
  EXPECT_TRUE(RasterizeEdges(bmp.data(), w, h, e.data(), i32(e.size())));
  return bmp;
}

TEST(FontFace, CoverageAndWinding) {
  std::vector<NFontEdge> e;
  Rect(&e, 1, 1, 2, 2);
  EXPECT_EQ(Raster(e, 3, 3), (std::vector<u8>{0, 0, 0, 0, 255, 0, 0, 0, 0}));
  e.clear();
  Rect(&e, 1, 0, 1.5f, 1);  // 8 of 16 samples
  EXPECT_EQ(Raster(e, 2, 1), (std::vector<u8>{0, 155}));
  // Samples sit at quarter-pixel centres in x as in y: a stem from 0.2 to 1.2 covers 3 and 1 columns.
  e.clear();
  Rect(&e, 0.2f, 0, 1.2f, 1);
  EXPECT_EQ(Raster(e, 2, 1), (std::vector<u8>{208, 95}));
  // Same direction: the overlap fills once; opposite directions leave a hole.
  e.clear();
  Rect(&e, 0, 0, 2, 1);
  Rect(&e, 1, 0, 3, 1);
  EXPECT_EQ(Raster(e, 3, 1), (std::vector<u8>{255, 255, 255}));
  e.clear();
  Rect(&e, 0, 0, 3, 1);
  Rect(&e, 1, 0, 2, 1, false);
  EXPECT_EQ(Raster(e, 3, 1), (std::vector<u8>{255, 0, 255}));
}

TEST(FontFace, ManyCrossingsPerRowSortLikeFewCrossings) {
  // 150 half-pixel stripes given right to left: 300 crossings a row, far past the insertion-sort run.
  std::vector<NFontEdge> e;
  for (int i = 149; i >= 0; --i) Rect(&e, float(i), 0, i + 0.5f, 2, i % 2 == 0);
  std::vector<u8> bmp = Raster(e, 150, 2);
  for (size_t i = 0; i < bmp.size(); ++i) ASSERT_EQ(bmp[i], 155) << i;
  float xs[100], sx[100];
  i8 dirs[100], sd[100];
  for (int i = 0; i < 100; ++i) xs[i] = float((i * 37) % 10), dirs[i] = i8(i);
  SortCrossings(xs, dirs, 100, sx, sd);
  for (int i = 1; i < 100; ++i) {
    ASSERT_LE(xs[i - 1], xs[i]);
    if (xs[i - 1] == xs[i]) {
      ASSERT_LT(dirs[i - 1], dirs[i]) << "equal x keep their order";
    }
  }
}

TEST(FontFace, InstalledFontWithCompositeAccents) {
  ImageBytes file = ReadCorpusFile(CorpusPath("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  ASSERT_FALSE(file.empty());
  NFontFace face;
  ASSERT_TRUE(FontFaceInit(&face, file.data(), i32(file.size())));
  EXPECT_EQ(face.GetUnitsPerEm(), 2048);
  u32 a = face.FindGlyphIndex('A'), aUmlaut = face.FindGlyphIndex(0xC4);
  ASSERT_NE(a, 0u);
  ASSERT_NE(aUmlaut, 0u);
  i32 len = 0;
  i32 at = face.GetGlyphLocation(aUmlaut, &len);
  ASSERT_GE(at, 0);
  EXPECT_LT(i16(file[at] << 8 | file[at + 1]), 0) << "composite glyph";
  NFontVertex* plain = nullptr;
  NFontVertex* accented = nullptr;
  i32 n = face.GetGlyphOutline(a, &plain, 0);
  i32 m = face.GetGlyphOutline(aUmlaut, &accented, 0);
  EXPECT_GT(m, n);  // the base letter and the two dots
  MemFree(plain);
  MemFree(accented);
  i32 w, h, x, y;
  float s = 32.0f / 2048;
  u8* bmp = face.RasterizeCodepoint(s, s, 0xC4, &w, &h, &x, &y);
  ASSERT_NE(bmp, nullptr);
  EXPECT_GT(h, 20);
  EXPECT_LT(y, -20);  // reaches above the cap height
  MemFree(bmp);
  EXPECT_FALSE(FontFaceInit(&face, file.data(), 11));
  EXPECT_EQ(face.FindGlyphIndex('A'), 0u);
}

}  // namespace
