// Colour conversion rules: profiles that are effectively sRGB change nothing, unusable ones are ignored,
// missing curves fall back as documented, and the PNG hook picks the first rule that applies.
#include <gtest/gtest.h>

#include "image/ImageTestUtil.h"
#include "image/NColorProfile.h"
#include "image/NPngFile.h"

namespace {

struct Tag {
  const char* sig;
  ImageBytes data;
};

void PutS15(ImageBytes* v, double x) { PutBe32(v, static_cast<uint32_t>(static_cast<int32_t>(x * 65536.0 + (x < 0 ? -0.5 : 0.5)))); }

ImageBytes Xyz(double x, double y, double z) {
  ImageBytes t = {'X', 'Y', 'Z', ' ', 0, 0, 0, 0};
  PutS15(&t, x);
  PutS15(&t, y);
  PutS15(&t, z);
  return t;
}

ImageBytes CurvGamma(uint16_t g) { return {'c', 'u', 'r', 'v', 0, 0, 0, 0, 0, 0, 0, 1, uint8_t(g >> 8), uint8_t(g), 0, 0}; }

ImageBytes Profile(const std::vector<Tag>& tags, const char* space = "RGB ") {
  ImageBytes head(128, 0);
  memcpy(&head[16], space, 4);
  memcpy(&head[20], "XYZ ", 4);
  memcpy(&head[36], "acsp", 4);
  ImageBytes table, body;
  PutBe32(&table, static_cast<uint32_t>(tags.size()));
  uint32_t offset = static_cast<uint32_t>(128 + 4 + 12 * tags.size());
  for (const Tag& t : tags) {
    table.insert(table.end(), t.sig, t.sig + 4);
    PutBe32(&table, offset + static_cast<uint32_t>(body.size()));
    PutBe32(&table, static_cast<uint32_t>(t.data.size()));
    body.insert(body.end(), t.data.begin(), t.data.end());
  }
  ImageBytes p = head;
  p.insert(p.end(), table.begin(), table.end());
  p.insert(p.end(), body.begin(), body.end());
  uint32_t size = static_cast<uint32_t>(p.size());
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
  return p;
}

// Adobe RGB (1998) primaries adapted to D50, as its profiles store them.
std::vector<Tag> AdobeColumns() {
  return {{"rXYZ", Xyz(0.60974, 0.31111, 0.01947)}, {"gXYZ", Xyz(0.20528, 0.62567, 0.06087)},
          {"bXYZ", Xyz(0.14919, 0.06322, 0.74457)}};
}

ImageBytes Pixels() { return {200, 30, 40, 7, 10, 220, 90, 128, 128, 128, 128, 255, 0, 0, 0, 0}; }

bool Apply(const ImageBytes& profile, ImageBytes* px) {
  return ApplyIccProfile(profile.data(), static_cast<i32>(profile.size()), px->data(), static_cast<i32>(px->size() / 4));
}

TEST(ColorProfile, SrgbProfilesChangeNothing) {
  for (const char* path : {"/usr/share/color/icc/colord/sRGB.icc", "/usr/share/color/icc/sRGB.icc"}) {
    ImageBytes icc = ReadCorpusFile(CorpusPath(path));
    ASSERT_FALSE(icc.empty()) << path;
    ImageBytes px = Pixels();
    EXPECT_FALSE(Apply(icc, &px)) << path;
    EXPECT_EQ(px, Pixels()) << path;
  }
}

TEST(ColorProfile, UnusableProfilesAreIgnored) {
  ImageBytes px = Pixels();
  EXPECT_FALSE(Apply(ReadCorpusFile(CorpusPath("/usr/share/color/icc/Gray.icc")), &px));
  std::vector<Tag> noRed = AdobeColumns();
  noRed.erase(noRed.begin());
  EXPECT_FALSE(Apply(Profile(noRed), &px));
  EXPECT_FALSE(Apply(Profile(AdobeColumns(), "CMYK"), &px));
  ImageBytes cut = Profile(AdobeColumns());
  cut.resize(131);
  EXPECT_FALSE(Apply(cut, &px));
  EXPECT_EQ(px, Pixels());
}

TEST(ColorProfile, CurveFallbacks) {
  // Only rTRC (gamma 1.0, linear): all three channels use it. The same profile spelled with three
  // identical TRCs gives the same bytes.
  std::vector<Tag> onlyRed = AdobeColumns();
  onlyRed.push_back({"rTRC", CurvGamma(0x0100)});
  std::vector<Tag> allThree = onlyRed;
  allThree.push_back({"gTRC", CurvGamma(0x0100)});
  allThree.push_back({"bTRC", CurvGamma(0x0100)});
  ImageBytes a = Pixels(), b = Pixels();
  EXPECT_TRUE(Apply(Profile(onlyRed), &a));
  EXPECT_TRUE(Apply(Profile(allThree), &b));
  EXPECT_EQ(a, b);
  // No TRC at all: the sRGB curve; a gamma-0 curve is unusable and so the same as none.
  std::vector<Tag> zeroGamma = AdobeColumns();
  zeroGamma.push_back({"rTRC", CurvGamma(0)});
  ImageBytes c = Pixels(), d = Pixels();
  EXPECT_TRUE(Apply(Profile(AdobeColumns()), &c));
  EXPECT_TRUE(Apply(Profile(zeroGamma), &d));
  EXPECT_EQ(c, d);
  EXPECT_NE(a, c);
  // Alpha never changes.
  for (size_t i = 3; i < a.size(); i += 4) EXPECT_EQ(a[i], Pixels()[i]);
}

ImageBytes Be32s(std::initializer_list<uint32_t> values) {
  ImageBytes v;
  for (uint32_t x : values) PutBe32(&v, x);
  return v;
}

ImageBytes PngHook(const std::vector<PngExtra>& extra) {
  ImageBytes withChunks = MakePng(4, 1, 8, 6, {0, 200, 30, 40, 7, 10, 220, 90, 128, 128, 128, 128, 255, 0, 0, 0, 0}, extra);
  NPngFile png;
  PngFileInit(&png);
  EXPECT_TRUE(ImageFileParse(&png.base, withChunks.data(), static_cast<i32>(withChunks.size())));
  ImageBytes px = Pixels();
  ApplyPngColorProfile(&png, px.data(), 4, 1);
  ImageFileDestroy(&png.base, 0);
  return px;
}

TEST(ColorProfile, PngHookOrder) {
  std::vector<Tag> tags = AdobeColumns();
  tags.push_back({"rTRC", CurvGamma(0x0233)});
  ImageBytes icc = Profile(tags);
  ImageBytes iccp = {'x', 0, 0};
  ImageBytes z = ZlibStored(icc);
  iccp.insert(iccp.end(), z.begin(), z.end());
  ImageBytes direct = Pixels();
  ASSERT_TRUE(Apply(icc, &direct));
  // iCCP wins over sRGB.
  EXPECT_EQ(PngHook({{"sRGB", {0}}, {"iCCP", iccp}}), direct);
  // sRGB with cHRM: unchanged.
  ImageBytes adobeChrm = Be32s({31270, 32900, 64000, 33000, 21000, 71000, 15000, 6000});
  EXPECT_EQ(PngHook({{"sRGB", {0}}, {"cHRM", adobeChrm}}), Pixels());
  // cHRM of sRGB's primaries with gAMA 1/2.2: the sRGB curve and an identity matrix, so unchanged.
  ImageBytes srgbChrm = Be32s({31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000});
  EXPECT_EQ(PngHook({{"gAMA", Be32s({45455})}, {"cHRM", srgbChrm}}), Pixels());
  // Adobe primaries with their gamma: converted.
  EXPECT_NE(PngHook({{"gAMA", Be32s({45471})}, {"cHRM", adobeChrm}}), Pixels());
  // A gAMA chunk alone is ignored.
  EXPECT_EQ(PngHook({{"gAMA", Be32s({100000})}}), Pixels());
  // cICP Display P3 with the sRGB transfer: converted.
  EXPECT_NE(PngHook({{"cICP", {12, 13, 0, 1}}}), Pixels());
  // cICP overrides iCCP, gAMA and cHRM: sRGB named by cICP changes nothing; a colour space it names that
  // cannot be converted (PQ, narrow range, RGB coded with a matrix) is shown as stored, not through the
  // fallback chunks; a chunk too short to hold the four codes is ignored.
  EXPECT_EQ(PngHook({{"iCCP", iccp}, {"cICP", {1, 13, 0, 1}}}), Pixels());
  EXPECT_EQ(PngHook({{"cICP", {1, 13, 0, 1}}, {"gAMA", Be32s({62500})}, {"cHRM", adobeChrm}}), Pixels());
  for (ImageBytes stored : {ImageBytes{9, 16, 0, 1}, ImageBytes{1, 13, 0, 0}, ImageBytes{1, 13, 1, 1}})
    EXPECT_EQ(PngHook({{"cICP", stored}, {"iCCP", iccp}}), Pixels()) << int(stored[1]);
  EXPECT_EQ(PngHook({{"cICP", {12, 13, 0}}, {"iCCP", iccp}}), direct);
}

TEST(ColorProfile, PrimariesRefuseDegenerateInput) {
  ImageBytes px = Pixels();
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.0f, 0.3f, 0.6f, 0.15f, 0.06f, 2.2f, px.data(), 4));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.3f, 0.6f, 0.3f, 0.6f, 0.15f, 0.06f, 2.2f, px.data(), 4));
  EXPECT_FALSE(ConvertPrimariesToSrgb(0.3127f, 0.329f, 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f, -1.0f, px.data(), 4));
  EXPECT_EQ(px, Pixels());
  EXPECT_TRUE(ConvertDisplayP3ToSrgb(px.data(), 4));
  EXPECT_EQ(px[3], 7);
  EXPECT_EQ(px[7], 128);
  // Colour spaces that cannot be expressed: CIE XYZ primaries, unknown primaries, PQ and HLG.
  EXPECT_FALSE(CicpExpressible(10, 13));
  EXPECT_FALSE(CicpExpressible(2, 13));
  EXPECT_FALSE(CicpExpressible(9, 16));
  EXPECT_FALSE(CicpExpressible(9, 18));
  EXPECT_TRUE(CicpExpressible(9, 14));
  px = Pixels();
  EXPECT_FALSE(ConvertCicpToSrgb(9, 16, px.data(), 4));
  EXPECT_FALSE(ConvertCicpToSrgb(1, 13, px.data(), 4));  // sRGB itself
  EXPECT_EQ(px, Pixels());
}

}  // namespace
