// The encoder-made corpus against the reference decoder's MD5s (scripts/make-av1-corpus.py): every
// stream decodes to exactly the reference picture.
// test-option: timeout:240
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Av1CpuLevels.h"
#include "Av1TestStreams.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NMd5.h"
#include "image/avif/NAv1DecodeStill.h"

using namespace av1test;

namespace {

std::string Md5Hex(const std::vector<uint8_t>& data) {
  u32 state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  size_t full = data.size() / 64;
  Md5Blocks(data.data(), full, state);
  std::vector<uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(full * 64), data.end());
  uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  tail.push_back(0x80);
  while (tail.size() % 64 != 56) tail.push_back(0);
  for (int i = 0; i < 8; i++) tail.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  Md5Blocks(tail.data(), tail.size() / 64, state);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; i++) {
    uint8_t b = reinterpret_cast<const uint8_t*>(state)[i];
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The reference's picture bytes: planes in order, rows of 8-bit samples as bytes, deeper samples as
// 16-bit little-endian words.
std::vector<uint8_t> PictureBytes(const NAv1Image& image) {
  std::vector<uint8_t> out;
  for (int p = 0; p < (image.monochrome ? 1 : 3); p++) {
    const uint16_t* s = reinterpret_cast<const uint16_t*>(BytesData(&image.planes[p]));
    for (int32_t y = 0; y < image.planeHeight[p]; y++) {
      for (int32_t x = 0; x < image.planeWidth[p]; x++) {
        uint16_t v = s[static_cast<size_t>(y) * image.planeStride[p] + x];
        out.push_back(static_cast<uint8_t>(v));
        if (image.bitDepth > 8) out.push_back(static_cast<uint8_t>(v >> 8));
      }
    }
  }
  return out;
}

// Intra block copy, 12-bit 4:4:4 and 4:2:2 and delta loop-filter streams are among them (the script also
// checks that aomdec agrees with dav1d on every one). Each stream decodes with the kernels of every
// processor level: all this processor runs, SSE4.1 without AVX2, and the portable ones alone.
TEST(Av1Corpus, EveryStreamDecodesExactly) {
  std::vector<uint8_t> list = CorpusFile("av1-md5.txt");
  ASSERT_FALSE(list.empty());
  int streams = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    uint32_t mask = level.mask;
    SetCpuFeatureMask(mask);
    std::istringstream lines(std::string(list.begin(), list.end()));
    std::string name, md5;
    while (lines >> name >> md5) {
      std::vector<uint8_t> stream = CorpusFile(name + ".obu");
      ASSERT_FALSE(stream.empty()) << name;
      NAv1Image image = {};
      bool ok = Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), &image, nullptr, 0);
      EXPECT_TRUE(ok) << name << " was refused";
      if (ok) {
        EXPECT_EQ(Md5Hex(PictureBytes(image)), md5) << name << " (" << level.name << ")";
      }
      Av1ImageRelease(&image);
      streams++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_GT(streams, 0);
}

}  // namespace
