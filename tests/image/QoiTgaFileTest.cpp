// NQoiFile and NTgaFile on small files built in memory.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"
#include "image/NQoiFile.h"
#include "image/NTgaFile.h"

namespace {

ImageBytes QoiFile(uint32_t w, uint32_t h, uint8_t channels, const ImageBytes& ops) {
  ImageBytes f = {'q', 'o', 'i', 'f'};
  PutBe32(&f, w);
  PutBe32(&f, h);
  f.push_back(channels);
  f.push_back(0);
  f.insert(f.end(), ops.begin(), ops.end());
  f.insert(f.end(), {0, 0, 0, 0, 0, 0, 0, 1});
  return f;
}

TEST(QoiFile, RunsDoNotWriteTheIndex) {
  // RUN of 1 (the start pixel 0,0,0,255), then INDEX 53: the hash slot of that pixel is still empty.
  ImageBytes f = QoiFile(2, 1, 4, {0xC0, 53});
  NQoiFile q;
  QoiFileInit(&q);
  ASSERT_TRUE(ImageFileParse(&q.base, f.data(), static_cast<i32>(f.size())));
  EXPECT_EQ(QoiFileGetPixel(&q, 0, 0), 0xFF000000u);
  EXPECT_EQ(QoiFileGetPixel(&q, 1, 0), 0u);
  ImageFileDestroy(&q.base, 0);
}

TEST(QoiFile, ParseFailures) {
  NQoiFile q;
  QoiFileInit(&q);
  ImageBytes noMarker = QoiFile(1, 1, 4, {0xFE, 1, 2, 3});
  noMarker.back() = 2;
  EXPECT_FALSE(q.base.ops->ProbeBytes(&q.base, noMarker.data(), static_cast<i32>(noMarker.size())));
  EXPECT_FALSE(ImageFileParse(&q.base, noMarker.data(), static_cast<i32>(noMarker.size())));
  EXPECT_EQ(q.base.errorCode, 5);
  EXPECT_STREQ(StringData(&q.base.errorText), "QOI decode failed");
  ImageBytes shortFile = {'q', 'o', 'i', 'f', 0, 0};
  EXPECT_FALSE(ImageFileParse(&q.base, shortFile.data(), static_cast<i32>(shortFile.size())));
  EXPECT_STREQ(StringData(&q.base.errorText), "not a QOI (magic mismatch)");
  // More than 62 pixels per byte is refused before any allocation.
  ImageBytes claims = QoiFile(4096, 4096, 4, {0xFD});
  EXPECT_FALSE(ImageFileParse(&q.base, claims.data(), static_cast<i32>(claims.size())));
  // Within 62 pixels per byte but over the picture limit: also refused before allocating.
  ImageBytes huge = QoiFile(32768, 16384, 4, ImageBytes(9000000, 0xFD));
  EXPECT_FALSE(ImageFileParse(&q.base, huge.data(), static_cast<i32>(huge.size())));
  EXPECT_EQ(q.base.loaded, 0);
  ImageFileDestroy(&q.base, 0);
}

TEST(QoiFile, EncoderAndSaveRules) {
  // 255 -> 0 is not a DIFF of +1: written as RGB.
  const uint8_t px[] = {255, 0, 0, 255, 0, 0, 0, 255};
  NByteArray enc = QoiEncode(px, 2, 1, 4, 0);
  ImageBytes e = ToVector(enc);
  BytesRelease(&enc);
  ASSERT_EQ(e.size(), 14u + 4 + 4 + 8);
  EXPECT_EQ(e[14], 0xFE);
  EXPECT_EQ(e[18], 0xFE);
  // A 3-channel file saves as 4 channels with the same colour space and pixels.
  ImageBytes f = QoiFile(1, 1, 3, {0xFE, 9, 8, 7});
  f[13] = 1;
  NQoiFile q;
  QoiFileInit(&q);
  ASSERT_TRUE(ImageFileParse(&q.base, f.data(), static_cast<i32>(f.size())));
  NByteArray saved = ImageFileSerialize(&q.base);
  ImageBytes s = ToVector(saved);
  BytesRelease(&saved);
  ASSERT_GT(s.size(), 14u);
  EXPECT_EQ(s[12], 4);
  EXPECT_EQ(s[13], 1);
  ASSERT_TRUE(ImageFileParse(&q.base, s.data(), static_cast<i32>(s.size())));
  EXPECT_EQ(QoiFileGetPixel(&q, 0, 0), 0xFF090807u);
  ImageFileDestroy(&q.base, 0);
}

ImageBytes TgaFile(uint8_t type, uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor, const ImageBytes& body,
                   uint8_t mapType = 0, uint16_t mapLength = 0, uint8_t mapBits = 0, const ImageBytes& map = {}) {
  ImageBytes f = {0, mapType, type, 0, 0, static_cast<uint8_t>(mapLength), static_cast<uint8_t>(mapLength >> 8), mapBits,
                  0, 0, 0, 0, static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
                  static_cast<uint8_t>(h >> 8), depth, descriptor};
  f.insert(f.end(), map.begin(), map.end());
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// A TGA 2.0 extension area of the standard 495 bytes holding only its size and the attribute type,
// and the footer that points at it.
void AppendTgaExtension(ImageBytes* f, uint8_t attributeType) {
  const size_t at = f->size();
  f->resize(at + 495);
  (*f)[at] = 495 & 0xFF;
  (*f)[at + 1] = 495 >> 8;
  (*f)[at + 494] = attributeType;
  for (int k = 0; k < 4; ++k) f->push_back(static_cast<uint8_t>(at >> (8 * k)));
  f->insert(f->end(), 4, 0);
  const char signature[] = "TRUEVISION-XFILE.";
  f->insert(f->end(), signature, signature + sizeof signature);
}

ImageBytes DecodeTga(const ImageBytes& f) {
  NTgaFile t;
  TgaFileInit(&t);
  ImageBytes out;
  if (ImageFileParse(&t.base, f.data(), static_cast<i32>(f.size()))) {
    NByteArray a = TgaFileDecodeToRgba(&t);
    out = ToVector(a);
    BytesRelease(&a);
  }
  ImageFileDestroy(&t.base, 0);
  return out;
}

TEST(TgaFile, RowOrderRleAndPixelForms) {
  ImageBytes rows = {1, 2, 3, 4, 5, 6};  // two 24-bit pixels, one per row
  EXPECT_EQ(DecodeTga(TgaFile(2, 1, 2, 24, 0, rows)), (ImageBytes{6, 5, 4, 255, 3, 2, 1, 255}));
  EXPECT_EQ(DecodeTga(TgaFile(2, 1, 2, 24, 0x20, rows)), (ImageBytes{3, 2, 1, 255, 6, 5, 4, 255}));
  // A run past the last pixel stops there; a stream that ends early leaves zeros.
  EXPECT_EQ(DecodeTga(TgaFile(10, 2, 1, 24, 0x20, {0x85, 1, 2, 3})), (ImageBytes{3, 2, 1, 255, 3, 2, 1, 255}));
  EXPECT_EQ(DecodeTga(TgaFile(10, 2, 1, 32, 0x20, {0x00, 1, 2, 3, 4})), (ImageBytes{3, 2, 1, 4, 0, 0, 0, 0}));
  EXPECT_EQ(DecodeTga(TgaFile(10, 2, 1, 24, 0x20, {0x00, 1, 2, 3})), (ImageBytes{3, 2, 1, 255, 0, 0, 0, 255}));
  // 16-bit 0x7FFF is white and the top bit never makes it transparent.
  EXPECT_EQ(DecodeTga(TgaFile(2, 1, 1, 16, 0, {0xFF, 0x7F})), (ImageBytes{255, 255, 255, 255}));
}

TEST(TgaFile, ColourMapGreyAlphaAndOrigin) {
  // Four 5-5-5 map entries: red with the top bit set, green without, blue with, (10, 20, 30) without.
  const ImageBytes map = {0x00, 0xFC, 0xE0, 0x03, 0x1F, 0x80, 0x9E, 0x2A};
  const ImageBytes indices = {0, 1, 2, 3};
  // Colours widened as for 16-bit true colour (ImageMagick's reader rounds down, one lower). A 16-bit
  // map's top bit is alpha only when the header declares an attribute bit and an extension area, if
  // present, calls it alpha (type 3 or 4); a 15-bit map has none.
  const ImageBytes opaque = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 82, 165, 247, 255};
  const ImageBytes keyed = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 255, 82, 165, 247, 0};
  struct AlphaCase {
    uint8_t descriptor, mapBits;
    int attributeType;  // -1: no extension area
    const ImageBytes& want;
  } alphaCases[] = {{0x20, 16, -1, opaque}, {0x21, 16, -1, keyed}, {0x21, 16, 3, keyed}, {0x21, 16, 4, keyed},
                    {0x21, 16, 0, opaque},  {0x21, 16, 2, opaque}, {0x20, 16, 3, opaque}, {0x21, 15, -1, opaque}};
  for (const AlphaCase& c : alphaCases) {
    ImageBytes f = TgaFile(1, 2, 2, 8, c.descriptor, indices, 1, 4, c.mapBits, map);
    if (c.attributeType >= 0) AppendTgaExtension(&f, static_cast<uint8_t>(c.attributeType));
    EXPECT_EQ(DecodeTga(f), c.want) << int(c.descriptor) << " " << int(c.mapBits) << " " << c.attributeType;
  }
  // An index outside the map stays opaque black.
  EXPECT_EQ(DecodeTga(TgaFile(1, 1, 1, 8, 0, {7}, 1, 4, 16, map)), (ImageBytes{0, 0, 0, 255}));
  // Grey plus alpha, and the right-to-left origin, as gdk-pixbuf's reader draws them.
  EXPECT_EQ(DecodeTga(TgaFile(3, 2, 2, 16, 0x28, {10, 255, 20, 128, 30, 0, 40, 64})),
            (ImageBytes{10, 10, 10, 255, 20, 20, 20, 128, 30, 30, 30, 0, 40, 40, 40, 64}));
  EXPECT_EQ(DecodeTga(TgaFile(11, 2, 1, 16, 0x20, {0x81, 90, 7})), (ImageBytes{90, 90, 90, 7, 90, 90, 90, 7}));
  const ImageBytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  EXPECT_EQ(DecodeTga(TgaFile(2, 3, 2, 24, 0x30, rows)),
            (ImageBytes{9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255, 18, 17, 16, 255, 15, 14, 13, 255, 12, 11, 10, 255}));
  EXPECT_EQ(DecodeTga(TgaFile(2, 3, 2, 24, 0x10, rows)),
            (ImageBytes{18, 17, 16, 255, 15, 14, 13, 255, 12, 11, 10, 255, 9, 8, 7, 255, 6, 5, 4, 255, 3, 2, 1, 255}));
}

TEST(TgaFile, HeaderChecksAndDispatchByExtension) {
  for (uint8_t type : {8, 12}) {
    ImageBytes f = TgaFile(type, 1, 1, 24, 0, {1, 2, 3});
    NTgaFile t;
    TgaFileInit(&t);
    EXPECT_FALSE(t.base.ops->ProbeBytes(&t.base, f.data(), static_cast<i32>(f.size())));
    EXPECT_FALSE(ImageFileParse(&t.base, f.data(), static_cast<i32>(f.size())));
    EXPECT_EQ(t.base.errorCode, 5);
    ImageFileDestroy(&t.base, 0);
  }
  ImageBytes f = TgaFile(2, 1, 1, 24, 0, {1, 2, 3});
  struct Case {
    const char* ext;
    bool ok;
  };
  for (Case c : {Case{".TGA", true}, Case{"tga", false}, Case{"", false}}) {
    NString ext = StringFromCStr(c.ext);
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    EXPECT_EQ(DecodeImageToRgba(f.data(), static_cast<i32>(f.size()), &ext, &w, &h, &out), c.ok) << c.ext;
    BytesRelease(&out);
    StringRelease(&ext);
  }
}

}  // namespace
