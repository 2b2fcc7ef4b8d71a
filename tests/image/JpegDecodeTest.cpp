// The JPEG branch of the decode dispatcher (size, progressive flag) and the JPEG colour hook: an ICC
// profile carried in APP2 segments, whole or split and stored out of order, else the EXIF colour space.
#include <gtest/gtest.h>

#include "image/JpegTestUtil.h"
#include "image/NColorProfile.h"
#include "image/NImageDecode.h"
#include "image/TiffTestFile.h"

namespace {

// Sends JPEG bytes through DecodeImageBytes and compares the resulting pixels with a direct
// JpegTestDecode. For the colour cases a test file is split, given extra APP1 or APP2 segments and
// joined again, so its coded picture stays the same and a pixel difference can only come from the
// colour step. Expected colours are made by running the conversion functions on the plain decode,
// which tests the choice of colour source and the joining of profile parts, not the conversion
// arithmetic.
struct Result {
  bool ok;
  i32 width, height;
  u8 progressive;
  ImageBytes rgba;
};

// Copies the output into the Result before releasing it; both releases run whether or not decoding
// succeeded.
Result Decode(const ImageBytes& in) {
  Result r{};
  NByteArray out = BytesEmpty();
  NString ext = StringFromCStr(".png");  // the leading bytes decide
  r.ok = DecodeImageBytes(in.data(), static_cast<i32>(in.size()), &ext, &r.width, &r.height, &out, &r.progressive);
  r.rgba = ToVector(out);
  BytesRelease(&out);
  StringRelease(&ext);
  return r;
}

TEST(JpegDecode, DispatcherReportsSizeAndFrameType) {
  struct Case {
    const char* name;
    u8 progressive;
  };
  for (const Case& c : {Case{"seq-2x1.jpg", 0}, Case{"prog-2x1.jpg", 1}, Case{"seq-odd-2x2.jpg", 0}}) {
    ImageBytes file = JpegTestFile(c.name);
    Result r = Decode(file);
    ASSERT_TRUE(r.ok) << c.name;
    JpegTestImage direct = JpegTestDecode(file);
    EXPECT_EQ(r.width, direct.width);
    EXPECT_EQ(r.height, direct.height);
    EXPECT_EQ(r.progressive, c.progressive) << c.name;
    EXPECT_EQ(r.rgba, direct.rgba) << c.name;  // no colour information: pixels as decoded
  }
  // An arithmetic-coded frame parses but does not convert, and the dispatcher has to pass that
  // failure on.
  EXPECT_FALSE(Decode(JpegTestFile("arithmetic.jpg")).ok);
}

// Takes the half-open range [from, to) of the profile. Fourteen bytes precede it: the
// zero-terminated name, the sequence number counted from 1, and the number of parts.
JpegTestSegment IccSegment(const ImageBytes& icc, size_t from, size_t to, u8 sequence, u8 count) {
  JpegTestSegment s{0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, sequence, count}, {}};
  s.payload.insert(s.payload.end(), icc.begin() + from, icc.begin() + to);
  return s;
}

ImageBytes WithSegments(const char* name, const std::vector<JpegTestSegment>& extra) {
  std::vector<JpegTestSegment> segs = JpegTestSplit(JpegTestFile(name));
  // The file's own first segment stays in front; the extras follow in the order given.
  segs.insert(segs.begin() + 1, extra.begin(), extra.end());
  return JpegTestJoin(segs);
}

// An APP1 Exif block whose Exif directory holds ColorSpace = colourSpace.
JpegTestSegment ExifSegment(uint32_t colourSpace) {
  TiffTestFile f;
  uint32_t ifd0 = f.Ifd({{271, 2, {'X', 0}}, {34665, 4, {0}}});
  f.First(ifd0);
  uint32_t exif = f.Ifd({{40961, 3, {colourSpace}}});
  // The Exif directory's offset is known only once it is appended, so the zero in the second entry
  // is patched here: 2 bytes of entry count, 12 for the first entry, 8 for tag, type and count.
  // With ifd0 at 8 that is byte 30.
  f.Set32(ifd0 + 2 + 12 + 8, exif);
  JpegTestSegment s{0xE1, {'E', 'x', 'i', 'f', 0, 0}, {}};
  s.payload.insert(s.payload.end(), f.bytes.begin(), f.bytes.end());
  return s;
}

TEST(JpegDecode, IccProfileFromApp2Segments) {
  ImageBytes icc = ReadCorpusFile(CorpusPath("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_GT(icc.size(), 300u);
  JpegTestImage plain = JpegTestDecode(JpegTestFile("seq-1x1.jpg"));
  ImageBytes converted = plain.rgba;
  ASSERT_TRUE(ApplyIccProfile(icc.data(), static_cast<i32>(icc.size()), converted.data(), plain.width * plain.height));
  // The last part takes the rounding remainder: 301 bytes would split into 100, 100 and 101.
  size_t a = icc.size() / 3, b = 2 * icc.size() / 3;
  JpegTestSegment p1 = IccSegment(icc, 0, a, 1, 3), p2 = IccSegment(icc, a, b, 2, 3), p3 = IccSegment(icc, b, icc.size(), 3, 3);
  struct Case {
    const char* what;
    std::vector<JpegTestSegment> segments;
    const ImageBytes* want;
  };
  ImageBytes adobe = plain.rgba;
  // White point, red, green and blue chromaticities of Adobe RGB, then its gamma, 563/256.
  ASSERT_TRUE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.21f, 0.71f, 0.15f, 0.06f, 2.19921875f, adobe.data(),
                                     plain.width * plain.height));
  // A complete profile wins even when the EXIF segment stands first in the file. An incomplete or
  // misnumbered one counts as absent, leaving EXIF or the plain pixels.
  const Case cases[] = {
      {"whole", {IccSegment(icc, 0, icc.size(), 1, 1)}, &converted},
      {"EXIF Adobe RGB", {ExifSegment(2)}, &adobe},
      {"EXIF sRGB", {ExifSegment(1)}, &plain.rgba},
      {"ICC before EXIF", {ExifSegment(2), IccSegment(icc, 0, icc.size(), 1, 1)}, &converted},
      {"part 2 missing, EXIF Adobe RGB", {p3, p1, ExifSegment(2)}, &adobe},
      {"split, out of order", {p3, p1, p2}, &converted},
      {"part 2 missing", {p3, p1}, &plain.rgba},
      {"sequence above count", {IccSegment(icc, 0, icc.size(), 2, 1)}, &plain.rgba},
  };
  for (const Case& c : cases) {
    Result r = Decode(WithSegments("seq-1x1.jpg", c.segments));
    ASSERT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.rgba, *c.want) << c.what;
  }
}

// Ink files are turned into RGB by the decoder: an RGB profile or EXIF colour space they carry describes
// other pixels and is left alone.
TEST(JpegDecode, InkFilesIgnoreRgbColourInformation) {
  ImageBytes icc = ReadCorpusFile(CorpusPath("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_GT(icc.size(), 300u);
  JpegTestImage plain = JpegTestDecode(JpegTestFile("ycck.jpg"));
  for (const JpegTestSegment& s : {IccSegment(icc, 0, icc.size(), 1, 1), ExifSegment(2)}) {
    Result r = Decode(WithSegments("ycck.jpg", {s}));
    ASSERT_TRUE(r.ok);
    // The marker tells which segment failed: 226 for ICC, 225 for EXIF.
    EXPECT_EQ(r.rgba, plain.rgba) << int(s.marker);
  }
}

}  // namespace
