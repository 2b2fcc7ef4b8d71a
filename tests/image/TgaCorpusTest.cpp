// 16-bit TGA colour maps (scripts/make-tga-corpus.py) through the dispatcher: the entries' top bit is alpha
// only where the header declares an attribute bit and the extension area, if any, calls it alpha; a map
// whose unused entries set the bit while the used ones do not is opaque, as ImageMagick shows it. Colours
// are within 1 of ImageMagick's (it widens 5-bit channels by bit replication).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "image/ImageTestUtil.h"
#include "image/NImageDecode.h"

namespace {

struct Picture {
  bool ok = false;
  i32 w = 0, h = 0;
  ImageBytes rgba;
};

Picture Decode(const std::string& name, const char* extension) {
  ImageBytes file = ReadCorpusFile(ImageDataPath("tga", name));
  Picture p;
  NString ext = StringFromCStr(extension);
  NByteArray out;
  BytesInit(&out);
  p.ok = !file.empty() && DecodeImageToRgba(file.data(), static_cast<i32>(file.size()), &ext, &p.w, &p.h, &out);
  p.rgba = ToVector(out);
  BytesRelease(&out);
  StringRelease(&ext);
  return p;
}

TEST(TgaCorpus, SixteenBitMapsTakeAlphaFromTheHeaderNotFromTheEntries) {
  ImageBytes list = ReadCorpusFile(ImageDataPath("tga", "tga-corpus.txt"));
  std::stringstream in(std::string(list.begin(), list.end()));
  int files = 0, transparent = 0;
  for (std::string name, kind; in >> name >> kind; ++files) {
    SCOPED_TRACE(name);
    const Picture got = Decode(name + ".tga", ".tga");
    const Picture want = Decode(name + ".ref.png", ".png");
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);
    ASSERT_EQ(got.rgba.size(), want.rgba.size());
    for (size_t i = 0; i < got.rgba.size(); i += 4) {
      ASSERT_EQ(got.rgba[i + 3], want.rgba[i + 3]) << "pixel " << i / 4;
      transparent += got.rgba[i + 3] == 0;
      for (int k = 0; k < 3; ++k) ASSERT_LE(abs(got.rgba[i + k] - want.rgba[i + k]), 1) << "pixel " << i / 4;
    }
  }
  EXPECT_GE(files, 5) << "corpus list missing";
  EXPECT_GT(transparent, 0) << "no file kept its declared alpha";
}

}  // namespace
