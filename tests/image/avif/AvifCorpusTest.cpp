// The encoder-made AVIF corpus (scripts/make-avif-corpus.py) through the decode dispatcher: exactly the
// RGBA of the independent model (scripts/avif_model.py, on dav1d's planes), and within a small tolerance
// of the reference decoder's RGBA. It holds every subsampling and bit depth, lossless, alpha (straight
// and premultiplied), grids with alpha grids, ICC and nclx colour (with matrix 12, whose weights come
// from the primaries), other encoders, and crop, rotation and mirror (the reference does not apply
// those, so they are applied here to the reference of an untransformed twin).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Av1TestStreams.h"
#include "NClasses/NCrc32.h"
#include "image/NImageDecode.h"

namespace {

struct Picture {
  i32 width = 0, height = 0;
  std::vector<uint8_t> rgba;
  bool ok = false;
  const uint8_t* At(i32 x, i32 y) const { return &rgba[(size_t(y) * width + x) * 4]; }
};

Picture Decode(const std::vector<uint8_t>& bytes, const char* extension) {
  Picture p;
  NString ext = StringFromCStr(extension);
  NByteArray out;
  BytesInit(&out);
  p.ok = DecodeImageToRgba(bytes.data(), static_cast<i32>(bytes.size()), &ext, &p.width, &p.height, &out);
  if (p.ok) p.rgba.assign(BytesData(&out), BytesData(&out) + size_t(p.width) * p.height * 4);
  BytesRelease(&out);
  StringRelease(&ext);
  return p;
}

// The picture after a crop:X,Y,W,H, irot:A (anticlockwise quarter turns) or imir:M transform.
Picture Transform(const Picture& in, const std::string& how) {
  Picture out;
  out.ok = in.ok;
  const std::string kind = how.substr(0, how.find(':'));
  std::vector<int> v;
  std::stringstream args(how.substr(how.find(':') + 1));
  for (std::string part; std::getline(args, part, ',');) v.push_back(std::atoi(part.c_str()));
  i32 x0 = 0, y0 = 0;
  out.width = in.width;
  out.height = in.height;
  if (kind == "crop") {
    x0 = v[0], y0 = v[1], out.width = v[2], out.height = v[3];
  } else if (kind == "irot" && (v[0] & 1)) {
    out.width = in.height;
    out.height = in.width;
  }
  out.rgba.resize(size_t(out.width) * out.height * 4);
  for (i32 y = 0; y < out.height; ++y)
    for (i32 x = 0; x < out.width; ++x) {
      i32 sx = x0 + x, sy = y0 + y;
      if (kind == "irot" && v[0] == 1) sx = in.width - 1 - y, sy = x;
      if (kind == "irot" && v[0] == 2) sx = in.width - 1 - x, sy = in.height - 1 - y;
      if (kind == "irot" && v[0] == 3) sx = y, sy = in.height - 1 - x;
      if (kind == "imir" && v[0] == 0) sy = in.height - 1 - y;
      if (kind == "imir" && v[0] == 1) sx = in.width - 1 - x;
      std::copy(in.At(sx, sy), in.At(sx, sy) + 4, &out.rgba[(size_t(y) * out.width + x) * 4]);
    }
  return out;
}

struct Entry {
  std::string name, twin, transform;
};

std::vector<Entry> CorpusList() {
  std::vector<uint8_t> text = av1test::CorpusFile("avif/avif-corpus.txt");
  std::stringstream in(std::string(text.begin(), text.end()));
  std::vector<Entry> out;
  for (Entry e; in >> e.name >> e.twin >> e.transform;) out.push_back(e);
  return out;
}

// How far the reference may be from this decoder, per file. The reference converts with its own
// arithmetic, which agrees within 1 at 8 bits and within 2 at 10 and 12 bits and at limited range. Its
// BT.709 limited-range path (also taken for matrix 12 over unspecified primaries, whose weights are
// BT.709's) is off by up to 11 (this decoder stays within 2 of an exact floating-point conversion of the
// same planes there); an ICC conversion into sRGB clips out-of-gamut colours, which magnifies a
// difference of 1 before it; and undoing premultiplied alpha magnifies it by 255 / alpha.
int Tolerance(const std::string& name) {
  static const struct {
    const char* name;
    int tolerance;
  } kWider[] = {{"c420-10", 2},    {"c444-10", 2},          {"c422-12", 2},    {"c420-8-limited", 2},
                {"icc", 14},       {"nclx-709-limited", 11}, {"alpha-prem", 3}, {"nclx-p3-pq", 2},
                {"nclx-cdncl-unspecified", 11}};
  for (const auto& w : kWider)
    if (name == w.name) return w.tolerance;
  return 1;
}

// Grid tiles are converted one by one, so their chroma is interpolated up to each tile's edge, while the
// reference converts the assembled picture: the two rows and columns beside every seam differ.
bool BesideSeam(const std::string& name, size_t x, size_t y) {
  if (name != "grid") return false;
  auto near = [](size_t v) { return v % 64 == 63 || (v % 64 == 0 && v > 0); };
  return near(x) || near(y);
}

// The largest difference of one colour channel, and of alpha. Colour is compared premultiplied, so
// that the colour of (nearly) transparent pixels does not count.
void MaxDifference(const std::string& name, const Picture& a, const Picture& b, int* colour, int* alpha) {
  *colour = *alpha = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    const int aa = a.rgba[i + 3], ab = b.rgba[i + 3];
    *alpha = std::max(*alpha, std::abs(aa - ab));
    if (BesideSeam(name, (i / 4) % size_t(a.width), (i / 4) / size_t(a.width))) continue;
    for (int k = 0; k < 3; ++k) {
      const int ca = a.rgba[i + k] * aa / 255, cb = b.rgba[i + k] * ab / 255;
      *colour = std::max(*colour, std::abs(ca - cb));
    }
  }
}

TEST(AvifCorpus, EveryModelledFileMatchesTheModelExactly) {
  std::vector<uint8_t> text = av1test::CorpusFile("avif/avif-model.txt");
  std::stringstream in(std::string(text.begin(), text.end()));
  int files = 0;
  std::string name;
  i32 width, height;
  for (std::string crc; in >> name >> width >> height >> crc; ++files) {
    SCOPED_TRACE(name);
    const Picture got = Decode(av1test::CorpusFile("avif/" + name + ".avif"), ".avif");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.width, width);
    EXPECT_EQ(got.height, height);
    char hex[9];
    snprintf(hex, sizeof hex, "%08x", Crc32(got.rgba.data(), static_cast<i32>(got.rgba.size()), 0));
    EXPECT_EQ(hex, crc);
  }
  EXPECT_GE(files, 20) << "model list missing";
}

TEST(AvifCorpus, EveryFileIsCloseToTheReferenceDecoder) {
  const std::vector<Entry> list = CorpusList();
  ASSERT_GE(list.size(), 20u) << "corpus list missing";
  for (const Entry& e : list) {
    SCOPED_TRACE(e.name);
    const Picture got = Decode(av1test::CorpusFile("avif/" + e.name + ".avif"), ".avif");
    Picture want = Decode(av1test::CorpusFile("avif/" + (e.twin == "-" ? e.name : e.twin) + ".png"), ".png");
    ASSERT_TRUE(got.ok);
    ASSERT_TRUE(want.ok);
    if (e.transform != "-") want = Transform(want, e.transform);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    int colour = 0, alpha = 0;
    MaxDifference(e.name, got, want, &colour, &alpha);
    EXPECT_LE(colour, Tolerance(e.name));
    EXPECT_EQ(alpha, 0);
  }
}

}  // namespace
