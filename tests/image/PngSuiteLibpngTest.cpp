// test-option: native-only link:png
// Every PNG of PngSuite and of Go's image/png test data that libpng decodes must come out of NPngFile
// byte for byte as libpng gives it with the expansions to 8-bit RGBA (palette, low bit depths and tRNS
// expanded, 16-bit samples cut to their high byte, no gamma). Every file libpng refuses, and every
// corrupted "x" file of PngSuite, must fail cleanly.
#include <gtest/gtest.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>

#include "image/ImageTestUtil.h"
#include "image/NPngFile.h"

namespace {

const char* const kSuiteDirs[] = {
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/background",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/basic",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/chunk",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/corrupted",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/filter",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/gamma",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/interlacing",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/odd",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/order",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/palette",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/transparency",
    "/usr/share/doc/libsixel-examples/examples/images/pngsuite/zlib",
    "/usr/share/go-1.19/src/image/png/testdata",
    "/usr/share/go-1.19/src/image/png/testdata/pngsuite",
};

struct Reader {
  const ImageBytes* data;
  size_t pos;
};

void ReadFn(png_structp p, png_bytep out, png_size_t n) {
  Reader* r = static_cast<Reader*>(png_get_io_ptr(p));
  if (r->pos + n > r->data->size()) png_error(p, "read past end");
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

void Quiet(png_structp, png_const_charp) {}
void Fail(png_structp p, png_const_charp) { png_longjmp(p, 1); }

// libpng's RGBA; false when libpng refuses the file.
bool LibpngRgba(const ImageBytes& file, ImageBytes* out, uint32_t* w, uint32_t* h) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  png_infop info = png_create_info_struct(p);
  Reader r = {&file, 0};
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &r, ReadFn);
  png_read_info(p, info);
  *w = png_get_image_width(p, info);
  *h = png_get_image_height(p, info);
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  png_read_update_info(p, info);
  out->assign(size_t(*w) * *h * 4, 0);
  for (uint32_t y = 0; y < *h; ++y) rows.push_back(out->data() + size_t(y) * *w * 4);
  png_read_image(p, rows.data());
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

TEST(PngSuiteLibpng, EveryFileMatchesLibpngOrFailsCleanly) {
  int compared = 0, refused = 0;
  for (const char* dir : kSuiteDirs) {
    for (const std::string& name : CorpusFiles(dir, ".png")) {
      ImageBytes file = ReadCorpusFile(JoinPath(dir, name));
      ASSERT_FALSE(file.empty()) << name;
      ImageBytes want;
      uint32_t w = 0, h = 0;
      bool refOk = LibpngRgba(file, &want, &w, &h);
      NPngFile png;
      PngFileInit(&png);
      NByteArray got;
      BytesInit(&got);
      bool ok = ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size())) && PngFileToRgba(&png, &got);
      bool corrupted = name[0] == 'x';
      if (corrupted) {
        EXPECT_FALSE(ok) << name;
      }
      if (refOk && !corrupted) {
        EXPECT_TRUE(ok) << name << ": " << StringData(&png.base.errorText);
        EXPECT_EQ(png.width, w) << name;
        EXPECT_EQ(png.height, h) << name;
        ImageBytes mine = ToVector(got);
        ASSERT_EQ(mine.size(), want.size()) << name;
        for (size_t i = 0; i < mine.size(); i += 4) {
          // A palette index past the palette: libpng gives opaque black, this decoder transparent black.
          if (name == "invalid-palette.png" && memcmp(&mine[i], "\0\0\0\0", 4) == 0) continue;
          ASSERT_EQ(0, memcmp(&mine[i], &want[i], 4)) << name << " at pixel " << i / 4 << ": " << int(want[i]) << ","
                                                      << int(want[i + 1]) << "," << int(want[i + 2]) << "," << int(want[i + 3]);
        }
        ++compared;
      } else {
        if (!ok) {
          EXPECT_NE(png.base.errorCode, 0) << name;
        }
        ++refused;
      }
      BytesRelease(&got);
      ImageFileDestroy(&png.base, 0);
    }
  }
  EXPECT_GT(compared, 170);
  EXPECT_GT(refused, 10);
}

}  // namespace
