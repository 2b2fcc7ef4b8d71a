// The sniffer and the decode dispatcher: format recognition, the extension fallback, size checks, and
// formats recognised but not decoded by this library yet.
#include <gtest/gtest.h>

#include "TestBytes.h"
#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"
#include "image/NQoi.h"

namespace {

i32 Sniff(const ImageBytes& b) { return SniffImageFormat(b.data(), static_cast<i32>(b.size())); }

ImageBytes Text(const std::string& s) { return ImageBytes(s.begin(), s.end()); }

bool Decode(const ImageBytes& b, const char* ext, i32* w = nullptr, i32* h = nullptr) {
  NString e = StringFromCStr(ext);
  i32 lw = 0, lh = 0;
  NByteArray out;
  BytesInit(&out);
  bool ok = DecodeImageToRgba(b.data(), static_cast<i32>(b.size()), &e, &lw, &lh, &out);
  if (ok) {
    EXPECT_TRUE(CheckRgbaBuffer(&out, lw, lh));
  }
  BytesRelease(&out);
  StringRelease(&e);
  if (w) *w = lw;
  if (h) *h = lh;
  return ok;
}

TEST(ImageDecode, SniffsByLeadingBytes) {
  struct Case {
    ImageBytes bytes;
    i32 format;
  };
  ImageBytes ftyp = {0, 0, 0, 20, 'f', 't', 'y', 'p', 'm', 'i', 'f', '1', 0, 0, 0, 0, 'a', 'v', 'i', 'f'};
  const Case cases[] = {
      {Text("BMxx"), 0},
      {{0xFF, 0xD8, 0xFF, 0xE0}, 1},
      {{0x89, 'P', 'N', 'G', 1, 2, 3, 4}, 2},
      {{0x89, 'P', 'N', 'G', 1, 2, 3}, -1},
      {Text("GIF89a"), 3},
      {Text("qoif"), 4},
      {Text("RIFF....WEBP"), 7},
      {Text("RIFF....WAVE"), -1},
      {{'I', 'I', 0x2A, 0}, 6},
      {{'M', 'M', 0, 0x2A}, 6},
      {{'8', 'B', 'P', 'S', 0, 1}, 9},
      {{'8', 'B', 'P', 'S', 0, 3}, -1},
      {ftyp, 11},
      {Text("<svg width"), -1},  // shorter than 15 bytes: no SVG scan
      {Text("<?xml ?>\n<SVG xmlns=''>"), 10},
      {{1, 2, 3}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(Sniff(c.bytes), c.format) << ToHex(c.bytes.data(), c.bytes.size());
}

TEST(ImageDecode, SvgTagMustStartInTheFirstKilobyte) {
  ImageBytes b(2000, ' ');
  memcpy(&b[1000], "<Svg", 4);
  EXPECT_EQ(Sniff(b), 10);
  ImageBytes late(2000, ' ');
  memcpy(&late[1021], "<svg", 4);
  EXPECT_EQ(Sniff(late), -1);
}

TEST(ImageDecode, ExtensionOnlyForUnrecognisedBytes) {
  EXPECT_FALSE(Decode({1, 2}, ".tga"));  // too short
  ImageBytes notBmp = Text("BM this is not a bitmap");
  EXPECT_FALSE(Decode(notBmp, ".tga"));
  // An icon whose first image is neither PNG nor DIB is not sniffed, but ".ico" reaches the codec.
  ImageBytes ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0, 22, 0, 0, 0, 9, 9, 9, 9};
  EXPECT_EQ(Sniff(ico), -1);
  EXPECT_FALSE(Decode(ico, ""));
  EXPECT_FALSE(Decode(ico, ".ico"));  // reaches the icon codec, whose only entry does not decode
  NString raw = StringFromCStr(".CR2"), other = StringFromCStr(".cr3");
  EXPECT_TRUE(IsRawCameraExtension(&raw));
  EXPECT_FALSE(IsRawCameraExtension(&other));
  StringRelease(&raw);
  StringRelease(&other);
}

// Files that sniff as a format but carry no decodable picture (no scan, no frame, no strip, no channels).
TEST(ImageDecode, SniffedButUndecodableFilesAreRefused) {
  const ImageBytes inputs[] = {
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0xFF, 0xD9},
      Text("GIF89a\x01\x00\x01\x00\x00\x00\x00;"),
      {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0},
      {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 8, 0, 3},
  };
  for (const ImageBytes& in : inputs) EXPECT_FALSE(Decode(in, "")) << Sniff(in);
  EXPECT_FALSE(Decode(Text("arbitrary bytes, nothing"), ".avif"));
}

TEST(ImageDecode, DecodesEachSupportedFormat) {
  i32 w = 0, h = 0;
  EXPECT_TRUE(Decode(MakePng(3, 2, 8, 0, {0, 1, 2, 3, 0, 4, 5, 6}), "", &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  const uint8_t px[] = {1, 2, 3, 4, 5, 6, 7, 8};
  NByteArray q = QoiEncode(px, 1, 2, 4, 0);
  EXPECT_TRUE(Decode(ToVector(q), "", &w, &h));
  EXPECT_EQ(h, 2);
  BytesRelease(&q);
  // A 1 x 1 lossless WebP.
  static const char kWebp[] = "RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00";
  EXPECT_TRUE(Decode(ImageBytes(kWebp, kWebp + sizeof(kWebp) - 1), "", &w, &h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  EXPECT_TRUE(Decode(Text("<svg xmlns='http://www.w3.org/2000/svg' width='4' height='2'/>"), "", &w, &h));
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
}

TEST(ImageDecode, CheckRgbaBufferLimits) {
  NByteArray four = BytesZeroed(4);
  EXPECT_TRUE(CheckRgbaBuffer(&four, 1, 1));
  EXPECT_FALSE(CheckRgbaBuffer(&four, 2, 1));
  EXPECT_FALSE(CheckRgbaBuffer(&four, 0, 1));
  EXPECT_FALSE(CheckRgbaBuffer(&four, 65536, 8193));  // over 2^28 pixels
  BytesRelease(&four);
}

}  // namespace
