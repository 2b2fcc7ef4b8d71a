// NAvifFile and the image assembly on corpus files edited in place (grid headers, clean apertures and
// nclx properties) and on hand-filled box trees (item data from extents): the results are compared with
// decodes of the unedited files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Av1TestStreams.h"
#include "image/avif/NAvifDecode.h"
#include "image/avif/NAvifFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Picture {
  bool ok = false;
  i32 width = 0, height = 0;
  Bytes rgba;
  uint32_t At(i32 x, i32 y) const {
    uint32_t v;
    memcpy(&v, &rgba[(size_t(y) * width + x) * 4], 4);
    return v;
  }
};

Bytes File(const std::string& name) { return av1test::CorpusFile("avif/" + name + ".avif"); }

Picture Decode(const Bytes& b) {
  Picture p;
  NByteArray out;
  BytesInit(&out);
  p.ok = DecodeAvif(b.data(), static_cast<i32>(b.size()), &out, &p.width, &p.height);
  if (p.ok) p.rgba.assign(BytesData(&out), BytesData(&out) + size_t(p.width) * p.height * 4);
  BytesRelease(&out);
  return p;
}

// The first occurrence of the bytes, which the edits below expect to exist.
size_t Find(const Bytes& b, const Bytes& what) {
  auto it = std::search(b.begin(), b.end(), what.begin(), what.end());
  EXPECT_NE(it, b.end());
  return static_cast<size_t>(it - b.begin());
}

void PutBe32At(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// True when `part` equals the w x h area of `whole` at (x, y).
bool SameArea(const Picture& part, const Picture& whole, i32 x, i32 y) {
  for (i32 r = 0; r < part.height; ++r)
    for (i32 c = 0; c < part.width; ++c)
      if (part.At(c, r) != whole.At(x + c, y + r)) return false;
  return true;
}

// The grid's header edited in place, its ispe (the file's first) set to the new output size unless the
// case keeps it: the canvas must match the ispe and its tiles must reach its edges.
TEST(AvifDecode, GridHeaderEdits) {
  const Bytes grid = File("grid");  // 2 x 2 tiles of 64 x 64, output 128 x 128, colour and alpha
  const Picture full = Decode(grid);
  ASSERT_TRUE(full.ok);
  ASSERT_EQ(full.width, 128);
  const size_t at = Find(grid, {0, 0, 1, 1, 0, 0x80, 0, 0x80});
  const size_t ispe = Find(grid, {'i', 's', 'p', 'e'});
  struct Case {
    const char* what;
    size_t offset;
    Bytes bytes;
    i32 size;  // 0: refused
    bool keepIspe;
  } cases[] = {
      {"clipped to 100 x 100", 4, {0, 100, 0, 100}, 100, false},
      {"larger than its tiles reach", 4, {0, 130, 0, 130}, 0, false},
      {"100 x 100 while the ispe says 128 x 128", 4, {0, 100, 0, 100}, 0, true},
      {"ispe 200 x 200 over a 128 x 128 canvas", 4, {0, 128, 0, 128}, 0, false},
      {"3 x 2 tiles but only 4 ids", 2, {2}, 0, true},
      {"version 1", 0, {1}, 0, true},
      {"output width 0", 4, {0, 0}, 0, true},
      {"32-bit fields in 8 bytes", 1, {1}, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes edited = grid;
    std::copy(c.bytes.begin(), c.bytes.end(), edited.begin() + static_cast<std::ptrdiff_t>(at + c.offset));
    if (!c.keepIspe) {
      const u32 side = c.bytes[1] == 128 ? 200 : c.bytes[1];
      PutBe32At(&edited, ispe + 8, side);
      PutBe32At(&edited, ispe + 12, side);
    }
    const Picture p = Decode(edited);
    ASSERT_EQ(p.ok, c.size > 0);
    if (!p.ok) {
      EXPECT_EQ(p.width, 0);
      continue;
    }
    ASSERT_EQ(p.width, c.size);
    ASSERT_EQ(p.height, c.size);
    Picture inner = p;
    inner.width = inner.height = std::min(c.size, 128);
    inner.rgba.clear();
    for (i32 y = 0; y < inner.height; ++y)
      for (i32 x = 0; x < inner.width; ++x) {
        const uint32_t v = p.At(x, y);
        inner.rgba.insert(inner.rgba.end(), reinterpret_cast<const uint8_t*>(&v), reinterpret_cast<const uint8_t*>(&v) + 4);
      }
    EXPECT_TRUE(SameArea(inner, full, 0, 0));
  }
}

// Tiles must all have the first tile's size: one cropped smaller by its own ispe (a property added to its
// associations ahead of the shared one) would leave a hole in the canvas.
TEST(AvifDecode, GridTilesOfAnotherSizeAreRefused) {
  const Bytes grid = File("grid");
  static NAvifBoxTree tree;
  memset(&tree, 0, sizeof(tree));
  ASSERT_TRUE(ParseAvifBoxTree(grid.data(), static_cast<i32>(grid.size()), &tree, false));
  ASSERT_EQ(tree.primaryTileCount, 4);
  const NAvifItem* primary = FindAvifItem(&tree, tree.primaryId);
  NAvifItem* last = FindAvifItem(&tree, tree.primaryTiles[3]);
  ASSERT_TRUE(primary && last && last->associationCount < kAvifMaxAssociations);
  NByteArray out;
  BytesInit(&out);
  i32 w = 0, h = 0;
  ASSERT_TRUE(DecodeAvifImageItem(grid.data(), static_cast<i32>(grid.size()), &tree, primary, true, &out, &w, &h));
  NAvifProperty& smaller = tree.properties[++tree.propertyCount];
  smaller.kind = kAvifPropIspe;
  smaller.width = smaller.height = 40;
  memmove(last->associations + 1, last->associations, sizeof(u16) * size_t(last->associationCount));
  last->associations[0] = static_cast<u16>(tree.propertyCount);
  last->associationCount++;
  EXPECT_FALSE(DecodeAvifImageItem(grid.data(), static_cast<i32>(grid.size()), &tree, primary, true, &out, &w, &h));
  EXPECT_EQ(w, 0);
  BytesRelease(&out);
}

TEST(AvifDecode, CleanApertureRoundsAndClamps) {
  const Bytes crop = File("crop");  // 48 x 40 picture, clap of 30 x 22 at (6, 4)
  const Picture plain = Decode(File("c444-8-t"));
  ASSERT_TRUE(plain.ok);
  const size_t at = Find(crop, {'c', 'l', 'a', 'p'}) + 4;
  struct Case {
    const char* what;
    uint32_t fields[8];
    i32 x, y, w, h;
  } cases[] = {
      {"as encoded", {30, 1, 22, 1, 0xFFFFFFFD, 1, 0xFFFFFFFB, 1}, 6, 4, 30, 22},
      {"a half pixel rounds away from zero", {47, 1, 39, 1, 0, 1, 0, 1}, 1, 1, 47, 39},
      {"negative offsets clamp to 0", {40, 1, 30, 1, 0xFFFFFFF6, 1, 0xFFFFFFF6, 1}, 0, 0, 40, 30},
      {"offsets clamp to the picture", {20, 1, 20, 1, 100, 1, 0x80000000, 1}, 28, 0, 20, 20},
      {"fractional size truncates", {61, 2, 41, 2, 0, 1, 0, 1}, 9, 10, 30, 20},
      {"zero denominator: no crop", {30, 1, 22, 0, 0, 1, 0, 1}, 0, 0, 48, 40},
      {"wider than the picture: no crop", {49, 1, 22, 1, 0, 1, 0, 1}, 0, 0, 48, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes edited = crop;
    for (int i = 0; i < 8; ++i) PutBe32At(&edited, at + 4 * size_t(i), c.fields[i]);
    const Picture p = Decode(edited);
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.width, c.w);
    ASSERT_EQ(p.height, c.h);
    EXPECT_TRUE(SameArea(p, plain, c.x, c.y));
  }
}

// The nclx property's matrix and range replace the stream's, except that matrix 2 (unspecified) keeps the
// stream's matrix and an identity-coded stream ignores the property.
TEST(AvifDecode, NclxOverridesTheStream) {
  auto withNclx = [](Bytes b, uint16_t matrix, bool full) {
    const size_t at = Find(b, {'n', 'c', 'l', 'x'}) + 4;
    b[at + 4] = static_cast<uint8_t>(matrix >> 8);
    b[at + 5] = static_cast<uint8_t>(matrix);
    b[at + 6] = full ? 0x80 : 0;
    return b;
  };
  const Bytes coded = File("c420-8-s6");  // stream and property: BT.601, full range
  const Picture asCoded = Decode(coded), limited601 = Decode(withNclx(coded, 6, false));
  const Picture limited2 = Decode(withNclx(coded, 2, false)), full709 = Decode(withNclx(coded, 1, true));
  ASSERT_TRUE(asCoded.ok && limited601.ok && limited2.ok && full709.ok);
  EXPECT_NE(limited601.rgba, asCoded.rgba);
  EXPECT_EQ(limited2.rgba, limited601.rgba);
  EXPECT_NE(full709.rgba, asCoded.rgba);

  const Bytes identity = File("lossless");  // matrix 0 in the stream
  const Picture original = Decode(identity), overridden = Decode(withNclx(identity, 1, false));
  ASSERT_TRUE(original.ok && overridden.ok);
  EXPECT_EQ(overridden.rgba, original.rgba);
}

// The encoder's file rewritten (64-bit and size-0 mdat headers, iloc versions 0 to 2): split into 16
// extents, moved into idat or placed in an mdat running to the end of the file, it decodes as before (the exact picture is checked
// against the model in AvifCorpusTest); with 17, more than the box tree keeps, it is refused rather
// than decoded from cut data. Without a primary item reference the first item is decoded.
TEST(AvifDecode, RewrittenFiles) {
  const Picture plain = Decode(File("c420-8-s6"));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(Decode(File("split-16")).rgba, plain.rgba);
  EXPECT_EQ(Decode(File("in-idat")).rgba, plain.rgba);
  EXPECT_EQ(Decode(File("mdat-size0")).rgba, plain.rgba);
  const Picture cut = Decode(File("split-17"));
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cut.width, 0);

  Bytes noPrimary = File("c420-8-s6");
  memcpy(&noPrimary[Find(noPrimary, {'p', 'i', 't', 'm'})], "skip", 4);
  EXPECT_EQ(Decode(noPrimary).rgba, plain.rgba);
}

// Item bytes gathered from extents in the file or in idat.
TEST(AvifDecode, ItemDataFromExtents) {
  static NAvifBoxTree tree;
  memset(&tree, 0, sizeof(tree));
  const uint8_t file[] = "0123456789abcdefghij";
  const uint8_t idat[] = "IDAT-bytes";
  tree.idat = idat;
  tree.idatLength = 10;
  tree.mdat = file + 4;
  tree.mdatSize = 6;
  struct Case {
    const char* what;
    u8 method, dropped;
    u64 base;
    std::vector<NAvifExtent> extents;
    const char* want;  // null: refused
  } cases[] = {
      {"one extent", 0, 0, 2, {{3, 4}}, "5678"},
      {"length 0 runs to the end", 0, 0, 0, {{16, 0}}, "ghij"},
      {"length 0 at the very end", 0, 0, 0, {{20, 0}}, nullptr},
      {"past the end", 0, 0, 0, {{18, 3}}, nullptr},
      {"offset wraps", 0, 0, ~u64(0), {{2, 1}}, nullptr},
      {"joined in order", 0, 0, 0, {{10, 2}, {0, 3}, {19, 0}}, "ab012"},
      {"joined, one past the end", 0, 0, 0, {{0, 2}, {19, 2}}, nullptr},
      {"joined, nothing at all", 0, 0, 0, {{4, 0}, {5, 0}}, nullptr},
      {"in idat", 1, 0, 0, {{5, 5}}, "bytes"},
      {"unknown construction method", 2, 0, 0, {{0, 1}}, nullptr},
      {"more extents than were kept", 0, 1, 0, {{0, 1}, {1, 1}}, nullptr},
      {"not located: the whole mdat", 0, 0, 0, {}, "456789"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NAvifItem item;
    memset(&item, 0, sizeof(item));
    item.located = c.extents.empty() ? 0 : 1;
    item.constructionMethod = c.method;
    item.extentsDropped = c.dropped;
    item.baseOffset = c.base;
    item.extentCount = static_cast<i32>(c.extents.size());
    std::copy(c.extents.begin(), c.extents.end(), item.extents);
    NByteArray scratch;
    BytesInit(&scratch);
    const u8* bytes = nullptr;
    i32 n = -1;
    const bool ok = GetAvifItemData(file, 20, &tree, &item, &scratch, &bytes, &n);
    ASSERT_EQ(ok, c.want != nullptr);
    if (ok) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), size_t(n)), c.want);
    }
    BytesRelease(&scratch);
  }
}

TEST(AvifDecode, RotationTurnsAnticlockwise) {
  // 2 x 1 picture P0 P1: a quarter turn puts P1 above P0.
  const uint32_t p0 = 0x01020304, p1 = 0x05060708;
  NByteArray pixels = BytesSized(8, false);
  memcpy(BytesChars(&pixels), &p0, 4);
  memcpy(BytesChars(&pixels) + 4, &p1, 4);
  i32 w = 2, h = 1;
  ASSERT_TRUE(RotateRgba(&pixels, &w, &h, 1));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(memcmp(BytesData(&pixels), &p1, 4), 0);
  EXPECT_EQ(memcmp(BytesData(&pixels) + 4, &p0, 4), 0);
  BytesRelease(&pixels);
}

// Layered files (a base layer of 1/2 or 1/4 the size, then enhancement layers): the first picture of the
// stream is only the base layer, so it must never come out as the image. Stand-ins made by renaming the
// encoder's pixi property of the primary item (or of the grid's tiles) and enlarging an ispe in place:
// a layer property refuses the file with its own error, and a picture smaller than its item's ispe
// (single item or grid tile) refuses the decode.
TEST(AvifDecode, LayeredAndUndersizedItemsAreRefused) {
  const Bytes plain = File("c420-8-s6"), grid = File("grid");  // 48 x 40; grid tiles of 64 x 64
  ASSERT_TRUE(Decode(plain).ok);
  ASSERT_TRUE(Decode(grid).ok);
  const char* layerBoxes[] = {"a1lx", "lsel", "a1op"};
  for (const char* type : layerBoxes) {
    for (const Bytes* source : {&plain, &grid}) {
      SCOPED_TRACE(std::string(type) + (source == &grid ? " on the grid and its tiles" : ""));
      Bytes layered = *source;
      memcpy(&layered[Find(layered, {'p', 'i', 'x', 'i'})], type, 4);
      EXPECT_FALSE(Decode(layered).ok);
      NAvifFile f;
      AvifFileInit(&f);
      EXPECT_FALSE(ImageFileParse(&f.base, layered.data(), static_cast<i32>(layered.size())));
      EXPECT_EQ(f.base.errorCode, kImageLimit);
      EXPECT_STREQ(StringData(&f.base.errorText), "AVIF layered image (a1op/lsel/a1lx) not supported");
      ImageFileDestroy(&f.base, 0);
    }
  }
  struct Case {
    const char* what;
    const Bytes* source;
    uint32_t width, height;
    bool ok;
  } cases[] = {
      {"ispe twice the coded picture", &plain, 96, 80, false},
      {"ispe one row taller", &plain, 48, 41, false},
      {"ispe smaller: cropped", &plain, 40, 32, true},
      {"grid tiles whose ispe is twice the coded tile", &grid, 128, 128, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes edited = *c.source;
    // The item's ispe is the file's first; the grid's tiles share its second.
    const Bytes type = {'i', 's', 'p', 'e'};
    size_t at = Find(edited, type);
    if (c.source == &grid) at += 4 + Find(Bytes(edited.begin() + static_cast<std::ptrdiff_t>(at + 4), edited.end()), type);
    PutBe32At(&edited, at + 8, c.width);
    PutBe32At(&edited, at + 12, c.height);
    const Picture p = Decode(edited);
    ASSERT_EQ(p.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(p.width, i32(c.width));
      EXPECT_EQ(p.height, i32(c.height));
    }
  }
}

// Files the decoder refuses though their boxes parse (scripts/make-avif-corpus.py): a grid listing one
// tile twice (the reference decoder refuses it too), and colour pictures whose matrix is not one linear
// map over Y'CbCr, whether the nclx property or, without one, the stream's sequence header says so.
TEST(AvifFile, RepeatedTilesAndUnconvertibleMatricesAreRefused) {
  const char* const kMatrix =
      "AVIF matrix coefficients not supported (YCgCo, SMPTE ST 2085, constant luminance or ICtCp)";
  auto withNclxMatrix = [](Bytes b, uint16_t matrix) {
    const size_t at = Find(b, {'n', 'c', 'l', 'x'}) + 8;
    b[at] = static_cast<uint8_t>(matrix >> 8);
    b[at + 1] = static_cast<uint8_t>(matrix);
    return b;
  };
  Bytes ycgcoStreamOnly = File("nclx-ycgco");
  memcpy(&ycgcoStreamOnly[Find(ycgcoStreamOnly, {'n', 'c', 'l', 'x'})], "nclz", 4);
  const Bytes plain = File("c420-8-s6");
  struct Case {
    const char* what;
    Bytes bytes;
    i32 code;
    const char* text;
  } cases[] = {
      {"grid listing a tile twice", File("grid-repeated-tile"), kImageCorrupt, "AVIF grid lists a tile more than once"},
      {"YCgCo in nclx and stream", File("nclx-ycgco"), kImageLimit, kMatrix},
      {"YCgCo in the stream alone", ycgcoStreamOnly, kImageLimit, kMatrix},
      {"SMPTE ST 2085", withNclxMatrix(plain, 11), kImageLimit, kMatrix},
      {"constant luminance", withNclxMatrix(plain, 13), kImageLimit, kMatrix},
      {"ICtCp", withNclxMatrix(plain, 14), kImageLimit, kMatrix},
      {"YCgCo-R", withNclxMatrix(plain, 16), kImageLimit, kMatrix},
      {"chromaticity-derived non-constant luminance", withNclxMatrix(plain, 12), kImageOk, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(c.bytes).ok, c.code == kImageOk);
    NAvifFile f;
    AvifFileInit(&f);
    EXPECT_EQ(ImageFileParse(&f.base, c.bytes.data(), static_cast<i32>(c.bytes.size())), c.code == kImageOk);
    EXPECT_EQ(f.base.errorCode, c.code);
    EXPECT_STREQ(StringData(&f.base.errorText), c.text);
    ImageFileDestroy(&f.base, 0);
  }
}

// The grid's own ispe renamed: the file's size is then the first ispe left (its tiles', 64 x 64), and the
// 128 x 128 canvas that disagrees with it is refused rather than handed out at another size.
TEST(AvifFile, PictureOfAnotherSizeThanReportedIsRefused) {
  Bytes grid = File("grid");
  memcpy(&grid[Find(grid, {'i', 's', 'p', 'e'})], "ispx", 4);
  NAvifFile f;
  AvifFileInit(&f);
  ASSERT_TRUE(ImageFileParse(&f.base, grid.data(), static_cast<i32>(grid.size())));
  EXPECT_EQ(f.width, 64);
  NByteArray out;
  BytesInit(&out);
  i32 w = -1, h = -1;
  EXPECT_FALSE(AvifFileDecodeToRgba(&f, &out, &w, &h));
  EXPECT_EQ(w, 0);
  EXPECT_EQ(BytesSize(&out), 0u);
  BytesRelease(&out);
  ImageFileDestroy(&f.base, 0);
}

TEST(AvifFile, ParseSummaryAndErrors) {
  NAvifFile f;
  AvifFileInit(&f);
  const Bytes grid = File("grid"), turned = File("irot1");
  ASSERT_TRUE(ImageFileParse(&f.base, grid.data(), static_cast<i32>(grid.size())));
  EXPECT_EQ(f.width, 128);
  EXPECT_EQ(f.bitDepth, 8);
  EXPECT_EQ(f.hasAlpha, 1);
  EXPECT_EQ(f.isSequence, 0);
  EXPECT_STREQ(ImageFileFormatName(&f.base), "AVIF");
  EXPECT_STREQ(ImageFileMimeType(&f.base), "image/avif");
  NByteArray saved = ImageFileSerialize(&f.base);
  EXPECT_EQ(Bytes(BytesData(&saved), BytesData(&saved) + BytesSize(&saved)), grid);
  BytesRelease(&saved);
  NPropBag* bag = ImageFileToPropBag(&f.base);
  ASSERT_NE(bag, nullptr);
  PropBagRelease(bag);

  // Parsing again from the object's own bytes must not read freed memory.
  NByteArray own = BytesCopy(&f.fileBytes);
  EXPECT_TRUE(ImageFileParse(&f.base, BytesData(&own), static_cast<i32>(BytesSize(&own))));
  BytesRelease(&own);

  ASSERT_TRUE(ImageFileParse(&f.base, turned.data(), static_cast<i32>(turned.size())));
  EXPECT_EQ(f.width, 40);  // 48 x 40 turned a quarter
  EXPECT_EQ(f.height, 48);

  Bytes notAvif = turned;
  memcpy(&notAvif[8], "heic", 4);
  memcpy(&notAvif[16], "mif1miaf", 8);
  Bytes noBoxes(turned.begin(), turned.begin() + 32);
  struct Case {
    Bytes bytes;
    i32 code;
    const char* text;
  } cases[] = {
      {Bytes(turned.begin(), turned.begin() + 15), kImageSignature, "not AVIF (invalid buffer size or NULL)"},
      {notAvif, kImageSignature, "not AVIF (ftyp brand mismatch)"},
      {noBoxes, kImageCorrupt, "AVIF box tree parse failed (meta/iprp/ipco/ispe)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(ImageFileParse(&f.base, c.bytes.data(), static_cast<i32>(c.bytes.size())));
    EXPECT_EQ(f.base.errorCode, c.code);
    EXPECT_STREQ(StringData(&f.base.errorText), c.text);
    EXPECT_EQ(f.base.loaded, 0);
    EXPECT_EQ(f.width, 0);
    NByteArray out;
    BytesInit(&out);
    i32 w = 7, h = 7;
    EXPECT_FALSE(AvifFileDecodeToRgba(&f, &out, &w, &h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    BytesRelease(&out);
  }
  ImageFileDestroy(&f.base, 0);
}

}  // namespace
