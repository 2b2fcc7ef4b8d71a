// The raw fallback on small TIFF files built in memory: a 16-bit CFA mosaic and a linear raw picture.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"

namespace {

void PutLe(ImageBytes* v, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i) v->push_back(static_cast<uint8_t>(x >> (8 * i)));
}

struct Entry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Little-endian TIFF: header, one IFD at offset 8, then the samples.
ImageBytes MakeRawTiff(std::vector<Entry> entries, const ImageBytes& samples) {
  ImageBytes f = {'I', 'I', 42, 0};
  PutLe(&f, 8, 4);
  uint32_t dataAt = static_cast<uint32_t>(8 + 2 + 12 * (entries.size() + 1) + 4);
  entries.push_back({273, 4, 1, dataAt});
  PutLe(&f, static_cast<uint32_t>(entries.size()), 2);
  for (const Entry& e : entries) {
    PutLe(&f, e.tag, 2);
    PutLe(&f, e.type, 2);
    PutLe(&f, e.count, 4);
    PutLe(&f, e.value, 4);
  }
  PutLe(&f, 0, 4);
  f.insert(f.end(), samples.begin(), samples.end());
  return f;
}

bool Decode(const ImageBytes& f, i32* w, i32* h, ImageBytes* rgba) {
  NByteArray out;
  BytesInit(&out);
  bool ok = DecodeRawTiffFallback(f.data(), static_cast<i32>(f.size()), w, h, &out);
  *rgba = ToVector(out);
  BytesRelease(&out);
  return ok;
}

TEST(RawTiffFallback, SixteenBitMosaicDemosaicsWithOpaqueAlpha) {
  // RGGB 4 x 2 mosaic, 16-bit: red sites 0x40xx, green 0x80xx, blue 0xC0xx (the low bytes are dropped).
  ImageBytes samples;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      int colour = (y % 2) * 2 + (x % 2);  // 0 R, 1 G, 2 G, 3 B
      uint16_t v = colour == 0 ? 0x40FF : colour == 3 ? 0xC011 : 0x8077;
      PutLe(&samples, v, 2);
    }
  ImageBytes f = MakeRawTiff({{256, 3, 1, 4}, {257, 3, 1, 2}, {258, 3, 1, 16}, {259, 3, 1, 1}, {262, 3, 1, 32803},
                              {277, 3, 1, 1}},
                             samples);
  i32 w = 0, h = 0;
  ImageBytes rgba;
  ASSERT_TRUE(Decode(f, &w, &h, &rgba));
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 2);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    EXPECT_EQ(rgba[i], 0x40);
    EXPECT_EQ(rgba[i + 1], 0x80);
    EXPECT_EQ(rgba[i + 2], 0xC0);
    EXPECT_EQ(rgba[i + 3], 255);
  }
}

TEST(RawTiffFallback, LinearRawAndRefusals) {
  ImageBytes samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<Entry> tags = {{256, 3, 1, 2}, {257, 3, 1, 2}, {258, 3, 1, 8}, {262, 3, 1, 34892}, {277, 3, 1, 3}};
  i32 w = 0, h = 0;
  ImageBytes rgba;
  ASSERT_TRUE(Decode(MakeRawTiff(tags, samples), &w, &h, &rgba));
  EXPECT_EQ(rgba, (ImageBytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  // Compressed data, an RGB photometric, and samples running past the end are refused.
  for (Entry bad : {Entry{259, 3, 1, 5}, Entry{262, 3, 1, 2}, Entry{257, 3, 1, 3}}) {
    std::vector<Entry> t = tags;
    t.push_back(bad);
    EXPECT_FALSE(Decode(MakeRawTiff(t, samples), &w, &h, &rgba)) << bad.tag;
  }
}

}  // namespace
