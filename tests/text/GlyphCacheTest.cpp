// The glyph cache and the text measurer: font choice (colour fonts first for emoji, presentation
// selectors, fallbacks, invisible characters), atlas packing, growth and the reset when the atlas or
// the table is full, colour glyphs in both planes, and measuring UTF-8 text. Small fonts built in memory
// give exact sizes; DejaVu Sans is the real text font.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "NClasses/NMemory.h"
#include "image/ImageTestUtil.h"
#include "text/NEmojiRanges.h"
#include "text/NGlyphCache.h"
#include "text/NTextMeasurer.h"

namespace {

using Bytes = std::vector<u8>;

// One contour, clockwise in font units (y up): a filled rectangle.
Bytes Rect(int x0, int y0, int x1, int y1) {
  Bytes g;
  for (int v : {1, x0, y0, x1, y1, 3, 0}) PutBe16(&g, u32(v) & 0xFFFF);
  for (int i = 0; i < 4; ++i) g.push_back(1);
  int xs[4] = {x0, x0, x1, x1}, ys[4] = {y0, y1, y1, y0}, prev = 0;
  for (int x : xs) PutBe16(&g, u32(x - prev) & 0xFFFF), prev = x;
  prev = 0;
  for (int y : ys) PutBe16(&g, u32(y - prev) & 0xFFFF), prev = y;
  return g;
}

struct Layer {
  u16 glyph, palette;
};

// A font in memory: glyphs with advances, a format 12 character map, and optionally COLR layers with a
// one-palette CPAL (colours B, G, R, A). Glyph 0 is empty.
struct TestFont {
  Bytes d = Bytes(1, 0);  // offset 0 means "absent"
  NFontFace face{};

  TestFont(const std::vector<std::pair<Bytes, u16>>& glyphs, const std::vector<std::pair<u32, u16>>& map,
           const std::vector<std::pair<u16, std::vector<Layer>>>& colr = {}, const Bytes& palette = {}) {
    face.headOffset = Table();
    d.resize(d.size() + 18), PutBe16(&d, 1000), d.resize(d.size() + 34);
    face.glyfOffset = u32(Table());
    std::vector<u32> at = {0, 0};  // glyph 0 is empty
    for (auto& g : glyphs) d.insert(d.end(), g.first.begin(), g.first.end()), at.push_back(u32(d.size()) - face.glyfOffset);
    face.glyfLength = i32(d.size() - face.glyfOffset);
    face.locaOffset = Table();
    for (u32 o : at) PutBe32(&d, o);
    face.locaLength = i32(d.size()) - face.locaOffset;
    face.locationFormat = 1;
    face.glyphCount = i32(glyphs.size() + 1);
    face.hheaOffset = Table();
    d.resize(d.size() + 34), PutBe16(&d, u32(glyphs.size() + 1));
    face.hheaLength = 36;
    face.hmtxOffset = Table();
    PutBe16(&d, 500), PutBe16(&d, 0);
    for (auto& g : glyphs) PutBe16(&d, g.second), PutBe16(&d, 0);
    face.hmtxLength = i32(d.size()) - face.hmtxOffset;
    face.cmapOffset = Table();
    PutBe16(&d, 12), PutBe16(&d, 0), PutBe32(&d, u32(16 + 12 * map.size())), PutBe32(&d, 0), PutBe32(&d, u32(map.size()));
    for (auto& m : map) PutBe32(&d, m.first), PutBe32(&d, m.first), PutBe32(&d, m.second);
    face.cmapLength = i32(d.size()) - face.cmapOffset;
    face.cmapFormat = 12;
    if (!colr.empty()) Colr(colr, palette);
    face.data = d.data();
    face.dataSize = i32(d.size());
  }
  i32 Table() { return i32(d.size()); }
  // One sbix strike of `ppem` pixels in which only `glyph` has an image.
  void Sbix(u32 glyph, int originX, int originY, u32 ppem, const Bytes& png) {
    face.sbixOffset = Table();
    PutBe16(&d, 1), PutBe16(&d, 0), PutBe32(&d, 1), PutBe32(&d, 12);
    PutBe16(&d, ppem), PutBe16(&d, 72);
    u32 n = u32(face.glyphCount), at = 4 + 4 * (n + 1);
    for (u32 g = 0; g <= n; ++g) PutBe32(&d, g <= glyph ? at : at + 8 + u32(png.size()));
    PutBe16(&d, u32(originX) & 0xFFFF), PutBe16(&d, u32(originY) & 0xFFFF), PutBe32(&d, 0x706E6720);
    d.insert(d.end(), png.begin(), png.end());
    face.sbixLength = u32(d.size()) - u32(face.sbixOffset);
    face.data = d.data();
    face.dataSize = i32(d.size());
  }
  void Colr(const std::vector<std::pair<u16, std::vector<Layer>>>& colr, const Bytes& palette) {
    face.colrOffset = Table();
    u32 layers = 0;
    for (auto& c : colr) layers += u32(c.second.size());
    PutBe16(&d, 0), PutBe16(&d, u32(colr.size())), PutBe32(&d, 14), PutBe32(&d, u32(14 + 6 * colr.size()));
    PutBe16(&d, layers);
    u32 first = 0;
    for (auto& c : colr) PutBe16(&d, c.first), PutBe16(&d, first), PutBe16(&d, u32(c.second.size())), first += u32(c.second.size());
    for (auto& c : colr)
      for (const Layer& l : c.second) PutBe16(&d, l.glyph), PutBe16(&d, l.palette);
    face.cpalOffset = Table();
    u32 n = u32(palette.size() / 4);
    PutBe16(&d, 0), PutBe16(&d, n), PutBe16(&d, 1), PutBe16(&d, n), PutBe32(&d, 14), PutBe16(&d, 0);
    d.insert(d.end(), palette.begin(), palette.end());
  }
};

// Glyph 1: 10 x 10 units; 2: 1 x 2049; 3: 1100 x 1100; 4: colour (glyph 1 in red); 5: colour in the text
// colour only. At scale 1 a unit is a pixel.
TestFont Shapes() {
  return TestFont({{Rect(0, 0, 10, 10), 12}, {Rect(0, 0, 1, 2049), 2}, {Rect(0, 0, 1100, 1100), 1101}, {Bytes(), 14},
                   {Bytes(), 15}},
                  {{'A', 1}, {'B', 2}, {'C', 3}, {'D', 3}, {0x2764, 4}, {0x1F600, 4}, {0x1F601, 5}, {0x1F9C0, 4}},
                  {{4, {{1, 0}}}, {5, {{1, 0xFFFF}}}}, {0, 0, 255, 255});
}

struct DejaVu {
  ImageBytes bytes = ReadCorpusFile(CorpusPath("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
  NFontFace face{};
  bool ok = FontFaceInit(&face, bytes.data(), i32(bytes.size()));
};

struct Cache {
  NGlyphCache c;
  Cache(const NFontFace& primary, float scale, i32 side = 256, i32 capacity = 64, float fontSize = 16, float ratio = 1) {
    EXPECT_TRUE(GlyphCacheInit(&c, &primary, scale, fontSize, ratio, side, side, capacity));
  }
  ~Cache() { GlyphCacheRelease(&c); }
  NGlyphRecord Get(u32 key, bool want = true) {
    NGlyphRecord g{};
    EXPECT_EQ(NGlyphCache::GetGlyph(&c, key, &g), want) << std::hex << key << " " << StringData(&c.errorText);
    return g;
  }
  std::string Error() const { return StringData(&c.errorText); }
  u8 Coverage(i32 x, i32 y) const { return c.coverage[y * c.atlasWidth + x]; }
  Bytes Color(i32 x, i32 y) const {
    const u8* p = c.color + (i64(y) * c.atlasWidth + x) * 4;
    return Bytes(p, p + 4);
  }
};

bool SameRecord(const NGlyphRecord& a, const NGlyphRecord& b) { return memcmp(&a, &b, sizeof(a)) == 0; }

TEST(GlyphCache, CharacterClasses) {
  struct Case {
    u32 c;
    bool emoji, invisible;
  };
  static const Case kCases[] = {
      {0x231A, true, false},  {0x231B, true, false},  {0x231C, false, false}, {0x2764, false, false},
      {0x1F600, true, false}, {0x1FAF8, true, false}, {0x1FAF9, false, false}, {0x1F7F0, true, false},
      {0x41, false, false},   {0x200B, false, true},  {0x2065, false, false}, {0xFE0F, false, true},
      {0xE007F, false, true}, {0xE01EF, false, true}, {0xE01F0, false, false}, {0x10FFFF, false, false},
  };
  for (const Case& k : kCases) {
    EXPECT_EQ(IsEmojiPresentation(k.c), k.emoji) << std::hex << k.c;
    EXPECT_EQ(IsInvisibleCodepoint(k.c), k.invisible) << std::hex << k.c;
  }
}

TEST(GlyphCache, PlacesGlyphsOnShelvesWithAGapAndCachesThem) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f, 256, 64, 16, 2);
  NGlyphRecord a = k.Get('A');
  EXPECT_EQ((std::vector<i32>{a.x0, a.y0, a.x1, a.y1}), (std::vector<i32>{0, 0, 10, 10}));
  EXPECT_FLOAT_EQ(a.u1, 10.0f / 256);
  EXPECT_FLOAT_EQ(a.bearingY, -5);  // the 10-pixel square stands on the baseline; pixel ratio 2
  EXPECT_FLOAT_EQ(a.advance, 6);    // 12 units at 1 pixel each, ratio 2
  EXPECT_EQ(a.color, 0);
  EXPECT_EQ(k.Coverage(0, 0), 255);
  EXPECT_EQ(k.Coverage(9, 9), 255);
  EXPECT_EQ(k.Coverage(10, 0), 0);
  i32 generation = k.c.generation;
  NGlyphRecord again = k.Get('A');
  EXPECT_TRUE(SameRecord(a, again));
  EXPECT_EQ(k.c.generation, generation) << "a cached glyph changes nothing";
  NGlyphRecord a2 = k.Get('A' | kGlyphKeyText);  // another key, the same glyph, placed once more
  EXPECT_EQ(a2.x0, 11);
  EXPECT_EQ(k.c.count, 2);
  // 23 glyphs of 10 + 1 pixels fill a 256-pixel shelf; the 24th starts a shelf 10 + 1 pixels lower.
  for (u32 i = 2; i < 32; ++i) k.Get('A' | i << 21);  // other keys (unused high bits), the same glyph
  NGlyphRecord last = k.Get('A' | 32u << 21);
  EXPECT_EQ(last.y0, 11);
  EXPECT_EQ(last.x0, 11 * (32 - 23));
}

TEST(GlyphCache, FontChoiceFollowsPresentation) {
  DejaVu text;
  ASSERT_TRUE(text.ok);
  TestFont colour = Shapes();
  TestFont plain({{Rect(0, 0, 20, 20), 30}}, {{0x1F600, 1}, {0x1F9C0, 1}});
  float s = 16.0f / 2048;
  Cache k(text.face, s, 256, 64, 16, 1);
  ASSERT_TRUE(GlyphCacheAddFallback(&k.c, &plain.face, 1.0f, 0));
  ASSERT_TRUE(GlyphCacheAddFallback(&k.c, &colour.face, 1.0f, 0));
  i32 heartAdvance, lsb;
  text.face.GetHorizontalMetrics(0x2764, &heartAdvance, &lsb);
  ASSERT_GT(heartAdvance, 0) << "DejaVu draws U+2764 as text";

  NGlyphRecord emojiHeart = k.Get(0x2764 | kGlyphKeyEmoji);  // U+2764 U+FE0F: colour fonts first
  EXPECT_EQ(emojiHeart.color, 1);
  EXPECT_FLOAT_EQ(emojiHeart.advance, 14);
  EXPECT_EQ(k.Color(emojiHeart.x0 + 5, emojiHeart.y0 + 5), (Bytes{0, 0, 255, 255}));
  EXPECT_EQ(k.Coverage(emojiHeart.x0 + 5, emojiHeart.y0 + 5), 255);

  NGlyphRecord textHeart = k.Get(0x2764);  // not in the emoji ranges: the primary font
  EXPECT_EQ(textHeart.color, 0);
  EXPECT_FLOAT_EQ(textHeart.advance, heartAdvance * s);

  NGlyphRecord smiley = k.Get(0x1F600);  // emoji by default: the colour font before the text font
  EXPECT_EQ(smiley.color, 1);
  i32 smileyAdvance;
  text.face.GetHorizontalMetrics(0x1F600, &smileyAdvance, &lsb);
  ASSERT_GT(smileyAdvance, 0) << "DejaVu has a text U+1F600";
  NGlyphRecord textSmiley = k.Get(0x1F600 | kGlyphKeyText);  // U+FE0E: no emoji search
  EXPECT_EQ(textSmiley.color, 0);
  EXPECT_FLOAT_EQ(textSmiley.advance, smileyAdvance * s);
  ASSERT_EQ(text.face.FindGlyphIndex(0x1F9C0), 0u);
  EXPECT_EQ(k.Get(0x1F9C0).color, 1);
  NGlyphRecord textCheese = k.Get(0x1F9C0 | kGlyphKeyText);  // fallbacks in order, colour or not
  EXPECT_EQ(textCheese.color, 0);
  EXPECT_FLOAT_EQ(textCheese.advance, 30);
  EXPECT_EQ(textCheese.x1 - textCheese.x0, 20);
  EXPECT_EQ(k.c.count, 6);

  // Layers only in the text colour: kept as coverage, not as a colour glyph.
  NGlyphRecord foreground = k.Get(0x1F601);
  EXPECT_EQ(foreground.color, 0);
  EXPECT_EQ(foreground.x1 - foreground.x0, 10);
  EXPECT_EQ(k.Coverage(foreground.x0 + 5, foreground.y0 + 5), 255);
  EXPECT_EQ(k.Color(foreground.x0 + 5, foreground.y0 + 5), (Bytes{0, 0, 0, 0}));
}

TEST(GlyphCache, CharactersNoFontMaps) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f);
  for (u32 c : {0x200Bu, 0xFEFFu, 0xE0041u}) {  // invisible: an empty glyph without advance
    NGlyphRecord g = k.Get(c);
    EXPECT_TRUE(SameRecord(g, NGlyphRecord{})) << std::hex << c;
  }
  // Anything else takes the primary font's glyph 0 (here empty) with its advance, so layout goes on.
  NGlyphRecord g = k.Get(0x4E00);
  EXPECT_EQ(g.x1, 0);
  EXPECT_FLOAT_EQ(g.advance, 500);
  EXPECT_EQ(k.c.count, 4);
  EXPECT_EQ(k.c.generation, 0) << "nothing was drawn";
  // U+0000 shares its key with an empty slot: it is answered without being stored.
  EXPECT_TRUE(SameRecord(k.Get(0), NGlyphRecord{}));
  EXPECT_EQ(k.c.count, 4);
}

TEST(GlyphCache, AtlasGrowsThenResetsWhenFull) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f, 256);
  NGlyphRecord a = k.Get('A');
  // Taller than any atlas: refused without touching the cache.
  k.Get('B', false);
  EXPECT_EQ(k.Error(), "atlas full");
  EXPECT_EQ(k.c.atlasWidth, 256);
  EXPECT_EQ(k.c.generation, 1);
  EXPECT_TRUE(SameRecord(k.Get('A'), a));
  // 1100 x 1100 pixels: the atlas doubles to 2048 x 2048 and keeps what it held.
  NGlyphRecord big = k.Get('C');
  EXPECT_EQ(k.c.atlasWidth, 2048);
  EXPECT_EQ(k.c.atlasHeight, 2048);
  EXPECT_EQ(big.x0, 0);
  EXPECT_EQ(big.y0, 11) << "on a new shelf";
  EXPECT_EQ(k.Coverage(5, 5), 255);
  NGlyphRecord moved = k.Get('A');
  EXPECT_FLOAT_EQ(moved.u1, 10.0f / 2048);
  EXPECT_EQ(moved.x1, 10);
  // A second one fits neither shelf: the whole cache is reset and the glyph placed at the origin.
  i32 generation = k.c.generation;
  NGlyphRecord d = k.Get('D');
  EXPECT_EQ(d.x0, 0);
  EXPECT_EQ(d.y0, 0);
  EXPECT_GT(k.c.generation, generation);
  EXPECT_EQ(k.c.count, 1);
  EXPECT_EQ(k.Coverage(1099, 1099), 255);
  EXPECT_EQ(k.Coverage(1100, 5), 0) << "the old glyphs are gone from the plane";
  NGlyphRecord redone = k.Get('A');
  EXPECT_EQ(redone.x0, 1101);
  EXPECT_EQ(k.c.count, 2);
}

TEST(GlyphCache, GrowAtlasKeepsRectanglesAndRescalesTextureCoordinates) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f, 256);
  NGlyphRecord a = k.Get('A');
  ASSERT_EQ(a.x1, 10);
  struct Case {
    i32 w, h;
  };
  for (Case r : {Case{128, 512}, Case{512, 128}, Case{256, 256}, Case{4096, 256}, Case{256, 2049}})
    EXPECT_FALSE(NGlyphCache::GrowAtlas(&k.c, r.w, r.h)) << r.w << "x" << r.h;
  EXPECT_FALSE(NGlyphCache::GrowAtlas(nullptr, 512, 512));
  k.c.auxiliary = MemAlloc(64);
  i32 generation = k.c.generation;
  ASSERT_TRUE(NGlyphCache::GrowAtlas(&k.c, 512, 512));
  EXPECT_EQ(k.c.auxiliary, nullptr);
  EXPECT_EQ(k.c.generation, generation + 1);
  NGlyphRecord g = k.Get('A');
  EXPECT_EQ((std::vector<float>{g.u0, g.v0, g.u1, g.v1}), (std::vector<float>{0, 0, 0.01953125f, 0.01953125f}));
  EXPECT_EQ(k.Coverage(9, 9), 255);
  EXPECT_TRUE(NGlyphCache::GrowAtlas(&k.c, 512, 2048));  // one side may stay
}

TEST(GlyphCache, TableGrowsToItsLimitThenResets) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f, 64, 16);
  NGlyphRecord g;
  for (u32 i = 0; i < 8191; ++i) ASSERT_TRUE(NGlyphCache::GetGlyph(&k.c, 0x30000 + i, &g)) << i;
  EXPECT_EQ(k.c.capacity, 8192);
  EXPECT_EQ(k.c.count, 8191);
  EXPECT_EQ(k.c.generation, 0);
  for (u32 i = 0; i < 8191; i += 97) ASSERT_TRUE(NGlyphCache::GetGlyph(&k.c, 0x30000 + i, &g));
  EXPECT_EQ(k.c.count, 8191) << "found, not made again";
  k.Get(0x40000);
  EXPECT_EQ(k.c.count, 1);
  EXPECT_EQ(k.c.generation, 1);
  k.Get(0x30000);
  EXPECT_EQ(k.c.count, 2) << "made again after the reset";
}

TEST(GlyphCache, RefusesWithoutACacheOrWhenNotReady) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f);
  NGlyphRecord g{};
  g.advance = 7;
  EXPECT_FALSE(NGlyphCache::GetGlyph(nullptr, 'A', &g));
  EXPECT_FALSE(NGlyphCache::GetGlyph(&k.c, 'A', nullptr));
  k.c.ready = 0;
  EXPECT_FALSE(NGlyphCache::GetGlyph(&k.c, 'A', &g));
  EXPECT_EQ(g.advance, 7) << "the record is untouched";
  EXPECT_EQ(k.Error(), "");
  NGlyphCache bad;
  EXPECT_FALSE(GlyphCacheInit(&bad, &f.face, 1.0f, 16, 1, 256, 256, 48));  // not a power of two
  EXPECT_FALSE(GlyphCacheInit(&bad, &f.face, 1.0f, 16, 0, 256, 256, 64));
  EXPECT_FALSE(GlyphCacheInit(&bad, &f.face, 1.0f, 16, 1, 4096, 256, 64));
  for (int i = 0; i < kGlyphCacheMaxFallbacks; ++i) EXPECT_TRUE(GlyphCacheAddFallback(&k.c, &f.face, 1.0f, 0));
  EXPECT_FALSE(GlyphCacheAddFallback(&k.c, &f.face, 1.0f, 0));
}

TEST(GlyphCache, SbixImagesScaledAndPlacedFromTheirOrigin) {
  TestFont f({{Bytes(), 20}}, {{0x1F680, 1}});
  Bytes rows;
  for (int y = 0; y < 20; ++y) {
    rows.push_back(0);
    for (int x = 0; x < 20; ++x) rows.insert(rows.end(), {255, 0, 0, 255});
  }
  f.Sbix(1, 2, -4, 20, MakePng(20, 20, 8, 6, rows));
  TestFont primary({{Rect(0, 0, 10, 10), 12}}, {{'A', 1}});
  Cache k(primary.face, 1.0f);
  ASSERT_TRUE(GlyphCacheAddFallback(&k.c, &f.face, 0.04f, 3));  // 40 pixels: the 20-pixel strike doubled
  NGlyphRecord g = k.Get(0x1F680);
  EXPECT_EQ(g.color, 1);
  EXPECT_EQ(g.x1 - g.x0, 40);
  EXPECT_EQ(g.y1 - g.y0, 40);
  EXPECT_FLOAT_EQ(g.bearingX, 4);
  EXPECT_FLOAT_EQ(g.bearingY, -29);  // the image's bottom 4 x 2 pixels below the baseline, shifted 3 down
  EXPECT_FLOAT_EQ(g.advance, 20 * 0.04f);
  EXPECT_EQ(k.Color(g.x0 + 20, g.y0 + 20), (Bytes{0, 0, 255, 255}));
}

TEST(GlyphCache, BitmapEmojiFromAColourFont) {
  DejaVu text;
  ImageBytes emojiFile = ReadCorpusFile(CorpusPath("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf"));
  NFontFace emoji;
  ASSERT_TRUE(text.ok);
  ASSERT_TRUE(FontFaceInit(&emoji, emojiFile.data(), i32(emojiFile.size())));
  ASSERT_NE(emoji.cblcOffset, 0);
  float s = 24.0f / text.face.GetUnitsPerEm(), e = 24.0f / emoji.GetUnitsPerEm();
  Cache k(text.face, s, 64, 64, 12, 2);
  ASSERT_TRUE(GlyphCacheAddFallback(&k.c, &emoji, e, 0));
  NGlyphRecord g = k.Get(0x1F600 | kGlyphKeyEmoji);
  EXPECT_EQ(g.color, 1);
  i32 w = g.x1 - g.x0, h = g.y1 - g.y0;
  EXPECT_NEAR(w, 30, 1);  // the 136 x 128 image of the 109-pixel strike, scaled to 24 pixels
  EXPECT_NEAR(h, 28, 1);
  EXPECT_LT(g.bearingY, 0);
  EXPECT_GT(g.bearingY + h / 2.0f, 0) << "a little below the baseline";
  i32 advance, lsb;
  emoji.GetHorizontalMetrics(0x1F600, &advance, &lsb);
  EXPECT_FLOAT_EQ(g.advance, advance * e / 2);
  Bytes middle = k.Color(g.x0 + w / 2, g.y0 + h / 4);  // the yellow face: red and green over blue
  EXPECT_EQ(middle[3], 255);
  EXPECT_GT(middle[2], middle[0] + 100);
  EXPECT_EQ(k.Coverage(g.x0 + w / 2, g.y0 + h / 4), 255);
  EXPECT_EQ(k.c.atlasWidth, 64);
}

struct Measured {
  std::vector<NMeasureItem> items;
  i32 n;
};

Measured Measure(NGlyphCache* cache, const char* text, i32 capacity = 16) {
  NTextMeasurer m;
  TextMeasurerInit(&m);
  Measured r{std::vector<NMeasureItem>(size_t(capacity > 0 ? capacity : 1))};
  r.n = TextMeasurerMeasure(&m, cache, StringFromCStr(text), r.items.data(), capacity);
  return r;
}

TEST(TextMeasurer, AdvancesOfEachCharacterWithSelectorsInTheKey) {
  DejaVu text;
  ASSERT_TRUE(text.ok);
  TestFont colour = Shapes();
  float s = 24.0f / 2048;
  Cache k(text.face, s, 256, 64, 16, 1.5f);
  ASSERT_TRUE(GlyphCacheAddFallback(&k.c, &colour.face, 1.0f, 0));
  i32 a, lsb;
  text.face.GetHorizontalMetrics('A', &a, &lsb);
  // "A", U+2764 U+FE0F (the colour glyph), U+2764 U+FE0E, U+200B.
  Measured r = Measure(&k.c, "A\xE2\x9D\xA4\xEF\xB8\x8F\xE2\x9D\xA4\xEF\xB8\x8E\xE2\x80\x8B");
  ASSERT_EQ(r.n, 6);
  const u32 cps[6] = {'A', 0x2764, 0xFE0F, 0x2764, 0xFE0E, 0x200B};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(r.items[i].codepoint, cps[i]);
    EXPECT_EQ(r.items[i].codepointCopy, cps[i]);
    EXPECT_EQ(r.items[i].reserved[0] | r.items[i].reserved[1], 0u);
  }
  EXPECT_FLOAT_EQ(r.items[0].advance, a * s / 1.5f);
  EXPECT_FLOAT_EQ(r.items[1].advance, 14 / 1.5f);
  EXPECT_NE(r.items[3].advance, r.items[1].advance);
  EXPECT_EQ(r.items[5].advance, 0);
  NGlyphRecord g;
  EXPECT_TRUE(NGlyphCache::GetGlyph(&k.c, 0x2764 | kGlyphKeyEmoji, &g));
  EXPECT_EQ(g.color, 1);

  // A selector cut short at the end of the text adds nothing to the key (and nothing is read past it).
  Measured cut = Measure(&k.c, "\xE2\x9D\xA4\xEF\xB8");
  ASSERT_GE(cut.n, 2);
  EXPECT_FLOAT_EQ(cut.items[0].advance, r.items[3].advance);
  // Capacity stops the walk.
  EXPECT_EQ(Measure(&k.c, "ABCDEF", 3).n, 3);
}

TEST(TextMeasurer, FallbackAdvancesAndEmptyCalls) {
  TestFont f = Shapes();
  Cache k(f.face, 1.0f, 256, 64, 20, 1);
  k.c.ready = 0;  // every glyph fails: half the font size for ASCII, the whole size otherwise
  Measured r = Measure(&k.c, "A\xC3\xA4");
  ASSERT_EQ(r.n, 2);
  EXPECT_FLOAT_EQ(r.items[0].advance, 10);
  EXPECT_FLOAT_EQ(r.items[1].advance, 20);
  k.c.ready = 1;
  EXPECT_EQ(Measure(nullptr, "A").n, 0);
  EXPECT_EQ(Measure(&k.c, "").n, 0);
  EXPECT_EQ(Measure(&k.c, "A", 0).n, 0);
  NTextMeasurer m;
  TextMeasurerInit(&m);
  EXPECT_EQ(TextMeasurerMeasure(&m, &k.c, StringFromCStr("A"), nullptr, 4), 0);
  EXPECT_TRUE(TextMeasurerAccept(&m, StringFromCStr("taken and released")));
  NTextMeasurer* heap = static_cast<NTextMeasurer*>(MemAlloc(sizeof(NTextMeasurer)));
  TextMeasurerInit(heap);
  TextMeasurerDestroy(heap, 1);
}

}  // namespace
