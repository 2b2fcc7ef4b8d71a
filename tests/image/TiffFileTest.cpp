// NTiffFile on small files built in memory: parse failures and their codes, the directory chain, strips
// as views, the decoded subset and what falls outside it, and the size limits; plus the corpus made by
// scripts/make-tiff-corpus.sh decoding at all (exactness against the reference reader is checked by
// TiffLibtiffTest natively).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/ImageTestUtil.h"
#include "image/NColorProfile.h"
#include "image/NImageDecode.h"
#include "image/NLzw.h"
#include "image/NTiffFile.h"
#include "image/TiffTestFile.h"

namespace {

struct Parsed {
  NTiffFile tiff;
  bool ok;
  explicit Parsed(const std::vector<uint8_t>& b) {
    TiffFileInit(&tiff);
    ok = ImageFileParse(&tiff.base, b.data(), static_cast<i32>(b.size()));
  }
  ~Parsed() { ImageFileDestroy(&tiff.base, 0); }
  std::vector<uint8_t> Rgba() {
    NByteArray out;
    BytesInit(&out);
    TiffFileToRgba(&tiff, &out);
    std::vector<uint8_t> v = ToVector(out);
    BytesRelease(&out);
    return v;
  }
  std::string Error() const { return std::string(StringData(&tiff.base.errorText)); }
};

// A 2 x 2 8-bit grey image in one uncompressed strip, with extra entries merged in by tag.
std::vector<uint8_t> Grey2x2(std::vector<TiffTestEntry> extra, int photometric = 1, uint32_t compression = 1,
                             std::vector<uint8_t> pixels = {10, 20, 30, 40}) {
  TiffTestFile f;
  uint32_t data = f.Blob(pixels);
  std::vector<TiffTestEntry> e = TiffStripEntries(2, 2, {8}, compression, photometric, {data}, {uint32_t(pixels.size())});
  for (const TiffTestEntry& x : extra) {
    bool replaced = false;
    for (TiffTestEntry& y : e)
      if (y.tag == x.tag) y = x, replaced = true;
    if (!replaced) e.push_back(x);
  }
  std::sort(e.begin(), e.end(), [](const TiffTestEntry& a, const TiffTestEntry& b) { return a.tag < b.tag; });
  f.First(f.Ifd(e));
  return f.bytes;
}

std::vector<uint8_t> GreyRgba(std::vector<uint8_t> v) {
  std::vector<uint8_t> out;
  for (uint8_t g : v) out.insert(out.end(), {g, g, g, 255});
  return out;
}

TEST(TiffFile, ParseFailuresCarryTheirCodeAndText) {
  std::vector<uint8_t> good = Grey2x2({});
  std::vector<uint8_t> badOffset = good;
  badOffset[4] = 4;  // first directory inside the header
  std::vector<TiffTestEntry> many;
  for (uint16_t t = 0; t < 201; ++t) many.push_back({uint16_t(1000 + t), 3, {1}});
  TiffTestFile wide;
  wide.First(wide.Ifd(many));
  std::vector<uint8_t> truncated(good.begin(), good.end() - 6);
  std::vector<uint8_t> bigTiff = good;
  bigTiff[2] = 43;
  struct Case {
    std::vector<uint8_t> bytes;
    i32 code;
    const char* text;
  };
  const Case cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0}, kImageSignature, "not TIFF (too small or NULL)"},
      {bigTiff, kImageSignature, "not TIFF (magic mismatch)"},
      {badOffset, kImageCorrupt, "TIFF header parse failed"},
      {wide.bytes, kImageLimit, "TIFF IFD entry count > kMaxEntries (200)"},
      {truncated, kImageCorrupt, "TIFF IFD parse failed"},
  };
  for (const Case& c : cases) {
    Parsed p(c.bytes);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.tiff.base.errorCode, c.code) << c.text;
    EXPECT_EQ(p.Error(), c.text);
    EXPECT_EQ(p.tiff.entryCount, 0);
  }
  Parsed ok(good);
  EXPECT_TRUE(ok.ok);
  NByteArray back = ImageFileSerialize(&ok.tiff.base);
  EXPECT_EQ(ToVector(back), good);
  BytesRelease(&back);
  EXPECT_STREQ(ImageFileFormatName(&ok.tiff.base), "TIFF");
  EXPECT_STREQ(ImageFileMimeType(&ok.tiff.base), "image/tiff");
}

TEST(TiffFile, FurtherDirectoryChain) {
  // IFD0 -> IFD1 -> back to IFD1: a loop fails the parse.
  TiffTestFile loop;
  loop.Blob({1, 2, 3, 4});
  size_t next0 = 0, next1 = 0;
  uint32_t ifd0 = loop.Ifd(TiffStripEntries(2, 2, {8}, 1, 1, {8}, {4}), &next0);
  uint32_t ifd1 = loop.Ifd({{256, 4, {1}}}, &next1);
  loop.First(ifd0);
  loop.Set32(next0, ifd1);
  loop.Set32(next1, ifd1);
  Parsed p(loop.bytes);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.tiff.base.errorCode, kImageCorrupt);
  EXPECT_EQ(p.Error(), "additional IFD chain parse failed");

  // A further directory of 201 entries only ends the chain.
  TiffTestFile wide;
  wide.Blob({1, 2, 3, 4});
  uint32_t first = wide.Ifd(TiffStripEntries(2, 2, {8}, 1, 1, {8}, {4}), &next0);
  std::vector<TiffTestEntry> many;
  for (uint16_t t = 0; t < 201; ++t) many.push_back({uint16_t(1000 + t), 3, {1}});
  wide.Set32(next0, wide.Ifd(many));
  wide.First(first);
  Parsed q(wide.bytes);
  EXPECT_TRUE(q.ok) << q.Error();
  EXPECT_EQ(q.tiff.furtherIfdCount, 0);
  EXPECT_EQ(q.Rgba(), GreyRgba({1, 2, 3, 4}));
}

TEST(TiffFile, ValuePastTheEndIsDroppedNotFatal) {
  std::vector<uint8_t> b = Grey2x2({{270, 2, std::vector<uint32_t>(40, 'x')}});  // ImageDescription
  // Point the 40-byte ASCII value past the end of the file.
  uint32_t ifd = b[4] | b[5] << 8;
  for (uint32_t i = 0; i < b[ifd]; ++i) {
    uint8_t* e = &b[ifd + 2 + 12 * i];
    if (e[0] == (270 & 0xFF) && e[1] == 270 >> 8) e[8] = 0xF0, e[9] = 0xFF;
  }
  Parsed p(b);
  ASSERT_TRUE(p.ok) << p.Error();
  TiffEntry e;
  ASSERT_TRUE(TiffFindEntry(p.tiff.entries, p.tiff.entryCount, 270, &e));
  EXPECT_EQ(e.count, 0u);
  EXPECT_EQ(p.Rgba(), GreyRgba({10, 20, 30, 40}));
}

TEST(TiffFile, StripRangesAreCheckedIn64Bits) {
  // offset + count wraps to a small number in 32 bits.
  TiffTestFile f;
  f.Blob({1, 2, 3, 4});
  f.First(f.Ifd(TiffStripEntries(2, 2, {8}, 1, 1, {0xFFFFFF00u}, {0x200})));
  Parsed p(f.bytes);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.Error(), "strip/tile offsets invalid or truncated");
}

TEST(TiffFile, OverlappingStripsAreViewsIntoTheFile) {
  // 65536 strips that all name the same 16383 bytes: close to 1 GiB of declared strip data in a file of
  // about half a megabyte. The parse keeps views, so it neither copies nor refuses it.
  const uint32_t w = 16383;
  std::vector<uint8_t> row(w);
  for (uint32_t i = 0; i < w; ++i) row[i] = uint8_t(i * 7);
  TiffTestFile f;
  uint32_t data = f.Blob(row);
  f.First(f.Ifd(TiffStripEntries(w, 1, {8}, 1, 1, std::vector<uint32_t>(65536, data), std::vector<uint32_t>(65536, w))));
  Parsed p(f.bytes);
  ASSERT_TRUE(p.ok) << p.Error();
  EXPECT_EQ(p.tiff.stripCount, 65536);
  std::vector<uint8_t> rgba = p.Rgba();
  ASSERT_EQ(rgba.size(), size_t(w) * 4);
  EXPECT_EQ(rgba[4 * 1000], uint8_t(7000));
}

TEST(TiffFile, DecodedSubsetAndRefusals) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> want;  // empty: refused
  };
  std::vector<uint8_t> none;
  const Case cases[] = {
      {"BlackIsZero", Grey2x2({}), GreyRgba({10, 20, 30, 40})},
      {"no PhotometricInterpretation reads as WhiteIsZero", Grey2x2({}, -1), GreyRgba({245, 235, 225, 215})},
      {"RowsPerStrip that disagrees with the strip", Grey2x2({{278, 3, {1}}}), GreyRgba({10, 20, 30, 40})},
      {"grey with predictor", Grey2x2({{317, 3, {2}}}), GreyRgba({10, 30, 30, 70})},
      {"planar configuration 2", Grey2x2({{284, 3, {2}}}), none},
      {"palette", Grey2x2({}, 3), none},
      {"CMYK", Grey2x2({}, 5), none},
      {"YCbCr", Grey2x2({}, 6), none},
      {"JPEG compression", Grey2x2({}, 1, 7), none},
      {"old JPEG compression", Grey2x2({}, 1, 6), none},
      {"1-bit with predictor", Grey2x2({{258, 3, {1}}, {317, 3, {2}}}), none},
      {"predictor 3", Grey2x2({{317, 3, {3}}}), none},
      {"PackBits repeat past the image", Grey2x2({}, 1, 32773, {0xFB, 9}), none},
      {"PackBits literal past the input", Grey2x2({}, 1, 32773, {3, 1, 2}), none},
      {"PackBits", Grey2x2({}, 1, 32773, {0xFF, 9, 1, 8, 7}), GreyRgba({9, 9, 8, 7})},
      {"short strip leaves zero samples", Grey2x2({}, 1, 1, {5, 6}), GreyRgba({5, 6, 0, 0})},
  };
  for (const Case& c : cases) {
    Parsed p(c.file);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.Error();
    EXPECT_EQ(p.Rgba(), c.want) << c.what;
  }
}

// A 2 x 2 image in strips with the given samples and extra entries (sorted by tag here).
std::vector<uint8_t> Striped(std::vector<uint32_t> bits, int photometric, std::vector<std::vector<uint8_t>> strips,
                             std::vector<TiffTestEntry> extra) {
  TiffTestFile f;
  std::vector<uint32_t> offsets, counts;
  for (const std::vector<uint8_t>& s : strips) {
    offsets.push_back(f.Blob(s));
    counts.push_back(uint32_t(s.size()));
  }
  std::vector<TiffTestEntry> e = TiffStripEntries(2, 2, bits, 1, photometric, offsets, counts);
  e.insert(e.end(), extra.begin(), extra.end());
  std::sort(e.begin(), e.end(), [](const TiffTestEntry& a, const TiffTestEntry& b) { return a.tag < b.tag; });
  f.First(f.Ifd(e));
  return f.bytes;
}

TEST(TiffFile, AssociatedAlphaFillOrderAndOldTileLayouts) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    std::vector<uint8_t> want;  // empty: refused
  };
  const std::vector<uint8_t> greyAlpha = {50, 100, 0, 0, 200, 200, 255, 128};
  const std::vector<uint8_t> rgba = {10, 20, 30, 40, 0, 0, 0, 0, 255, 255, 255, 255, 60, 0, 40, 80};
  const Case cases[] = {
      {"associated grey", Striped({8, 8}, 1, {greyAlpha}, {{338, 3, {1}}}),
       {128, 128, 128, 100, 0, 0, 0, 0, 255, 255, 255, 200, 255, 255, 255, 128}},
      {"unassociated grey", Striped({8, 8}, 1, {greyAlpha}, {{338, 3, {2}}}),
       {50, 50, 50, 100, 0, 0, 0, 0, 200, 200, 200, 200, 255, 255, 255, 128}},
      {"associated RGBA", Striped({8, 8, 8, 8}, 2, {rgba}, {{338, 3, {1}}}),
       {64, 128, 191, 40, 0, 0, 0, 0, 255, 255, 255, 255, 191, 0, 128, 80}},
      {"FillOrder 2 reverses each byte", Striped({8}, 1, {{0x50, 0x28, 0x01, 0xFF}}, {{266, 3, {2}}}),
       GreyRgba({10, 20, 128, 255})},
      {"tile tags with strips that add up", Striped({8}, 1, {{1, 2}, {3, 4}}, {{278, 3, {1}}, {322, 3, {16}}, {323, 3, {16}}}),
       GreyRgba({1, 2, 3, 4})},
      {"tiles listed as strips", Striped({8}, 1, {{1, 2}, {3, 4}}, {{322, 3, {16}}, {323, 3, {16}}}), {}},
      {"strips of the wrong size", Striped({8}, 1, {{1}, {2, 3, 4}}, {{278, 3, {1}}, {322, 3, {16}}, {323, 3, {16}}}), {}},
  };
  for (const Case& c : cases) {
    Parsed p(c.file);
    ASSERT_TRUE(p.ok) << c.what << ": " << p.Error();
    EXPECT_EQ(p.Rgba(), c.want) << c.what;
    // Decoding leaves the kept file as it was (the bit reversal works on a copy).
    EXPECT_EQ(p.Rgba(), c.want) << c.what;
    NByteArray back = ImageFileSerialize(&p.tiff.base);
    EXPECT_EQ(ToVector(back), c.file) << c.what;
    BytesRelease(&back);
  }
}

TEST(TiffFile, TileWorkIsBoundedByTheImage) {
  // A 2 x 2 image in one 16384 x 16384 tile: 256 MiB of padding for 4 pixels.
  TiffTestFile f;
  uint32_t data = f.Blob({1, 2, 3, 4});
  f.First(f.Ifd({{256, 4, {2}}, {257, 4, {2}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}, {277, 3, {1}},
                 {322, 4, {16384}}, {323, 4, {16384}}, {324, 4, {data}}, {325, 4, {4}}}));
  Parsed p(f.bytes);
  ASSERT_TRUE(p.ok) << p.Error();
  EXPECT_TRUE(p.Rgba().empty());

  // Tiles that overhang a small image by most of a tile still decode.
  TiffTestFile g;
  std::vector<uint8_t> tile(16 * 16, 0);
  tile[0] = 50, tile[1] = 60, tile[16] = 70, tile[17] = 80;
  data = g.Blob(tile);
  g.First(g.Ifd({{256, 4, {2}}, {257, 4, {2}}, {258, 3, {8}}, {259, 3, {1}}, {262, 3, {1}}, {277, 3, {1}},
                 {322, 4, {16}}, {323, 4, {16}}, {324, 4, {data}}, {325, 4, {256}}}));
  Parsed q(g.bytes);
  ASSERT_TRUE(q.ok) << q.Error();
  EXPECT_EQ(q.Rgba(), GreyRgba({50, 60, 70, 80}));
}

// LZW codes of a stream of literal bytes, written at the width the decoder expects.
struct LzwWriter {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  bool msbFirst;
  void Put(uint32_t code, int width) {
    if (msbFirst) {
      acc = acc << width | code;
      bits += width;
      while (bits >= 8) out.push_back(uint8_t(acc >> (bits -= 8)));
    } else {
      acc |= uint64_t(code) << bits;
      bits += width;
      for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
  }
  void Flush() {
    if (bits) out.push_back(uint8_t(msbFirst ? acc << (8 - bits) : acc));
  }
};

TEST(Lzw, CodeWidthGrowsAtTheRightCode) {
  // 300 literals after a Clear: each code after the first adds an entry. TIFF widens to 10 bits when the
  // next code reaches 511 (after 254 codes); GIF (minimum size 8) when it reaches 512 (after 255).
  std::vector<uint8_t> want(300);
  for (size_t i = 0; i < want.size(); ++i) want[i] = uint8_t(i * 37 + 11);
  for (int gif = 0; gif < 2; ++gif) {
    LzwWriter w{{}, 0, 0, gif == 0};
    int width = 9;
    uint32_t next = 258;
    w.Put(256, 9);
    for (size_t i = 0; i < want.size(); ++i) {
      w.Put(want[i], width);
      if (i > 0) ++next;
      if (next == (gif ? 512u : 511u)) width = 10;
    }
    w.Put(257, width);
    w.Flush();
    NByteArray out = gif ? GifLzwDecode(w.out.data(), i32(w.out.size()), 8, 0)
                         : TiffLzwDecode(w.out.data(), i32(w.out.size()), 0);
    EXPECT_EQ(ToVector(out), want) << (gif ? "GIF" : "TIFF");
    BytesRelease(&out);
  }
}

TEST(TiffFile, GeneratedCorpusDecodes) {
  for (const char* name : {"bw-lsb2msb.tif", "bw-tiles-packbits.tif", "gray16-lzw-predictor-be.tif",
                           "graya-assoc-packbits.tif", "graya-lzw.tif", "rgb-deflate-strips.tif",
                           "rgb-lzw-lsb2msb.tif", "rgb-lzw-predictor.tif", "rgb-packbits-be-strips.tif",
                           "rgb-tiles-lzw-predictor.tif", "rgb16-deflate-predictor.tif", "rgb16-tiles-be.tif",
                           "rgba-assoc-lzw.tif", "rgba-packbits.tif", "rgba16-assoc-deflate.tif"}) {
    std::vector<uint8_t> b = ReadCorpusFile(ImageDataPath("tiff", name));
    ASSERT_FALSE(b.empty()) << name;
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    EXPECT_TRUE(DecodeImageToRgba(b.data(), i32(b.size()), nullptr, &w, &h, &out)) << name;
    EXPECT_EQ(h, name[0] == 'b' ? 55 : 45) << name;
    BytesRelease(&out);
  }
  // Old tile layouts are refused outright: no preview and no raw reading draws them either. The single
  // PackBits tile fills its one strip exactly, so only the size it decodes to gives it away.
  for (const char* name : {"old-tiles-as-strips.tif", "old-tile-as-one-strip.tif"}) {
    std::vector<uint8_t> b = ReadCorpusFile(ImageDataPath("tiff", name));
    ASSERT_FALSE(b.empty()) << name;
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    EXPECT_FALSE(DecodeImageToRgba(b.data(), i32(b.size()), nullptr, &w, &h, &out)) << name;
    BytesRelease(&out);
  }
}

TEST(TiffDecode, EmbeddedProfileConvertsToSrgb) {
  std::vector<uint8_t> icc = ReadCorpusFile(CorpusPath("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_GE(icc.size(), 128u);
  std::vector<uint8_t> rgb = {200, 30, 40, 20, 180, 60, 10, 20, 240, 128, 128, 128};
  auto file = [&](bool withProfile) {
    TiffTestFile f;
    uint32_t data = f.Blob(rgb), profile = f.Blob(icc);
    std::vector<TiffTestEntry> e = TiffStripEntries(2, 2, {8, 8, 8}, 1, 2, {data}, {12});
    if (withProfile) e.push_back({34675, 7, std::vector<uint32_t>(icc.size())});
    f.First(f.Ifd(e));
    if (withProfile) {  // point the profile entry at the real bytes
      uint32_t ifd = f.bytes[4] | f.bytes[5] << 8 | f.bytes[6] << 16;
      f.Set32(ifd + 2 + 12 * (e.size() - 1) + 8, profile);
    }
    return f.bytes;
  };
  auto decode = [](const std::vector<uint8_t>& b) {
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    EXPECT_TRUE(DecodeImageToRgba(b.data(), i32(b.size()), nullptr, &w, &h, &out));
    std::vector<uint8_t> v = ToVector(out);
    BytesRelease(&out);
    return v;
  };
  std::vector<uint8_t> plain = decode(file(false)), converted = decode(file(true));
  std::vector<uint8_t> want = plain;
  ASSERT_TRUE(ApplyIccProfile(icc.data(), i32(icc.size()), want.data(), 4));
  EXPECT_NE(plain, want);
  EXPECT_EQ(converted, want);
}

TEST(TiffDecode, CfaRawFallsBackToTheRawReader) {
  // A 16-bit colour-filter-array image that the TIFF codec refuses and that carries no preview.
  std::vector<uint8_t> samples;
  for (int i = 0; i < 16; ++i) samples.insert(samples.end(), {uint8_t(i), uint8_t(16 * i)});
  TiffTestFile f;
  uint32_t data = f.Blob(samples);
  std::vector<TiffTestEntry> e = TiffStripEntries(4, 4, {16}, 1, 32803, {data}, {32});
  e.push_back({33422, 1, {0, 1, 1, 2}});
  f.First(f.Ifd(e));
  i32 w = 0, h = 0;
  NByteArray viaDispatch, direct;
  BytesInit(&viaDispatch);
  BytesInit(&direct);
  NString ext = StringFromCStr(".dng");
  ASSERT_TRUE(DecodeImageToRgba(f.bytes.data(), i32(f.bytes.size()), &ext, &w, &h, &viaDispatch));
  StringRelease(&ext);
  ASSERT_TRUE(DecodeRawTiffFallback(f.bytes.data(), i32(f.bytes.size()), &w, &h, &direct));
  EXPECT_EQ(ToVector(viaDispatch), ToVector(direct));
  for (u32 i = 3; i < BytesSize(&viaDispatch); i += 4) EXPECT_EQ(BytesData(&viaDispatch)[i], 255);
  BytesRelease(&viaDispatch);
  BytesRelease(&direct);
}

TEST(TiffDecode, RawFileDecodesToItsLargestPreview) {
  std::vector<uint8_t> baseline = ReadCorpusFile(ImageDataPath("tiff", "preview-baseline.jpg"));
  std::vector<uint8_t> progressive = ReadCorpusFile(ImageDataPath("tiff", "preview-progressive.jpg"));
  ASSERT_GT(baseline.size(), progressive.size());
  auto decode = [](const std::vector<uint8_t>& b, u8* flag) {
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    NString ext = StringFromCStr(".nef");
    EXPECT_TRUE(DecodeImageBytes(b.data(), i32(b.size()), &ext, &w, &h, &out, flag));
    StringRelease(&ext);
    std::vector<uint8_t> v = ToVector(out);
    BytesRelease(&out);
    EXPECT_EQ(w * h * 4, i32(v.size()));
    return v;
  };
  // A main image the TIFF codec refuses (JPEG-compressed CFA), a thumbnail in IFD0 and, optionally, a
  // larger preview in a sub-directory.
  auto raw = [&](bool withSub) {
    TiffTestFile f;
    uint32_t thumb = f.Blob(progressive), big = f.Blob(baseline);
    uint32_t sub = f.Ifd({{259, 3, {6}}, {273, 4, {big}}, {279, 4, {uint32_t(baseline.size())}}});
    std::vector<TiffTestEntry> e = TiffStripEntries(64, 64, {12}, 7, 32803, {8}, {16});
    if (withSub) e.push_back({330, 4, {sub}});
    e.push_back({513, 4, {thumb}});
    e.push_back({514, 4, {uint32_t(progressive.size())}});
    f.First(f.Ifd(e));
    return f.bytes;
  };
  u8 flag = 9, jpegFlag = 9;
  EXPECT_EQ(decode(raw(false), &flag), decode(progressive, &jpegFlag));
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(jpegFlag, 1);
  EXPECT_EQ(decode(raw(true), &flag), decode(baseline, &jpegFlag));
  EXPECT_EQ(flag, 0);
}

}  // namespace
