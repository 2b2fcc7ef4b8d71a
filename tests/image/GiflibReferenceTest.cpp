// test-option: native-only link:gif
// GIF frame 0 against giflib: every GIF of the gdk-pixbuf test images decodes to the colours giflib's
// slurped first image gives (its colour table, the graphic control's transparent index, indices beyond
// the table black). Where the two disagree on whether a file decodes at all, the reason is listed.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "image/ImageTestUtil.h"
#include "image/NGifFile.h"

namespace {

const char kRoot[] = "/usr/libexec/installed-tests/gdk-pixbuf";

// giflib's first image as RGBA, empty when it cannot read the file.
std::vector<uint8_t> Reference(const std::string& path) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(path.c_str(), &err);
  if (!g) return {};
  std::vector<uint8_t> out;
  if (DGifSlurp(g) == GIF_OK && g->ImageCount > 0) {
    const SavedImage& im = g->SavedImages[0];
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
    GraphicsControlBlock gcb;
    int transparent = DGifSavedExtensionToGCB(g, 0, &gcb) == GIF_OK ? gcb.TransparentColor : NO_TRANSPARENT_COLOR;
    size_t n = size_t(im.ImageDesc.Width) * im.ImageDesc.Height;
    for (size_t i = 0; map && im.RasterBits && i < n; ++i) {
      int k = im.RasterBits[i];
      uint8_t px[4] = {0, 0, 0, uint8_t(k == transparent ? 0 : 255)};
      if (k < map->ColorCount) px[0] = map->Colors[k].Red, px[1] = map->Colors[k].Green, px[2] = map->Colors[k].Blue;
      out.insert(out.end(), px, px + 4);
    }
  }
  DGifCloseFile(g, &err);
  return out;
}

std::vector<uint8_t> Mine(const std::string& path, bool* parsed) {
  std::vector<uint8_t> b = ReadCorpusFile(path);
  NGifFile gif;
  GifFileInit(&gif);
  *parsed = ImageFileParse(&gif.base, b.data(), i32(b.size()));
  NByteArray out;
  BytesInit(&out);
  if (*parsed) GifFileFrameToRgba(&gif, &out, 0);
  std::vector<uint8_t> v = ToVector(out);
  BytesRelease(&out);
  ImageFileDestroy(&gif.base, 0);
  return v;
}

TEST(GiflibReference, FirstFrameMatches) {
  // Files one side decodes and the other refuses, and why.
  const std::map<std::string, const char*> kOneSided = {
      {"test-images/gif-test-suite/max-codes.gif", "minimum code size 11 is refused here"},
  };
  std::vector<std::string> paths;
  for (const char* sub : {"", "test-images/gif-test-suite", "test-images/fail", "test-images"})
    for (const std::string& n : CorpusFiles(std::string(kRoot) + "/" + sub, ".gif"))
      paths.push_back(std::string(*sub ? sub : ".") + "/" + n);
  ASSERT_GE(paths.size(), 70u);
  int same = 0;
  for (std::string rel : paths) {
    if (rel.rfind("./", 0) == 0) rel = rel.substr(2);
    std::string path = std::string(kRoot) + "/" + rel;
    std::vector<uint8_t> ref = Reference(path);
    bool parsed = false;
    std::vector<uint8_t> mine = Mine(path, &parsed);
    if (kOneSided.count(rel)) continue;
    if (ref.empty() || mine.empty()) {
      EXPECT_EQ(ref.empty(), mine.empty()) << rel << " parsed=" << parsed;
      continue;
    }
    EXPECT_TRUE(mine == ref) << rel;
    ++same;
  }
  EXPECT_GE(same, 60);
}

}  // namespace
