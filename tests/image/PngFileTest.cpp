// NPngFile on small files built in memory, and on the installed PngSuite (valid files decode, every
// corrupted "x" file fails).
#include <gtest/gtest.h>
#include <string.h>

#include "image/ImageTestUtil.h"
#include "image/NPngFile.h"

namespace {

struct PngResult {
  bool parsed = false;
  bool converted = false;
  i32 code = 0;
  std::string text;
  ImageBytes rgba;
};

PngResult Decode(const ImageBytes& file) {
  PngResult r;
  NPngFile png;
  PngFileInit(&png);
  r.parsed = ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size()));
  if (r.parsed) {
    NByteArray out;
    BytesInit(&out);
    r.converted = PngFileToRgba(&png, &out);
    r.rgba = ToVector(out);
    BytesRelease(&out);
  }
  r.code = png.base.errorCode;
  r.text = StringData(&png.base.errorText);
  ImageFileDestroy(&png.base, 0);
  return r;
}

// A 2 x 2 RGB image, all rows with filter None.
ImageBytes Rgb2x2() {
  return MakePng(2, 2, 8, 2, {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12});
}

TEST(PngFile, DecodesAndSerialisesBackToTheSameBytes) {
  ImageBytes file = Rgb2x2();
  PngResult r = Decode(file);
  ASSERT_TRUE(r.converted) << r.text;
  EXPECT_EQ(r.rgba, (ImageBytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
  NPngFile png;
  PngFileInit(&png);
  ASSERT_TRUE(ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size())));
  NByteArray again = ImageFileSerialize(&png.base);
  EXPECT_EQ(ToVector(again), file);
  BytesRelease(&again);
  EXPECT_STREQ(ImageFileFormatName(&png.base), "PNG");
  EXPECT_STREQ(ImageFileMimeType(&png.base), "image/png");
  NPropBag* bag = ImageFileToPropBag(&png.base);
  ASSERT_NE(bag, nullptr);
  PropBagAddRef(bag);
  EXPECT_EQ(PropBagGet(bag, 1).payload.u, 2u);
  EXPECT_EQ(PropBagGet(bag, 8).payload.u, 3u);  // IHDR, IDAT, IEND
  EXPECT_STREQ(static_cast<const char*>(PropBagGet(bag, 201).payload.p), "IDAT");
  PropBagRelease(bag);
  ImageFileDestroy(&png.base, 0);
}

TEST(PngFile, ChunkWalkErrors) {
  ImageBytes good = Rgb2x2();
  ImageBytes trailing = good;
  trailing.push_back(0);
  EXPECT_TRUE(Decode(trailing).converted);

  ImageBytes noEnd(good.begin(), good.end() - 12);  // drop IEND
  EXPECT_TRUE(Decode(noEnd).converted);
  noEnd.push_back(0);
  PngResult r = Decode(noEnd);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.text, "chunk header truncated");

  ImageBytes badCrc = MakePng(2, 2, 8, 2, {0, 1, 2, 3, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12}, {{"tEXt", {'a', 0, 'b'}}});
  badCrc[33 + 8 + 2] ^= 1;  // a byte of the ancillary chunk's data
  r = Decode(badCrc);
  EXPECT_FALSE(r.parsed);
  EXPECT_EQ(r.code, 5);
  EXPECT_EQ(r.text, "chunk CRC32 mismatch");

  ImageBytes sig = good;
  sig[1] = 'Q';
  EXPECT_EQ(Decode(sig).text, "not a PNG (signature mismatch)");
}

TEST(PngFile, HeaderAndPaletteChecks) {
  struct Case {
    ImageBytes file;
    i32 code;
    const char* text;
  };
  const ImageBytes row = {0, 0};
  const Case cases[] = {
      {MakePng(1, 1, 8, 0, row, {{"PLTE", {1, 2, 3}}}), 6, "PLTE not allowed for grayscale (colorType 0/4)"},
      {MakePng(1, 1, 3, 0, row), 6, "invalid ColorType × BitDepth combination"},
      {MakePng(1, 1, 16, 3, row), 6, "invalid ColorType × BitDepth combination"},
      {MakePng(1, 1, 1, 3, row, {{"PLTE", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}), 6, "PLTE has more entries than bitDepth allows"},
      {MakePng(1, 1, 8, 3, row, {{"PLTE", {1, 2}}}), 6, "PLTE size invalid (1..256 RGB triplets)"},
      {MakePng(0, 1, 8, 0, row), 5, "IHDR width/height cannot be 0"},
      {MakePng((1u << 30) + 1, 1, 8, 0, row), 6, "width/height > 2^30"},
      {MakePng(1, 1, 8, 0, row, {}, 2), 6, "interlaceMethod must be 0 or 1"},
  };
  for (const Case& c : cases) {
    PngResult r = Decode(c.file);
    EXPECT_FALSE(r.parsed) << c.text;
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.text, c.text);
  }
  ImageBytes noIdat = PngHeader(1, 1, 8, 0);
  AppendChunk(&noIdat, "IEND", {});
  EXPECT_EQ(Decode(noIdat).text, "no IDAT chunk (no pixel data)");
}

TEST(PngFile, PixelConversionRules) {
  // Palette with 2 entries and a pixel of index 3: transparent black.
  PngResult r = Decode(MakePng(2, 1, 2, 3, {0, 0x30}, {{"PLTE", {10, 20, 30, 40, 50, 60}}}));
  ASSERT_TRUE(r.converted) << r.text;
  EXPECT_EQ(r.rgba, (ImageBytes{10, 20, 30, 255, 0, 0, 0, 0}));
  // 16-bit grey with tRNS: only the exact 16-bit key is transparent.
  r = Decode(MakePng(2, 1, 16, 0, {0, 0x12, 0x34, 0x12, 0x35}, {{"tRNS", {0x12, 0x34}}}));
  ASSERT_TRUE(r.converted) << r.text;
  EXPECT_EQ(r.rgba, (ImageBytes{0x12, 0x12, 0x12, 0, 0x12, 0x12, 0x12, 255}));
  // 1 x 1 interlaced image: only the first pass carries data.
  r = Decode(MakePng(1, 1, 8, 0, {0, 77}, {}, 1));
  ASSERT_TRUE(r.converted) << r.text;
  EXPECT_EQ(r.rgba, (ImageBytes{77, 77, 77, 255}));
}

TEST(PngFile, ImageDataLengthRules) {
  // One inflated byte too many: refused without interlacing, ignored with it.
  PngResult r = Decode(MakePng(1, 1, 8, 0, {0, 5, 9}));
  EXPECT_TRUE(r.parsed);
  EXPECT_FALSE(r.converted);
  EXPECT_EQ(r.text, "row unfilter failed (length mismatch / bad filter type)");
  EXPECT_TRUE(Decode(MakePng(1, 1, 8, 0, {0, 5, 9}, {}, 1)).converted);

  // IDAT chunks separated by another chunk, and an empty IDAT among them, form one stream.
  ImageBytes z = ZlibStored({0, 1, 2, 3, 0, 4, 5, 6});
  ImageBytes file = PngHeader(1, 2, 8, 2);
  AppendChunk(&file, "IDAT", ImageBytes(z.begin(), z.begin() + 5));
  AppendChunk(&file, "IDAT", {});
  AppendChunk(&file, "tEXt", {'k', 0, 'v'});
  AppendChunk(&file, "IDAT", ImageBytes(z.begin() + 5, z.end()));
  AppendChunk(&file, "IEND", {});
  r = Decode(file);
  ASSERT_TRUE(r.converted) << r.text;
  EXPECT_EQ(r.rgba, (ImageBytes{1, 2, 3, 255, 4, 5, 6, 255}));
}

TEST(PngFile, ImageDataCannotInflatePastWhatTheHeaderImplies) {
  // A 16 x 16 grey header (272 bytes of rows) over image data that inflates to 1 MiB: refused while
  // inflating, instead of expanding first and checking after.
  ImageBytes big(1 << 20, 0);
  PngResult r = Decode(MakePng(16, 16, 8, 0, big));
  EXPECT_TRUE(r.parsed);
  EXPECT_FALSE(r.converted);
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.text, "IDAT inflate failed (bad zlib header / Adler-32 mismatch / reserved BTYPE)");
}

TEST(PngFile, PixelLimitComesBeforeTheImageData) {
  // 8193 x 8193 parses; the conversion refuses it before touching the (tiny, bogus) image data.
  PngResult r = Decode(MakePng(8193, 8193, 8, 0, {0, 1}));
  EXPECT_TRUE(r.parsed);
  EXPECT_FALSE(r.converted);
  EXPECT_EQ(r.code, 6);
  EXPECT_EQ(r.text, "image exceeds pixel limit");
}

const char* const kPngSuite = "/usr/share/doc/libsixel-examples/examples/images/pngsuite";

TEST(PngFile, PngSuiteValidFilesDecodeAndCorruptedOnesFail) {
  const char* const dirs[] = {"background", "basic", "chunk", "corrupted", "filter", "gamma",
                              "interlacing", "odd", "order", "palette", "transparency", "zlib"};
  int valid = 0, corrupted = 0;
  for (const char* d : dirs) {
    std::string dir = CorpusPath(std::string(kPngSuite) + "/" + d);
    for (const std::string& name : CorpusFiles(dir, ".png")) {
      PngResult r = Decode(ReadCorpusFile(JoinPath(dir, name)));
      if (name[0] == 'x') {
        EXPECT_FALSE(r.converted) << name;
        EXPECT_NE(r.code, 0) << name;
        ++corrupted;
      } else {
        EXPECT_TRUE(r.converted) << name << ": " << r.text;
        ++valid;
      }
    }
  }
  EXPECT_GT(valid, 150);
  EXPECT_GE(corrupted, 14);
}

}  // namespace
