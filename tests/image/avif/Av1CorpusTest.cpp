// The encoder-made corpus against the reference decoder's MD5s (scripts/make-av1-corpus.py): every
// stream either decodes to exactly the reference picture or is refused; the listed ones must decode.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Av1TestStreams.h"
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
    size_t n = static_cast<size_t>(image.planeWidth[p]) * image.planeHeight[p];
    for (size_t i = 0; i < n; i++) {
      out.push_back(static_cast<uint8_t>(s[i]));
      if (image.bitDepth > 8) out.push_back(static_cast<uint8_t>(s[i] >> 8));
    }
  }
  return out;
}

TEST(Av1Corpus, DecodesExactlyOrRefuses) {
  const std::set<std::string> mustDecode = {
      "k420-8-screen", "k420-8-palette", "k444-8-palette", "k420-8-lr-sgr", "k420-8-lr-mixed", "k420-8-lr-wiener",
      "k420-8-default", "k420-8-odd", "k420-8-superres", "k420-8-high-q", "k420-8-low-q", "k420-8-nofilters", "k420-8-cdef",
      "k420-8-restoration", "k420-8-tiles", "k420-8-tiles64", "k420-8-qm", "k420-8-deltaq", "k420-8-lossless",
      "k420-8-reducedtx", "k420-8-fullhdr", "k420-8-grain", "mono-8", "k420-10", "k444-8", "k444-10", "k422-10",
      "k420-12", "bench-1024x768-8", "bench-1024x768-444-10"};
  std::vector<uint8_t> list = CorpusFile("av1-md5.txt");
  ASSERT_FALSE(list.empty());
  std::istringstream lines(std::string(list.begin(), list.end()));
  std::string name, md5;
  int decoded = 0;
  while (lines >> name >> md5) {
    std::vector<uint8_t> stream = CorpusFile(name + ".obu");
    ASSERT_FALSE(stream.empty()) << name;
    NAv1Image image = {};
    bool ok = Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), &image, nullptr, 0);
    if (ok) {
      EXPECT_EQ(Md5Hex(PictureBytes(image)), md5) << name;
      decoded++;
    }
    EXPECT_TRUE(ok || !mustDecode.count(name)) << name << " was refused";
    Av1ImageRelease(&image);
  }
  EXPECT_GE(decoded, static_cast<int>(mustDecode.size()));
}

}  // namespace
