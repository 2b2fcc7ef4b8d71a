// test-option: native-only link:tiff
// The TIFF decoder against the reference library's RGBA reader: the Go image test data and the corpus
// made by scripts/make-tiff-corpus.sh. Files inside the decoded subset match exactly at 8 bits; the
// reference rounds 16-bit samples to 8 bits where this decoder keeps the high byte, so those differ by
// at most one. The reference also premultiplies unassociated alpha, which the comparison does to this
// decoder's straight alpha with the same rounding, except for grey images, whose alpha
// it keeps straight; associated alpha it hands out premultiplied as stored, so this decoder's
// un-premultiplied output is premultiplied again for the comparison. Files outside the subset (palette,
// CCITT) and the old tile layout listed as strips (which the reference draws as tiles) must be refused, not
// guessed at.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <set>
#include <string>

#include "image/ImageTestUtil.h"
#include "image/NTiffFile.h"

namespace {

const char kGoData[] = "/usr/share/gocode/src/golang.org/x/image/testdata";

std::vector<uint8_t> Reference(const std::string& path, uint32_t* w, uint32_t* h) {
  TIFFSetWarningHandler(nullptr);
  TIFFSetErrorHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  if (!t) return {};
  TIFFGetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFGetField(t, TIFFTAG_IMAGELENGTH, h);
  std::vector<uint32_t> px(size_t(*w) * *h);
  std::vector<uint8_t> out;
  if (TIFFReadRGBAImageOriented(t, *w, *h, px.data(), ORIENTATION_TOPLEFT, 0))
    for (uint32_t p : px) out.insert(out.end(), {uint8_t(TIFFGetR(p)), uint8_t(TIFFGetG(p)), uint8_t(TIFFGetB(p)), uint8_t(TIFFGetA(p))});
  TIFFClose(t);
  return out;
}

void Check(const std::string& path, bool supported, bool sixteen) {
  std::vector<uint8_t> bytes = ReadCorpusFile(path);
  ASSERT_FALSE(bytes.empty()) << path;
  NTiffFile tiff;
  TiffFileInit(&tiff);
  ASSERT_TRUE(ImageFileParse(&tiff.base, bytes.data(), i32(bytes.size()))) << path;
  NByteArray out;
  BytesInit(&out);
  TiffFileToRgba(&tiff, &out);
  std::vector<uint8_t> mine = ToVector(out);
  BytesRelease(&out);
  ImageFileDestroy(&tiff.base, 0);
  if (!supported) {
    EXPECT_TRUE(mine.empty()) << path;
    return;
  }
  uint32_t w = 0, h = 0;
  std::vector<uint8_t> ref = Reference(path, &w, &h);
  bool greyAlpha = path.find("graya") != std::string::npos && path.find("assoc") == std::string::npos;
  for (size_t i = 0; i < mine.size() && i < ref.size(); i += 4) {
    if (greyAlpha) continue;  // the reference keeps a grey image's alpha straight
    for (int k = 0; k < 3; ++k) mine[i + k] = uint8_t((mine[i + k] * mine[i + 3] + 127) / 255);
  }
  ASSERT_FALSE(ref.empty()) << path;
  ASSERT_EQ(mine.size(), ref.size()) << path;
  size_t off = 0;
  int worst = 0;
  for (size_t i = 0; i < ref.size(); ++i) {
    int d = std::abs(int(mine[i]) - int(ref[i]));
    if (d > worst) worst = d;
    if (d) ++off;
  }
  EXPECT_LE(worst, sixteen ? 1 : 0) << path << ": " << off << " bytes differ";
}

TEST(TiffLibtiff, GoTestData) {
  const std::set<std::string> refused = {"bw-gopher_ccittGroup3.tiff", "bw-gopher_ccittGroup4.tiff",
                                         "video-001-paletted.tiff"};
  std::vector<std::string> names = CorpusFiles(kGoData, ".tiff");
  ASSERT_GE(names.size(), 16u);
  for (const std::string& n : names) Check(JoinPath(kGoData, n), !refused.count(n), n.find("16bit") != std::string::npos);
}

TEST(TiffLibtiff, GeneratedCorpus) {
  std::string dir = ImageDataPath("tiff", "");
  std::vector<std::string> names = CorpusFiles(dir, ".tif");
  ASSERT_GE(names.size(), 10u);
  // The old tile layouts are refused, where the reference still draws them as tiles.
  for (const std::string& n : names) Check(dir + n, n.rfind("old-", 0) != 0, n.find("16") != std::string::npos);
}

}  // namespace
