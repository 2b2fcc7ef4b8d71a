// The EXIF reader (colour space from a JPEG's APP1 block or a bare TIFF block) and the search for the
// largest JPEG preview inside a TIFF-based raw file, on small files built here.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NExifPreview.h"
#include "image/NExifReader.h"
#include "image/TiffTestFile.h"

namespace {

// A TIFF block whose Exif directory holds ColorSpace = colourSpace.
std::vector<uint8_t> ExifBlock(uint32_t colourSpace) {
  TiffTestFile f;
  size_t exifAtField = 0;
  uint32_t ifd0 = f.Ifd({{271, 2, {'X', 0}}, {34665, 4, {0}}});
  f.First(ifd0);
  exifAtField = ifd0 + 2 + 12 + 8;  // value field of the second entry
  uint32_t exif = f.Ifd({{36864, 7, {'0', '2', '3', '0'}}, {40961, 3, {colourSpace}}});
  f.Set32(exifAtField, exif);
  return f.bytes;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> s = {0xFF, marker, uint8_t((payload.size() + 2) >> 8), uint8_t(payload.size() + 2)};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

std::vector<uint8_t> App1(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> p = {'E', 'x', 'i', 'f', 0, 0};
  p.insert(p.end(), tiff.begin(), tiff.end());
  return Segment(0xE1, p);
}

u32 JpegColourSpace(const std::vector<std::vector<uint8_t>>& parts, bool* found) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8};
  for (const auto& p : parts) jpeg.insert(jpeg.end(), p.begin(), p.end());
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  NExifReader r;
  ExifReaderInit(&r);
  *found = ExifReaderReadJpeg(&r, jpeg.data(), i32(jpeg.size()));
  u32 cs = ExifReaderColorSpace(&r);
  ExifReaderDestroy(&r);
  return cs;
}

TEST(ExifReader, ColourSpaceFromJpegSegments) {
  std::vector<uint8_t> damaged = ExifBlock(1);
  damaged[4] = 0xF0;  // IFD0 offset past the block
  std::vector<uint8_t> sos = Segment(0xDA, {1, 1, 0, 0x3F, 0});
  bool found = false;
  EXPECT_EQ(JpegColourSpace({Segment(0xE0, {'J', 'F', 'I', 'F', 0}), App1(ExifBlock(2))}, &found), 2u);
  EXPECT_TRUE(found);
  // The first Exif block is damaged; the second is read.
  EXPECT_EQ(JpegColourSpace({App1(damaged), App1(ExifBlock(2))}, &found), 2u);
  EXPECT_TRUE(found);
  // After the start of scan nothing is looked at.
  EXPECT_EQ(JpegColourSpace({sos, App1(ExifBlock(2))}, &found), 0u);
  EXPECT_FALSE(found);
  // A segment whose length runs past the data ends the walk.
  EXPECT_EQ(JpegColourSpace({{0xFF, 0xE2, 0x40, 0x00}}, &found), 0u);
  EXPECT_FALSE(found);

  // A bare block, and one without the tag.
  NExifReader r;
  ExifReaderInit(&r);
  std::vector<uint8_t> block = ExifBlock(65535);
  ASSERT_TRUE(ExifReaderReadTiff(&r, block.data(), i32(block.size())));
  EXPECT_EQ(ExifReaderColorSpace(&r), 65535u);
  EXPECT_EQ(r.exifCount, 2);
  TiffTestFile plain;
  plain.First(plain.Ifd({{271, 2, {'X', 0}}}));
  ASSERT_TRUE(ExifReaderReadTiff(&r, plain.bytes.data(), i32(plain.bytes.size())));
  EXPECT_EQ(ExifReaderColorSpace(&r), 0u);
  EXPECT_FALSE(ExifReaderReadTiff(&r, block.data(), 7));
  EXPECT_FALSE(r.loaded);
  ExifReaderDestroy(&r);
}

std::vector<uint8_t> FakeJpeg(size_t n, uint8_t fill) {
  std::vector<uint8_t> j(n, fill);
  j[0] = 0xFF, j[1] = 0xD8, j[n - 2] = 0xFF, j[n - 1] = 0xD9;
  return j;
}

std::vector<uint8_t> Preview(const std::vector<uint8_t>& file, bool* found) {
  NByteArray out;
  BytesInit(&out);
  *found = ExtractEmbeddedJpeg(file.data(), i32(file.size()), &out);
  std::vector<uint8_t> v = ToVector(out);
  BytesRelease(&out);
  return v;
}

TEST(EmbeddedJpeg, LargestPreviewAcrossDirectories) {
  std::vector<uint8_t> thumb = FakeJpeg(40, 1), full = FakeJpeg(90, 2), other = FakeJpeg(90, 3);
  std::vector<uint8_t> notJpeg(200, 0x55);
  TiffTestFile f;
  uint32_t t = f.Blob(thumb), p = f.Blob(full), o = f.Blob(other), bad = f.Blob(notJpeg);
  // SubIFD 1: old-style JPEG in one strip (the large preview); SubIFD 2: the same length, found later.
  uint32_t sub1 = f.Ifd({{259, 3, {6}}, {273, 4, {p}}, {279, 4, {90}}});
  uint32_t sub2 = f.Ifd({{259, 3, {7}}, {273, 4, {o}}, {279, 4, {90}}});
  size_t next0 = 0;
  // IFD0: the thumbnail, two sub-directories, and a "preview" that is not a JPEG.
  uint32_t ifd0 = f.Ifd({{256, 4, {8}}, {330, 4, {sub1, sub2}}, {513, 4, {t}}, {514, 4, {40}}}, &next0);
  uint32_t ifd1 = f.Ifd({{513, 4, {bad}}, {514, 4, {200}}});
  f.First(ifd0);
  f.Set32(next0, ifd1);
  bool found = false;
  EXPECT_EQ(Preview(f.bytes, &found), full);
  EXPECT_TRUE(found);

  // A directory chain that points back to itself is read once.
  TiffTestFile loop;
  uint32_t at = loop.Blob(thumb);
  size_t next = 0;
  uint32_t self = loop.Ifd({{513, 4, {at}}, {514, 4, {40}}}, &next);
  loop.First(self);
  loop.Set32(next, self);
  EXPECT_EQ(Preview(loop.bytes, &found), thumb);

  // No TIFF signature, or no JPEG anywhere: nothing.
  std::vector<uint8_t> notTiff = f.bytes;
  notTiff[0] = 'X';
  Preview(notTiff, &found);
  EXPECT_FALSE(found);
  TiffTestFile none;
  uint32_t b2 = none.Blob(notJpeg);
  none.First(none.Ifd({{513, 4, {b2}}, {514, 4, {200}}}));
  Preview(none.bytes, &found);
  EXPECT_FALSE(found);
}

}  // namespace
