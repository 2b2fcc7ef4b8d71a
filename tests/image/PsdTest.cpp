// The PSD and PSB composite decoder: the corpus made by scripts/make-psd-corpus.sh against the same
// pictures as RGBA, and small documents built here for the structure checks and the colour modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image/ImageTestUtil.h"
#include "image/NColorProfile.h"
#include "image/NImageDecode.h"
#include "image/NPsd.h"

namespace {

TEST(PsdCorpus, MatchesTheSourcePictures) {
  std::string dir = ImageDataPath("psd", "");
  int seen = 0;
  for (const char* ext : {".psd", ".psb"})
    for (const std::string& n : CorpusFiles(dir, ext)) {
      std::vector<uint8_t> doc = ReadCorpusFile(dir + n), want = ReadCorpusFile(dir + n + ".rgba");
      ASSERT_FALSE(want.empty()) << n;
      i32 w = 0, h = 0;
      NByteArray out;
      BytesInit(&out);
      ASSERT_TRUE(DecodeImageToRgba(doc.data(), i32(doc.size()), nullptr, &w, &h, &out)) << n;
      std::vector<uint8_t> mine = ToVector(out);
      BytesRelease(&out);
      EXPECT_EQ(w, 33);
      EXPECT_EQ(h, 21);
      ASSERT_EQ(mine.size(), want.size()) << n;
      // The CMYK references went through the converter's own CMYK to RGB formula, and the 16-bit ones were
      // rounded to 8 bits where this decoder keeps the high byte: both may differ by one.
      bool rounded = n.rfind("cmyk", 0) == 0 || n.find("16") != std::string::npos;
      int allowed = rounded ? 1 : 0, worst = 0;
      for (size_t i = 0; i < mine.size(); ++i) worst = std::max(worst, std::abs(int(mine[i]) - int(want[i])));
      EXPECT_LE(worst, allowed) << n;
      ++seen;
    }
  EXPECT_EQ(seen, 11);
}

// A document built field by field: header, colour mode data, no resources, no layers, then the image data.
struct PsdDoc {
  uint16_t version = 1, channels = 3, depth = 8, mode = 3;
  uint32_t width = 2, height = 1;
  std::vector<uint8_t> colourData;
  uint64_t layerLength = 0;
  uint16_t compression = 0;
  std::vector<uint8_t> image;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b = {'8', 'B', 'P', 'S'};
    auto put = [&](uint64_t v, int n) {
      for (int s = 8 * (n - 1); s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
    };
    put(version, 2);
    put(0, 6);
    put(channels, 2);
    put(height, 4);
    put(width, 4);
    put(depth, 2);
    put(mode, 2);
    put(colourData.size(), 4);
    b.insert(b.end(), colourData.begin(), colourData.end());
    put(0, 4);
    put(layerLength, version == 2 ? 8 : 4);
    put(compression, 2);
    b.insert(b.end(), image.begin(), image.end());
    return b;
  }
};

std::vector<uint8_t> Decode(const PsdDoc& d, bool* ok) {
  std::vector<uint8_t> b = d.Bytes();
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  *ok = DecodePsdComposite(b.data(), i32(b.size()), &w, &h, &out);
  std::vector<uint8_t> v = *ok ? ToVector(out) : std::vector<uint8_t>();
  BytesRelease(&out);
  return v;
}

TEST(PsdComposite, ColourModesAndChannels) {
  struct Case {
    const char* what;
    PsdDoc doc;
    std::vector<uint8_t> want;  // empty: refused
  };
  PsdDoc rgb16;
  rgb16.depth = 16;
  rgb16.image = {0x12, 0x99, 0x34, 0x01, 0x56, 0xFF, 0x78, 0x00, 0x9A, 0x10, 0xBC, 0x20};
  PsdDoc cmyk4;
  cmyk4.mode = 4, cmyk4.channels = 4, cmyk4.width = 1;
  cmyk4.image = {255, 128, 0, 200};
  PsdDoc cmyk5 = cmyk4;
  cmyk5.channels = 5;
  cmyk5.image.push_back(77);
  PsdDoc grey3;  // grey, alpha, one spot channel that is skipped
  grey3.mode = 1, grey3.channels = 3;
  grey3.image = {10, 20, 30, 40, 50, 60};
  PsdDoc indexed;
  indexed.mode = 2, indexed.channels = 1;
  indexed.colourData.assign(768, 0);
  indexed.colourData[5] = 11, indexed.colourData[256 + 5] = 22, indexed.colourData[512 + 5] = 33;
  indexed.image = {5, 0};
  PsdDoc indexedShort = indexed;
  indexedShort.colourData.resize(767);
  PsdDoc lab = grey3;
  lab.mode = 9;
  PsdDoc zip = grey3;
  zip.compression = 2;
  PsdDoc bits32 = grey3;
  bits32.depth = 32;
  const Case cases[] = {
      {"16-bit RGB keeps the high bytes", rgb16, {0x12, 0x56, 0x9A, 255, 0x34, 0x78, 0xBC, 255}},
      {"CMYK with 4 channels", cmyk4, {200, 100, 0, 255}},
      {"CMYK alpha from the fifth channel", cmyk5, {200, 100, 0, 77}},
      {"grey with a spot channel", grey3, {10, 10, 10, 30, 20, 20, 20, 40}},
      {"indexed", indexed, {11, 22, 33, 255, 0, 0, 0, 255}},
      {"indexed without a full palette", indexedShort, {}},
      {"Lab", lab, {}},
      {"ZIP compression", zip, {}},
      {"32 bits", bits32, {}},
  };
  for (const Case& c : cases) {
    bool ok = false;
    std::vector<uint8_t> got = Decode(c.doc, &ok);
    EXPECT_EQ(ok, !c.want.empty()) << c.what;
    EXPECT_EQ(got, c.want) << c.what;
  }
}

TEST(PsdComposite, RleRowsAndLargeDocumentSizes) {
  // One grey channel, rows of 3 pixels: row 0 a repeat, row 1 a literal.
  std::vector<uint8_t> rows = {0xFE, 7, 2, 1, 2, 3};
  PsdDoc psd;
  psd.mode = 1, psd.channels = 1, psd.width = 3, psd.height = 2, psd.compression = 1;
  psd.image = {0, 2, 0, 4};
  psd.image.insert(psd.image.end(), rows.begin(), rows.end());
  bool ok = false;
  EXPECT_EQ(Decode(psd, &ok), (std::vector<uint8_t>{7, 7, 7, 255, 7, 7, 7, 255, 7, 7, 7, 255,
                                                    1, 1, 1, 255, 2, 2, 2, 255, 3, 3, 3, 255}));
  EXPECT_TRUE(ok);

  // The same rows in a large document: 8-byte layer length, 4-byte row sizes.
  PsdDoc psb = psd;
  psb.version = 2;
  psb.image = {0, 0, 0, 2, 0, 0, 0, 4};
  psb.image.insert(psb.image.end(), rows.begin(), rows.end());
  std::vector<uint8_t> a = Decode(psd, &ok), b = Decode(psb, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(a, b);
  // Large-document structure read with the small document's field sizes fails.
  PsdDoc mixed = psb;
  mixed.version = 1;
  Decode(mixed, &ok);
  EXPECT_FALSE(ok);

  // A row that decodes short of the width, and one that overruns it.
  PsdDoc shortRow = psd;
  shortRow.image = {0, 2, 0, 3, 0xFE, 7, 1, 1, 2};
  Decode(shortRow, &ok);
  EXPECT_FALSE(ok);
  PsdDoc longRow = psd;
  longRow.image = {0, 2, 0, 2, 0xFE, 7, 0xFD, 1};
  Decode(longRow, &ok);
  EXPECT_FALSE(ok);

  // A layer length near 2^64 must not wrap around the end check.
  PsdDoc wrap = psb;
  wrap.layerLength = ~uint64_t(0) - 8;
  Decode(wrap, &ok);
  EXPECT_FALSE(ok);
}

TEST(PsdComposite, HeaderLimits) {
  PsdDoc wide;
  wide.width = 30001;
  std::vector<uint8_t> v1 = wide.Bytes();
  PsdHeader h;
  EXPECT_FALSE(PsdReadHeader(v1.data(), i32(v1.size()), &h));
  wide.version = 2;
  std::vector<uint8_t> v2 = wide.Bytes();
  ASSERT_TRUE(PsdReadHeader(v2.data(), i32(v2.size()), &h));
  EXPECT_EQ(h.width, 30001u);
  std::vector<uint8_t> reserved = PsdDoc().Bytes();
  reserved[9] = 1;
  EXPECT_FALSE(PsdReadHeader(reserved.data(), i32(reserved.size()), &h));
  EXPECT_TRUE(IsPsd(v2.data(), 6));
  EXPECT_FALSE(IsPsd(v2.data(), 5));
}

TEST(PsdDecode, ProfileResourceConvertsToSrgb) {
  std::vector<uint8_t> icc = ReadCorpusFile(CorpusPath("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_GE(icc.size(), 128u);
  PsdDoc d;
  d.image = {200, 20, 30, 180, 40, 60};
  std::vector<uint8_t> plainDoc = d.Bytes();
  // The same document with two resources: an unrelated one with an odd-length name, then the profile.
  std::vector<uint8_t> res = {'8', 'B', 'I', 'M', 0x04, 0x04, 3, 'a', 'b', 'c', 0, 0, 0, 1, 9, 0};
  res.insert(res.end(), {'8', 'B', 'I', 'M', 0x04, 0x0F, 0, 0});
  for (int s = 24; s >= 0; s -= 8) res.push_back(uint8_t(icc.size() >> s));
  res.insert(res.end(), icc.begin(), icc.end());
  if (res.size() & 1) res.push_back(0);
  std::vector<uint8_t> doc(plainDoc.begin(), plainDoc.begin() + 30);
  for (int s = 24; s >= 0; s -= 8) doc.push_back(uint8_t(res.size() >> s));
  doc.insert(doc.end(), res.begin(), res.end());
  doc.insert(doc.end(), plainDoc.begin() + 34, plainDoc.end());
  auto decode = [](const std::vector<uint8_t>& b) {
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    EXPECT_TRUE(DecodeImageToRgba(b.data(), i32(b.size()), nullptr, &w, &h, &out));
    std::vector<uint8_t> v = ToVector(out);
    BytesRelease(&out);
    return v;
  };
  std::vector<uint8_t> want = decode(plainDoc);
  ASSERT_TRUE(ApplyIccProfile(icc.data(), i32(icc.size()), want.data(), 2));
  EXPECT_EQ(decode(doc), want);
}

}  // namespace
