// NJpegFile: the parse errors, what Serialize keeps and drops, and decoding of damaged, reordered or
// altered real files (the generated corpus taken apart and put together again).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "image/JpegTestUtil.h"
#include "image/NJpegFile.h"
#include "image/NJpegProgressive.h"

namespace {

struct Parsed {
  bool ok;
  i32 code;
  std::string text;
  i32 segments;
};

Parsed Parse(const ImageBytes& in) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  Parsed p{};
  p.ok = ImageFileParse(&jpeg.base, in.data(), static_cast<i32>(in.size()));
  p.code = jpeg.base.errorCode;
  p.text = StringData(&jpeg.base.errorText) ? StringData(&jpeg.base.errorText) : "";
  p.segments = jpeg.segmentCount;
  EXPECT_EQ(p.ok, jpeg.base.loaded != 0);
  ImageFileDestroy(&jpeg.base, 0);
  return p;
}

ImageBytes Sof(uint8_t marker, uint8_t precision, uint16_t w, uint16_t h, uint8_t nc, size_t componentBytes) {
  ImageBytes payload = {precision, static_cast<uint8_t>(h >> 8), static_cast<uint8_t>(h), static_cast<uint8_t>(w >> 8),
                        static_cast<uint8_t>(w), nc};
  for (size_t i = 0; i < componentBytes; ++i) payload.push_back(i % 3 == 1 ? 0x11 : static_cast<uint8_t>(i / 3));
  ImageBytes out = {0xFF, marker, 0, static_cast<uint8_t>(payload.size() + 2)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

ImageBytes Cat(std::initializer_list<ImageBytes> parts) {
  ImageBytes out;
  for (const ImageBytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(JpegFile, ParseRefusalsNameTheirReason) {
  const ImageBytes soi = {0xFF, 0xD8}, eoi = {0xFF, 0xD9}, app = {0xFF, 0xE0, 0, 4, 'a', 'b'};
  const ImageBytes sos = {0xFF, 0xDA, 0, 2, 0x12, 0x34};  // an empty header, two bytes of scan data
  struct Case {
    ImageBytes in;
    i32 code;
    const char* text;
  };
  const Case cases[] = {
      {{0xFF, 0xD8, 0xFF}, 3, "JPEG too small"},
      {{0x89, 'P', 'N', 'G'}, 4, "not a JPEG (missing SOI 0xFFD8)"},
      {Cat({soi, {0x00, 0xFF, 0xD9}}), 5, "expected 0xFF marker prefix"},
      {Cat({soi, {0xFF, 0xFF, 0xFF}}), 5, "marker truncated"},
      // Behind a scan, fill bytes and a stuffed zero belong to its entropy-coded data.
      {Cat({soi, sos, {0xFF, 0xFF, 0x00, 0x00, 0x04, 1, 2}, eoi}), 5, "stuffed zero (0xFF00) where a marker belongs"},
      {Cat({soi, sos, {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xD9}}), 5, "stuffed zero (0xFF00) where a marker belongs"},
      {Cat({soi, app, {0xFF, 0x00, 0x12}}), 5, "marker truncated"},
      {Cat({soi, {0xFF, 0xE0, 0x00}}), 5, "marker length truncated"},
      {Cat({soi, {0xFF, 0xE0, 0x00, 0x01}}), 5, "marker length < 2"},
      {Cat({soi, {0xFF, 0xE0, 0x00, 0x08, 1, 2}}), 5, "marker data truncated"},
      {Cat({soi, app, {0xFF, 0xD8}}), 5, "duplicate SOI in stream"},
      {Cat({soi, Sof(0xC0, 8, 4, 4, 1, 3), Sof(0xC2, 8, 4, 4, 1, 3), eoi}), 5, "duplicate SOF in stream"},
      {Cat({soi, {0xFF, 0xC1, 0, 7, 8, 0, 1, 0, 1}, eoi}), 5, "SOF too short"},
      {Cat({soi, Sof(0xC0, 16, 4, 4, 1, 3), eoi}), 6, "SOF precision must be 8 or 12"},
      {Cat({soi, Sof(0xC0, 8, 0, 4, 1, 3), eoi}), 5, "SOF width/height cannot be 0"},
      {Cat({soi, Sof(0xC0, 8, 4, 4, 2, 6), eoi}), 6, "SOF numComponents must be 1/3/4"},
      {Cat({soi, Sof(0xC0, 8, 4, 4, 3, 6), eoi}), 5, "SOF data truncated (need 6 + 3*nc byte)"},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.in);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.code, c.code) << c.text;
    EXPECT_EQ(p.text, c.text);
    EXPECT_EQ(p.segments, 0) << c.text;
  }
  EXPECT_EQ(Parse({0xFF, 0xD8, 0xFF, 0xD9}).segments, 0);
}

// SOI and EOI alone parse but hold no picture; a frame this decoder does not handle (12-bit precision,
// arithmetic coding) parses too and then does not convert.
TEST(JpegFile, FramesThatParseButDoNotConvert) {
  ImageBytes twelveBit = JpegTestFile("seq-1x1.jpg");
  std::vector<JpegTestSegment> segs = JpegTestSplit(twelveBit);
  for (JpegTestSegment& s : segs)
    if (s.marker == 0xC0) s.marker = 0xC1, s.payload[0] = 12;
  const ImageBytes inputs[] = {{0xFF, 0xD8, 0xFF, 0xD9}, JpegTestJoin(segs), JpegTestFile("arithmetic.jpg")};
  for (const ImageBytes& in : inputs) {
    EXPECT_TRUE(Parse(in).ok);
    EXPECT_FALSE(JpegTestDecode(in).ok);
  }
}

NByteArray Serialize(const ImageBytes& in) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  NByteArray out = BytesEmpty();
  if (ImageFileParse(&jpeg.base, in.data(), static_cast<i32>(in.size()))) out = ImageFileSerialize(&jpeg.base);
  ImageFileDestroy(&jpeg.base, 0);
  return out;
}

// A file without fill bytes comes back byte for byte (scans with their restart markers); fill bytes, a
// restart marker between segments and anything after EOI do not.
TEST(JpegFile, SerializeRebuildsTheSegmentList) {
  for (const char* name : {"restart-rows.jpg", "prog-restart.jpg", "grey.jpg"}) {
    ImageBytes file = JpegTestFile(name);
    NByteArray again = Serialize(file);
    EXPECT_EQ(ToVector(again), file) << name;
    BytesRelease(&again);
  }
  ImageBytes padded = {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xE1, 0, 4, 'x', 'y', 0xFF, 0xD3, 0xFF, 0xFE, 0, 2,
                       0xFF, 0xD9, 'j', 'u', 'n', 'k'};
  NByteArray out = Serialize(padded);
  ImageBytes want = {0xFF, 0xD8, 0xFF, 0xE1, 0, 4, 'x', 'y', 0xFF, 0xFE, 0, 2, 0xFF, 0xD9};
  EXPECT_EQ(ToVector(out), want);
  BytesRelease(&out);
  // Stray bytes between segments that begin with a stuffed zero are skipped up to the next marker, with
  // further stuffed zeros and junk among them, and are not written back.
  ImageBytes stray = {0xFF, 0xD8, 0xFF, 0x00, 0xFF, 0xE1, 0, 4, 'x', 'y', 0xFF, 0xFF, 0x00, 0x00, 0x04, 0xFF,
                      0x00, 0x7F, 0xFF, 0xFE, 0, 2, 0xFF, 0xD9};
  out = Serialize(stray);
  EXPECT_EQ(ToVector(out), want);
  BytesRelease(&out);
}

// Every segment's payload and marker, and where the tags of the two meet (segment 100 onwards), the
// payload written second.
TEST(JpegFile, PropBagListsHeaderAndSegments) {
  ImageBytes in = {0xFF, 0xD8};
  for (int i = 0; i < 101; ++i) in.insert(in.end(), {0xFF, 0xE3, 0, 3, static_cast<uint8_t>(i)});
  in.insert(in.end(), {0xFF, 0xD9});
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  ASSERT_TRUE(ImageFileParse(&jpeg.base, in.data(), static_cast<i32>(in.size())));
  NPropBag* bag = ImageFileToPropBag(&jpeg.base);
  ASSERT_NE(bag, nullptr);
  EXPECT_EQ(PropBagGet(bag, 6).payload.u, 101u);
  NPropValue first = PropBagGet(bag, 100), collided = PropBagGet(bag, 200), marker = PropBagGet(bag, 201);
  ASSERT_EQ(first.type, kPropBytes);
  ASSERT_EQ(collided.type, kPropBytes);
  EXPECT_EQ(static_cast<const u8*>(first.payload.p)[0], 0);
  EXPECT_EQ(static_cast<const u8*>(collided.payload.p)[0], 100);
  EXPECT_EQ(marker.payload.u, 0xE3u);
  PropBagRelease(bag);
  ImageFileDestroy(&jpeg.base, 0);
}

bool AllGreyFrom(const JpegTestImage& img, int row) {
  for (size_t i = size_t(row) * img.width * 4; i < img.rgba.size(); i += 4)
    if (img.rgba[i] != 128 || img.rgba[i + 1] != 128 || img.rgba[i + 2] != 128) return false;
  return true;
}

// Entropy-coded data cut short (and no EOI) still gives a picture: what was decoded, then mid grey.
TEST(JpegFile, TruncatedScanGivesPartialImage) {
  for (const char* name : {"seq-2x2.jpg", "grey.jpg"}) {
    ImageBytes full = JpegTestFile(name);
    JpegTestImage whole = JpegTestDecode(full);
    ASSERT_TRUE(whole.ok);
    ImageBytes cut(full.begin(), full.begin() + full.size() / 2);
    JpegTestImage part = JpegTestDecode(cut);
    ASSERT_TRUE(part.ok) << name;
    ASSERT_EQ(part.rgba.size(), whole.rgba.size());
    EXPECT_TRUE(std::equal(whole.rgba.begin(), whole.rgba.begin() + whole.width * 4 * 16, part.rgba.begin())) << name;
    EXPECT_TRUE(AllGreyFrom(part, part.height - 8)) << name;
    EXPECT_FALSE(AllGreyFrom(part, part.height / 4)) << name;
  }
}

// A restart interval whose markers are missing: the first interval is decoded, nothing after it.
TEST(JpegFile, RestartIntervalWithoutMarkersStopsAfterFirstInterval) {
  std::vector<JpegTestSegment> segs = JpegTestSplit(JpegTestFile("seq-1x1.jpg"));
  JpegTestImage whole = JpegTestDecode(JpegTestJoin(segs));
  ASSERT_TRUE(whole.ok);
  ASSERT_EQ(whole.width % 8, 6);  // 150 wide: 19 MCUs per row
  segs.insert(segs.end() - 1, JpegTestSegment{0xDD, {0, 19}, {}});
  JpegTestImage img = JpegTestDecode(JpegTestJoin(segs));
  ASSERT_TRUE(img.ok);
  EXPECT_TRUE(std::equal(whole.rgba.begin(), whole.rgba.begin() + whole.width * 4 * 8, img.rgba.begin()));
  EXPECT_TRUE(AllGreyFrom(img, 8));
}

// The sequential decoder takes its tables from the whole file; the progressive one only from before the
// scan that needs them. Several definitions of one quantisation table: the last wins.
TEST(JpegFile, TablesAfterTheScan) {
  for (const char* name : {"seq-2x2.jpg", "prog-2x2.jpg"}) {
    ImageBytes file = JpegTestFile(name);
    std::vector<JpegTestSegment> segs = JpegTestSplit(file), moved;
    for (const JpegTestSegment& s : segs)
      if (s.marker != 0xC4) moved.push_back(s);
    for (const JpegTestSegment& s : segs)
      if (s.marker == 0xC4) moved.push_back(s);
    JpegTestImage img = JpegTestDecode(JpegTestJoin(moved));
    bool progressive = name[0] == 'p';
    EXPECT_EQ(img.ok, !progressive) << name;
    if (!progressive) {
      EXPECT_EQ(img.rgba, JpegTestDecode(file).rgba);
    }
  }
  std::vector<JpegTestSegment> segs = JpegTestSplit(JpegTestFile("grey.jpg"));
  JpegTestSegment flat{0xDB, ImageBytes(65, 1), {}};
  flat.payload[0] = 0;
  segs.push_back(flat);  // after the scan, replacing table 0
  JpegTestImage img = JpegTestDecode(JpegTestJoin(segs));
  ASSERT_TRUE(img.ok);
  EXPECT_NE(img.rgba, JpegTestDecode(JpegTestFile("grey.jpg")).rgba);
}

// Components sent in scans of their own carry the same coefficients as one interleaved scan: the same
// picture. A scan that never arrives leaves its components mid grey (chroma 128: grey pixels).
TEST(JpegFile, ScansOfSomeComponentsDecodeLikeOneScan) {
  const char* pairs[][2] = {{"scans-luma-chroma.jpg", "seq-2x2.jpg"}, {"scans-each.jpg", "seq-2x1.jpg"}};
  for (const auto& pair : pairs) {
    JpegTestImage several = JpegTestDecode(JpegTestFile(pair[0])), one = JpegTestDecode(JpegTestFile(pair[1]));
    ASSERT_TRUE(several.ok) << pair[0];
    EXPECT_EQ(several.rgba, one.rgba) << pair[0];
  }
  std::vector<JpegTestSegment> segs = JpegTestSplit(JpegTestFile("scans-luma-chroma.jpg"));
  while (segs.back().marker != 0xDA) segs.pop_back();
  segs.pop_back();
  JpegTestImage lumaOnly = JpegTestDecode(JpegTestJoin(segs));
  ASSERT_TRUE(lumaOnly.ok);
  bool grey = true;
  for (size_t i = 0; i < lumaOnly.rgba.size(); i += 4)
    grey = grey && lumaOnly.rgba[i] == lumaOnly.rgba[i + 1] && lumaOnly.rgba[i] == lumaOnly.rgba[i + 2];
  EXPECT_TRUE(grey);
  EXPECT_NE(lumaOnly.rgba, JpegTestDecode(JpegTestFile("seq-2x2.jpg")).rgba);
}

// Adobe inks are stored inverted: a YCCK file shows the picture of its RGB original, not its negative.
TEST(JpegFile, YcckShowsThePictureNotItsNegative) {
  JpegTestImage rgb = JpegTestDecode(JpegTestFile("seq-1x1.jpg"));
  for (const char* name : {"ycck.jpg", "ycck-2x2.jpg"}) {
    JpegTestImage ycck = JpegTestDecode(JpegTestFile(name));
    ASSERT_TRUE(ycck.ok) << name;
    ASSERT_EQ(ycck.rgba.size(), rgb.rgba.size());
    long long difference = 0;
    for (size_t i = 0; i < rgb.rgba.size(); ++i) difference += std::abs(int(ycck.rgba[i]) - int(rgb.rgba[i]));
    EXPECT_LT(difference / double(rgb.rgba.size()), 8.0) << name;
  }
}

std::vector<JpegTestSegment> Progressive() { return JpegTestSplit(JpegTestFile("prog-1x1.jpg")); }

// Scan header fields sit after the component selectors.
uint8_t* ScanField(JpegTestSegment* sos, int field) { return &sos->payload[1 + 2 * sos->payload[0] + field]; }

std::vector<JpegTestSegment*> Scans(std::vector<JpegTestSegment>* segs) {
  std::vector<JpegTestSegment*> out;
  for (JpegTestSegment& s : *segs)
    if (s.marker == 0xDA) out.push_back(&s);
  return out;
}

TEST(JpegProgressive, RefusedScanHeaders) {
  struct Case {
    const char* what;
    void (*alter)(std::vector<JpegTestSegment>*);
  };
  const Case cases[] = {
      {"two components with Ss 1, Se 5",
       [](std::vector<JpegTestSegment>* s) { *ScanField(Scans(s)[0], 0) = 1, *ScanField(Scans(s)[0], 1) = 5; }},
      {"Al 14", [](std::vector<JpegTestSegment>* s) { *ScanField(Scans(s)[0], 2) = 0x0E; }},
      {"DC refinement naming an undefined DC table",
       [](std::vector<JpegTestSegment>* s) {
         for (JpegTestSegment* scan : Scans(s))
           if (*ScanField(scan, 0) == 0 && (*ScanField(scan, 2) >> 4) != 0) scan->payload[2] = 0x30;
       }},
      {"513 scans",
       [](std::vector<JpegTestSegment>* s) {
         size_t have = Scans(s).size();
         JpegTestSegment empty = *Scans(s)[0];
         empty.scan.clear();
         s->insert(s->end(), 513 - have, empty);
       }},
      {"four components",
       [](std::vector<JpegTestSegment>* s) {
         for (JpegTestSegment& seg : *s)
           if (seg.marker == 0xC2) seg.payload[5] = 4, seg.payload.insert(seg.payload.end(), {4, 0x11, 0});
       }},
  };
  for (const Case& c : cases) {
    std::vector<JpegTestSegment> segs = Progressive();
    c.alter(&segs);
    EXPECT_FALSE(JpegTestDecode(JpegTestJoin(segs)).ok) << c.what;
  }
  std::vector<JpegTestSegment> segs = Progressive();
  size_t have = Scans(&segs).size();
  JpegTestSegment empty = *Scans(&segs)[0];
  empty.scan.clear();
  segs.insert(segs.end(), 512 - have, empty);
  EXPECT_TRUE(JpegTestDecode(JpegTestJoin(segs)).ok) << "512 scans";
}

// Only the first (DC) scan: every 8 x 8 block is flat. An empty scan is skipped and the rest still
// decodes.
TEST(JpegProgressive, PartialScanSets) {
  std::vector<JpegTestSegment> segs = Progressive(), dcOnly;
  bool seen = false;
  for (const JpegTestSegment& s : segs) {
    if (s.marker == 0xDA && seen) continue;
    seen = seen || s.marker == 0xDA;
    dcOnly.push_back(s);
  }
  JpegTestImage img = JpegTestDecode(JpegTestJoin(dcOnly));
  ASSERT_TRUE(img.ok);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      size_t corner = (size_t(y / 8 * 8) * img.width + x / 8 * 8) * 4, at = (size_t(y) * img.width + x) * 4;
      ASSERT_EQ(memcmp(&img.rgba[corner], &img.rgba[at], 4), 0) << x << "," << y;
    }
  Scans(&segs).back()->scan.clear();
  JpegTestImage withoutLast = JpegTestDecode(JpegTestJoin(segs));
  EXPECT_TRUE(withoutLast.ok);
  EXPECT_NE(withoutLast.rgba, JpegTestDecode(JpegTestFile("prog-1x1.jpg")).rgba);
}

// The DC predictor wraps modulo 2^32 instead of overflowing (a file of many large DC differences).
TEST(JpegProgressive, DcPredictorWraps) {
  JpegHuffTable dc;
  const uint8_t counts[16] = {0, 0, 1};  // one 3-bit code, 000, for category 11
  const uint8_t symbols[1] = {11};
  JpegHuffTableBuild(&dc, 0, counts, 16, symbols, 1);
  ASSERT_TRUE(dc.valid);
  ImageBytes bits = {0x1F, 0xFC};  // 000, then 11111111111 (+2047), then padding
  NByteArray bytes = BytesFromData(bits.data(), static_cast<u32>(bits.size()));
  JpegBitReader r;
  JpegBitReaderInit(&r, &bytes);
  JpegBitReaderSetOrder(&r, 0);
  i16 block[64] = {};
  i32 predictor = 0x7FFFFFFF - 1000;
  JpegDecodeDcFirst(&r, &dc, block, 1, &predictor);
  EXPECT_EQ(predictor, static_cast<i32>(0x7FFFFFFFu - 1000 + 2047));
  EXPECT_EQ(block[0], static_cast<i16>(static_cast<u16>(static_cast<u32>(predictor) << 1)));
  JpegBitReaderRelease(&r);
  BytesRelease(&bytes);
}

}  // namespace
