// NIcoFile on icons built in memory: directory checks, entry choice, DIB transparency, and the size the
// decoded entry reports.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NIcoFile.h"
#include "image/NImageDecode.h"

namespace {

void PutLe(ImageBytes* v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A DIB of w x h pixels (bottom-up) with the given colour rows and AND mask rows.
ImageBytes MakeDib(int32_t w, int32_t h, uint16_t bits, uint32_t colorsUsed, const ImageBytes& palette,
                   const ImageBytes& rows, const ImageBytes& mask) {
  ImageBytes d;
  PutLe(&d, 40, 4);
  PutLe(&d, static_cast<uint32_t>(w), 4);
  PutLe(&d, static_cast<uint32_t>(h * 2), 4);
  PutLe(&d, 1, 2);
  PutLe(&d, bits, 2);
  for (int i = 0; i < 4; ++i) PutLe(&d, 0, 4);
  PutLe(&d, colorsUsed, 4);
  PutLe(&d, 0, 4);
  d.insert(d.end(), palette.begin(), palette.end());
  d.insert(d.end(), rows.begin(), rows.end());
  d.insert(d.end(), mask.begin(), mask.end());
  return d;
}

struct IconImage {
  uint8_t w, h;  // directory values (0 means 256)
  uint16_t bits;
  ImageBytes bytes;
};

ImageBytes MakeIcon(const std::vector<IconImage>& images, uint16_t type = 1) {
  ImageBytes f;
  PutLe(&f, 0, 2);
  PutLe(&f, type, 2);
  PutLe(&f, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
  for (const IconImage& im : images) {
    f.insert(f.end(), {im.w, im.h, 0, 0});
    PutLe(&f, 1, 2);
    PutLe(&f, im.bits, 2);
    PutLe(&f, static_cast<uint32_t>(im.bytes.size()), 4);
    PutLe(&f, im.bytes.empty() ? 0 : offset, 4);
    offset += static_cast<uint32_t>(im.bytes.size());
  }
  for (const IconImage& im : images) f.insert(f.end(), im.bytes.begin(), im.bytes.end());
  return f;
}

struct Best {
  bool ok;
  i32 w = 0, h = 0;
  ImageBytes rgba;
};

Best DecodeBest(const ImageBytes& file) {
  Best b;
  NString ext = StringFromCStr(".ico");
  NByteArray out;
  BytesInit(&out);
  b.ok = DecodeImageToRgba(file.data(), static_cast<i32>(file.size()), &ext, &b.w, &b.h, &out);
  b.rgba = ToVector(out);
  BytesRelease(&out);
  StringRelease(&ext);
  return b;
}

// A 32-bit w x w DIB of one colour with the given fourth byte, and an AND mask with its first bit set.
ImageBytes SolidDib32(int32_t w, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  ImageBytes rows;
  for (int i = 0; i < w * w; ++i) rows.insert(rows.end(), {b, g, r, a});
  ImageBytes mask(size_t((w + 31) / 32 * 4) * w, 0);
  mask[0] = 0x80;  // stored first row = bottom row of the picture, first pixel
  return MakeDib(w, w, 32, 0, {}, rows, mask);
}

TEST(IcoFile, ThePngOf256PixelsBeatsASmallDib) {
  ImageBytes grey(256 * 257, 0);
  for (int y = 0; y < 256; ++y) grey[y * 257 + 1] = 200;
  ImageBytes png = MakePng(256, 256, 8, 0, grey);
  ImageBytes dib = MakeDib(16, 16, 8, 0, ImageBytes(1024, 0), ImageBytes(256, 0), ImageBytes(64, 0));
  Best b = DecodeBest(MakeIcon({{16, 16, 8, dib}, {0, 0, 32, png}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 256);
  EXPECT_EQ(b.h, 256);
  EXPECT_EQ(b.rgba[0], 200);
}

TEST(IcoFile, DeeperEntryWinsAndTiesKeepTheFirst) {
  ImageBytes palette = {0, 0, 255, 0};
  palette.resize(1024, 0);
  ImageBytes dib8 = MakeDib(32, 32, 8, 0, palette, ImageBytes(32 * 32, 0), ImageBytes(128, 0));
  Best b = DecodeBest(MakeIcon({{32, 32, 8, dib8}, {32, 32, 32, SolidDib32(32, 0, 255, 0, 255)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[1], 255);  // green: the 32-bit entry
  b = DecodeBest(MakeIcon({{32, 32, 32, SolidDib32(32, 255, 0, 0, 255)}, {32, 32, 32, SolidDib32(32, 0, 255, 0, 255)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba[2], 255);  // blue: the first entry
}

TEST(IcoFile, TransparencyFromAlphaBytesOrTheMask) {
  // All fourth bytes 0: the mask decides (its first bit is the bottom-left pixel).
  Best b = DecodeBest(MakeIcon({{2, 2, 32, SolidDib32(2, 1, 2, 3, 0)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba, (ImageBytes{3, 2, 1, 255, 3, 2, 1, 255, 3, 2, 1, 0, 3, 2, 1, 255}));
  // Any non-zero fourth byte: alpha from the bytes, the mask ignored.
  b = DecodeBest(MakeIcon({{2, 2, 32, SolidDib32(2, 1, 2, 3, 9)}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.rgba, (ImageBytes{3, 2, 1, 9, 3, 2, 1, 9, 3, 2, 1, 9, 3, 2, 1, 9}));
  // 4 bits with colours used 0: a 16-entry palette, and the pixels start after it.
  ImageBytes palette(64, 0);
  palette[15 * 4 + 2] = 255;  // entry 15 red
  ImageBytes rows = {0xF0, 0, 0, 0, 0xF0, 0, 0, 0};
  b = DecodeBest(MakeIcon({{2, 2, 4, MakeDib(2, 2, 4, 0, palette, rows, ImageBytes(8, 0))}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(ImageBytes(b.rgba.begin(), b.rgba.begin() + 8), (ImageBytes{255, 0, 0, 255, 0, 0, 0, 255}));
}

TEST(IcoFile, DirectoryChecksAndNames) {
  ImageBytes dib = SolidDib32(2, 1, 2, 3, 255);
  ImageBytes cur = MakeIcon({{2, 2, 32, dib}, {2, 2, 32, {}}}, 2);
  NIcoFile ico;
  IcoFileInit(&ico);
  ASSERT_TRUE(ImageFileParse(&ico.base, cur.data(), static_cast<i32>(cur.size())));
  EXPECT_STREQ(ImageFileFormatName(&ico.base), "CUR");
  EXPECT_STREQ(ImageFileMimeType(&ico.base), "image/x-win-bitmap");
  NByteArray empty = DecodeIcoEntry(&ico, 1, nullptr, nullptr);  // size 0
  EXPECT_EQ(BytesSize(&empty), 0u);
  NIcoEntry e;
  ASSERT_TRUE(IcoFileGetEntry(&ico, 0, &e));
  EXPECT_EQ(e.kind, 1);
  std::vector<IconImage> many(257, IconImage{1, 1, 32, {}});
  ImageBytes tooMany = MakeIcon(many);
  EXPECT_FALSE(ImageFileParse(&ico.base, tooMany.data(), static_cast<i32>(tooMany.size())));
  EXPECT_EQ(ico.base.errorCode, 5);
  EXPECT_STREQ(StringData(&ico.base.errorText), "ICO image count exceeds limit (256)");
  ImageBytes outside = MakeIcon({{2, 2, 32, dib}});
  outside.resize(outside.size() - 1);
  EXPECT_FALSE(ImageFileParse(&ico.base, outside.data(), static_cast<i32>(outside.size())));
  EXPECT_STREQ(StringData(&ico.base.errorText), "ICO entry image data out of range");
  ImageFileDestroy(&ico.base, 0);
}

TEST(IcoFile, DecodedSizeComesFromTheImageNotTheDirectory) {
  // The directory says 16 x 16 while the embedded PNG is 3 x 2: the result is the PNG's own size with
  // exactly that many pixels, not a 16 x 16 reading of a smaller buffer.
  ImageBytes png = MakePng(3, 2, 8, 0, {0, 1, 2, 3, 0, 4, 5, 6});
  Best b = DecodeBest(MakeIcon({{16, 16, 32, png}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
  EXPECT_EQ(b.rgba.size(), 24u);
  // The same for a fallback entry: the best entry fails, the next one reports its own size.
  ImageBytes broken = MakePng(300, 300, 8, 0, {0});
  b = DecodeBest(MakeIcon({{0, 0, 32, broken}, {16, 16, 32, png}}));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.w, 3);
  EXPECT_EQ(b.h, 2);
}

TEST(IcoFile, HugeDibIsRefusedBeforeAllocating) {
  // A 16384 x 16384 DIB in a few hundred bytes: over the entry limit, refused before the bitmap's
  // pixels are allocated.
  ImageBytes dib = MakeDib(16384, 16384, 32, 0, {}, ImageBytes(64, 1), {});
  NIcoFile ico;
  IcoFileInit(&ico);
  ImageBytes f = MakeIcon({{0, 0, 32, dib}});
  ASSERT_TRUE(ImageFileParse(&ico.base, f.data(), static_cast<i32>(f.size())));
  NByteArray out = DecodeIcoEntry(&ico, 0, nullptr, nullptr);
  EXPECT_EQ(BytesSize(&out), 0u);
  ImageFileDestroy(&ico.base, 0);
}

}  // namespace
