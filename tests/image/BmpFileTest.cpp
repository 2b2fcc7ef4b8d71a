// NBmpFile on small bitmaps built in memory.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NBmpFile.h"

namespace {

void PutLe(ImageBytes* v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct BmpSpec {
  uint32_t headerSize = 40;
  int32_t width = 2;
  int32_t height = 2;
  uint16_t bpp = 24;
  uint32_t compression = 0;
  uint32_t imageSize = 0;
  uint32_t colorsUsed = 0;
  std::vector<uint32_t> masks;  // written after the 40-byte fields (inside a longer header, or trailing)
  ImageBytes palette;
  ImageBytes pixels;
};

ImageBytes MakeBmp(const BmpSpec& s) {
  ImageBytes info;
  PutLe(&info, s.headerSize, 4);
  PutLe(&info, static_cast<uint32_t>(s.width), 4);
  PutLe(&info, static_cast<uint32_t>(s.height), 4);
  PutLe(&info, 1, 2);
  PutLe(&info, s.bpp, 2);
  PutLe(&info, s.compression, 4);
  PutLe(&info, s.imageSize, 4);
  PutLe(&info, 2835, 4);
  PutLe(&info, 2835, 4);
  PutLe(&info, s.colorsUsed, 4);
  PutLe(&info, 0, 4);
  for (uint32_t m : s.masks) PutLe(&info, m, 4);
  while (info.size() < s.headerSize) info.push_back(0);
  uint32_t offset = static_cast<uint32_t>(14 + info.size() + s.palette.size());
  ImageBytes f = {'B', 'M'};
  PutLe(&f, static_cast<uint32_t>(offset + s.pixels.size()), 4);
  PutLe(&f, 0, 4);
  PutLe(&f, offset, 4);
  f.insert(f.end(), info.begin(), info.end());
  f.insert(f.end(), s.palette.begin(), s.palette.end());
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  return f;
}

struct BmpObject {
  NBmpFile bmp;
  bool parsed;
  explicit BmpObject(const ImageBytes& f) {
    BmpFileInit(&bmp);
    parsed = ImageFileParse(&bmp.base, f.data(), static_cast<i32>(f.size()));
  }
  ~BmpObject() { ImageFileDestroy(&bmp.base, 0); }
  ImageBytes Rgba() {
    NByteArray a = BmpFileToRgba(&bmp);
    ImageBytes v = ToVector(a);
    BytesRelease(&a);
    return v;
  }
  std::string text() { return StringData(&bmp.base.errorText); }
};

TEST(BmpFile, BottomUpAndTopDownGiveTheSamePicture) {
  // Rows of 2 pixels (6 bytes) padded to 8; stored bottom row first.
  BmpSpec s;
  s.pixels = {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0};
  BmpObject up(MakeBmp(s));
  s.height = -2;
  s.pixels = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0};
  BmpObject down(MakeBmp(s));
  ASSERT_TRUE(up.parsed && down.parsed);
  ImageBytes want = {7, 8, 9, 255, 10, 11, 12, 255, 1, 2, 3, 255, 4, 5, 6, 255};
  EXPECT_EQ(up.Rgba(), want);
  EXPECT_EQ(down.Rgba(), want);
}

TEST(BmpFile, PaletteSizesAndMissingPixels) {
  BmpSpec one;
  one.bpp = 1;
  one.width = 2;
  one.height = 1;
  one.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  one.pixels = {0x40, 0, 0, 0};
  BmpObject a(MakeBmp(one));
  ASSERT_TRUE(a.parsed) << a.text();
  EXPECT_EQ(BytesSize(&a.bmp.palette), 8u);
  EXPECT_EQ(a.Rgba(), (ImageBytes{0, 0, 0, 255, 255, 255, 255, 255}));

  BmpSpec four;
  four.bpp = 4;
  four.width = 3;
  four.height = 2;
  four.colorsUsed = 3;
  four.palette = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0};
  four.pixels = {0x05, 0x20, 0, 0};  // first row only: indices 0, 5, 2; the second row is missing
  BmpObject b(MakeBmp(four));
  ASSERT_TRUE(b.parsed) << b.text();
  EXPECT_EQ(BytesSize(&b.bmp.palette), 12u);
  ImageBytes rgba = b.Rgba();
  ASSERT_EQ(rgba.size(), 24u);
  // Bottom-up: the stored row is the picture's last row; the missing row is transparent black.
  EXPECT_EQ(ImageBytes(rgba.begin(), rgba.begin() + 12), ImageBytes(12, 0));
  EXPECT_EQ(ImageBytes(rgba.begin() + 12, rgba.end()), (ImageBytes{3, 2, 1, 255, 0, 0, 0, 0, 9, 8, 7, 255}));
}

TEST(BmpFile, SixteenAndThirtyTwoBitPixels) {
  BmpSpec s16;
  s16.bpp = 16;
  s16.width = 1;
  s16.height = 1;
  s16.pixels = {0xFF, 0x7F, 0, 0};
  BmpObject a(MakeBmp(s16));
  EXPECT_EQ(a.Rgba(), (ImageBytes{255, 255, 255, 255}));

  // 40-byte header with trailing masks: no alpha mask, alpha 255.
  BmpSpec trailing;
  trailing.bpp = 32;
  trailing.width = 1;
  trailing.height = 1;
  trailing.compression = 3;
  trailing.masks = {0x00FF0000, 0x0000FF00, 0x000000FF};
  trailing.pixels = {0x30, 0x20, 0x10, 0x40};
  BmpObject b(MakeBmp(trailing));
  ASSERT_TRUE(b.parsed) << b.text();
  EXPECT_EQ(b.Rgba(), (ImageBytes{0x10, 0x20, 0x30, 255}));

  // Version-4 header with an alpha mask: alpha kept, and Serialize writes the 122-byte header area.
  BmpSpec v4 = trailing;
  v4.headerSize = 108;
  v4.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  BmpObject c(MakeBmp(v4));
  ASSERT_TRUE(c.parsed) << c.text();
  EXPECT_EQ(c.Rgba(), (ImageBytes{0x10, 0x20, 0x30, 0x40}));
  NByteArray out = ImageFileSerialize(&c.bmp.base);
  ImageBytes saved = ToVector(out);
  BytesRelease(&out);
  ASSERT_EQ(saved.size(), 126u);
  EXPECT_EQ(saved[10], 122);
  EXPECT_EQ(ImageBytes(saved.begin() + 122, saved.end()), v4.pixels);
  BmpObject again(saved);
  ASSERT_TRUE(again.parsed);
  EXPECT_EQ(again.Rgba(), (ImageBytes{0x10, 0x20, 0x30, 0x40}));
}

TEST(BmpFile, HeaderChecks) {
  BmpSpec rle;
  rle.bpp = 8;
  rle.compression = 1;
  rle.imageSize = 4;
  rle.palette = ImageBytes(1024, 0);
  rle.pixels = {0, 1, 0, 0};
  BmpObject r(MakeBmp(rle));
  EXPECT_TRUE(r.parsed) << r.text();
  EXPECT_EQ(BytesSize(&r.bmp.pixels), 4u);
  EXPECT_TRUE(r.Rgba().empty());

  BmpSpec tall = rle;  // RLE: the pixel size is the image size field, not rows x stride
  tall.height = -(1 << 30);
  EXPECT_TRUE(BmpObject(MakeBmp(tall)).parsed);
  tall.height = -(1 << 30) - 1;
  BmpObject t(MakeBmp(tall));
  EXPECT_FALSE(t.parsed);
  EXPECT_EQ(t.bmp.base.errorCode, 6);
  EXPECT_EQ(t.text(), "height invalid (0 / INT_MIN / > 2^30)");

  BmpSpec badBpp;
  badBpp.bpp = 2;
  badBpp.pixels = {0, 0, 0, 0};
  EXPECT_EQ(BmpObject(MakeBmp(badBpp)).text(), "bpp must be 1/4/8/16/24/32");
}

TEST(BmpFile, TruncatedHugeBitmapIsRefusedBeforeAllocating) {
  // 55 bytes claiming 16384 x 32767 16-bit pixels: it parses (a truncated image is accepted) but the
  // conversion refuses it by the pixel limit instead of allocating 2 GiB first.
  BmpSpec s;
  s.width = 16384;
  s.height = 32767;
  s.bpp = 16;
  s.pixels = {1};
  ImageBytes f = MakeBmp(s);
  ASSERT_EQ(f.size(), 55u);
  BmpObject b(f);
  EXPECT_TRUE(b.parsed) << b.text();
  EXPECT_TRUE(b.Rgba().empty());
}

}  // namespace
