// Installed reference corpora: BMP, ICO and TGA files with reference PNGs (gdk-pixbuf's reftests, Go's
// x/image BMP test data) decode through the dispatcher to exactly the reference pixels; the broken
// files of gdk-pixbuf's "fail" and "randomly-modified" folders decode or fail without harm.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "image/ImageTestUtil.h"
#include "image/NIcoFile.h"
#include "image/NImageDecode.h"
#include "image/NPngFile.h"

namespace {

const char* const kPixbuf = "/usr/libexec/installed-tests/gdk-pixbuf/test-images";
const char* const kGoImage = "/usr/share/gocode/src/golang.org/x/image/testdata";

struct Picture {
  bool ok = false;
  i32 w = 0, h = 0;
  ImageBytes rgba;
};

std::string Extension(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? "" : name.substr(dot);
}

Picture DecodeFile(const std::string& path, const std::string& ext) {
  ImageBytes file = ReadCorpusFile(path);
  Picture p;
  NString e = StringFromCStr(ext.c_str());
  NByteArray out;
  BytesInit(&out);
  p.ok = DecodeImageToRgba(file.data(), static_cast<i32>(file.size()), &e, &p.w, &p.h, &out);
  p.rgba = ToVector(out);
  BytesRelease(&out);
  StringRelease(&e);
  return p;
}

// The reference PNG's pixels as the PNG class gives them (no colour conversion).
Picture DecodeReference(const std::string& path) {
  ImageBytes file = ReadCorpusFile(path);
  Picture p;
  NPngFile png;
  PngFileInit(&png);
  NByteArray out;
  BytesInit(&out);
  p.ok = ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size())) && PngFileToRgba(&png, &out);
  p.w = static_cast<i32>(png.width);
  p.h = static_cast<i32>(png.height);
  p.rgba = ToVector(out);
  BytesRelease(&out);
  ImageFileDestroy(&png.base, 0);
  return p;
}

// How far a TGA decode may differ from the reference: 5-bit channels scale as (c x 255 + 15) / 31, within 1
// of the reference's bit replication.
int TgaTolerance(const std::string& name) {
  return name.find("-16bpp") != std::string::npos && name.find("gray") == std::string::npos ? 1 : 0;
}

// Fully transparent pixels compare equal whatever their colour bytes.
void ExpectSamePicture(const Picture& got, const Picture& want, const std::string& name, int tolerance = 0) {
  ASSERT_TRUE(got.ok) << name;
  ASSERT_TRUE(want.ok) << name;
  ASSERT_EQ(got.w, want.w) << name;
  ASSERT_EQ(got.h, want.h) << name;
  ASSERT_EQ(got.rgba.size(), want.rgba.size()) << name;
  for (size_t i = 0; i < got.rgba.size(); i += 4) {
    if (got.rgba[i + 3] == 0 && want.rgba[i + 3] == 0) continue;
    bool same = true;
    for (int k = 0; k < 4; ++k) same = same && abs(got.rgba[i + k] - want.rgba[i + k]) <= tolerance;
    ASSERT_TRUE(same)
        << name << " pixel " << i / 4 << " got " << int(got.rgba[i]) << "," << int(got.rgba[i + 1]) << ","
        << int(got.rgba[i + 2]) << "," << int(got.rgba[i + 3]) << " want " << int(want.rgba[i]) << ","
        << int(want.rgba[i + 1]) << "," << int(want.rgba[i + 2]) << "," << int(want.rgba[i + 3]);
  }
}

struct RefCase {
  const char* dir;
  const char* file;
  const char* ref;  // null: file + ".ref.png"
};

TEST(ImageCorpus, FilesMatchTheirReferencePictures) {
  std::vector<RefCase> cases = {
      {kGoImage, "colormap.bmp", "colormap.png"},
      {kGoImage, "video-001.bmp", "video-001.png"},
      {kGoImage, "yellow_rose-small.bmp", "yellow_rose-small.png"},
      {kGoImage, "yellow_rose-small-v5.bmp", "yellow_rose-small-v5.png"},
      {kPixbuf, "reftests/mandatory-bitmasks.bmp", nullptr},
      {kPixbuf, "reftests/squares.ico", nullptr},
      {kPixbuf, "reftests/rle-too-many-pixels.tga", nullptr},
      {kPixbuf, "reftests/rle-too-many-pixels-2.tga", nullptr},
  };
  std::string tgaDir = std::string(kPixbuf) + "/reftests/tga";
  std::vector<std::string> tgaNames = CorpusFiles(CorpusPath(tgaDir), ".tga");
  EXPECT_GE(tgaNames.size(), 40u);
  for (const std::string& n : tgaNames) cases.push_back({nullptr, strdup(n.c_str()), nullptr});
  for (const RefCase& c : cases) {
    std::string dir = c.dir ? CorpusPath(c.dir) : CorpusPath(tgaDir);
    std::string file = c.file;
#ifdef _WIN32
    for (char& ch : file)
      if (ch == '/') ch = '\\';
#endif
    std::string path = JoinPath(dir, file);
    std::string ref = c.ref ? JoinPath(dir, c.ref) : path + ".ref.png";
    ExpectSamePicture(DecodeFile(path, Extension(path)), DecodeReference(ref), c.file, c.dir ? 0 : TgaTolerance(c.file));
    if (!c.dir) free(const_cast<char*>(c.file));
  }
}

// An icon with DIB entries of 4, 8 and 32 bits and a 256 x 256 PNG: the dispatcher picks the PNG (the
// largest); the 128 x 128 32-bit entry, which gdk-pixbuf shows, matches its reference.
TEST(ImageCorpus, IconEntriesMatchTheReference) {
  std::string path = CorpusPath(std::string(kPixbuf) + "/reftests/bug785447.ico");
  Picture best = DecodeFile(path, ".ico");
  EXPECT_TRUE(best.ok);
  EXPECT_EQ(best.w, 256);
  EXPECT_EQ(best.h, 256);
  ImageBytes file = ReadCorpusFile(path);
  NIcoFile ico;
  IcoFileInit(&ico);
  ASSERT_TRUE(ImageFileParse(&ico.base, file.data(), static_cast<i32>(file.size())));
  Picture entry;
  NByteArray rgba = DecodeIcoEntry(&ico, 9, &entry.w, &entry.h);
  entry.ok = BytesSize(&rgba) > 0;
  entry.rgba = ToVector(rgba);
  BytesRelease(&rgba);
  ImageFileDestroy(&ico.base, 0);
  ExpectSamePicture(entry, DecodeReference(path + ".ref.png"), "bug785447.ico entry 9");
}

TEST(ImageCorpus, BrokenFilesFailOrDecodeWithoutHarm) {
  int seen = 0;
  for (const char* sub : {"fail", "randomly-modified"}) {
    std::string dir = CorpusPath(std::string(kPixbuf) + "/" + sub);
    for (const std::string& name : CorpusFiles(dir, "")) {
      Picture p = DecodeFile(JoinPath(dir, name), Extension(name));
      if (p.ok) {
        EXPECT_EQ(p.rgba.size(), size_t(p.w) * p.h * 4) << name;
      }
      ++seen;
    }
  }
  EXPECT_GT(seen, 50);
}

}  // namespace
