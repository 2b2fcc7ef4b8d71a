// test-option: native-only
// The composite decoder against stb_image on every document of scripts/make-psd-corpus.sh it reads (8-bit
// RGB and RGBA, raw and RLE). The reference takes semi-transparent composites as matted on white and
// removes the matte; the comparison applies the same step, with its arithmetic, to this decoder's pixels.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PSD
#define STBI_NO_STDIO
#include <stb/stb_image.h>

#include <string>

#include "image/ImageTestUtil.h"
#include "image/NPsd.h"

namespace {

void RemoveWhiteMatte(std::vector<uint8_t>* px) {
  for (size_t i = 0; i < px->size(); i += 4) {
    uint8_t* p = px->data() + i;
    if (p[3] == 0 || p[3] == 255) continue;
    float a = p[3] / 255.0f, ra = 1.0f / a, inv = 255.0f * (1 - ra);
    for (int k = 0; k < 3; ++k) p[k] = (unsigned char)(p[k] * ra + inv);
  }
}

TEST(PsdStb, SameCompositeAsTheReference) {
  std::string dir = ImageDataPath("psd", "");
  int compared = 0;
  for (const char* ext : {".psd", ".psb"})
    for (const std::string& n : CorpusFiles(dir, ext)) {
      std::vector<uint8_t> doc = ReadCorpusFile(dir + n);
      int rw = 0, rh = 0, rc = 0;
      stbi_uc* ref = stbi_load_from_memory(doc.data(), int(doc.size()), &rw, &rh, &rc, 4);
      if (!ref) continue;
      i32 w = 0, h = 0;
      NByteArray out;
      BytesInit(&out);
      ASSERT_TRUE(DecodePsdComposite(doc.data(), i32(doc.size()), &w, &h, &out)) << n;
      EXPECT_EQ(w, rw);
      EXPECT_EQ(h, rh);
      std::vector<uint8_t> mine = ToVector(out);
      RemoveWhiteMatte(&mine);
      EXPECT_TRUE(mine == std::vector<uint8_t>(ref, ref + size_t(rw) * rh * 4)) << n;
      BytesRelease(&out);
      stbi_image_free(ref);
      ++compared;
    }
  EXPECT_GE(compared, 3);
}

}  // namespace
