// test-option: native-only link:jpeg
// Go's video-001 JPEG set and the cjpeg-made files of tests/image/data/jpeg (every sampling, restart
// intervals, progressive scans, odd sizes, 16-bit tables, stray bytes in a header that the reference
// skips) decode exactly as the reference library gives
// them with its integer inverse DCT, sample replication for chroma and no block smoothing. Three
// components are YCbCr whatever the file's markers say, so the reference is asked for the same
// interpretation. Four components come from the reference as CMYK (YCCK converted by the library, as the
// file's Adobe segment says) and are turned into RGB the way ImageMagick shows Adobe's inverted inks:
// each of C, M, Y times K over 255, rounded.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "image/ImageTestUtil.h"
#include "image/NJpegFile.h"

namespace {

std::string OwnDataDir() {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of("/\\")) + "/data/jpeg";
}

struct ErrorJump {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void OnError(j_common_ptr c) { longjmp(reinterpret_cast<ErrorJump*>(c->err)->jump, 1); }
void OnMessage(j_common_ptr, int) {}

// The reference RGBA; false when the library refuses the file.
bool ReferenceRgba(const ImageBytes& file, ImageBytes* rgba, int* width, int* height) {
  jpeg_decompress_struct d;
  ErrorJump err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  int n = d.num_components;
  if (n == 3) {
    d.jpeg_color_space = JCS_YCbCr;
    d.out_color_space = JCS_RGB;
  } else if (n == 4) {
    d.out_color_space = JCS_CMYK;
  } else {
    d.out_color_space = JCS_GRAYSCALE;
  }
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  d.do_block_smoothing = FALSE;
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  int comps = d.output_components;
  std::vector<uint8_t> row(size_t(*width) * comps);
  rgba->assign(size_t(*width) * *height * 4, 0);
  while (d.output_scanline < d.output_height) {
    uint8_t* o = rgba->data() + size_t(d.output_scanline) * *width * 4;
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
    for (int x = 0; x < *width; ++x, o += 4) {
      const uint8_t* s = row.data() + size_t(x) * comps;
      if (comps == 1) {
        o[0] = o[1] = o[2] = s[0];
      } else if (comps == 3) {
        o[0] = s[0], o[1] = s[1], o[2] = s[2];
      } else {
        for (int k = 0; k < 3; ++k) o[k] = static_cast<uint8_t>((s[k] * s[3] + 127) / 255);
      }
      o[3] = 255;
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

// The transform byte of the file's Adobe segment, -1 without one.
int AdobeTransform(const ImageBytes& file) {
  static const uint8_t kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
  auto at = std::search(file.begin(), file.end(), kAdobe, kAdobe + 5);
  return file.end() - at > 11 ? at[11] : -1;
}

struct Decoded {
  bool parsed, converted;
  u8 frameMarker;
  int width, height;
  ImageBytes rgba;
};

Decoded Ours(const ImageBytes& file) {
  NJpegFile jpeg;
  JpegFileInit(&jpeg);
  Decoded r{};
  r.parsed = ImageFileParse(&jpeg.base, file.data(), static_cast<i32>(file.size()));
  NByteArray out = BytesEmpty();
  r.converted = r.parsed && JpegFileToRgba(&jpeg, &out);
  r.frameMarker = jpeg.frameMarker;
  r.width = jpeg.width;
  r.height = jpeg.height;
  r.rgba = ToVector(out);
  BytesRelease(&out);
  ImageFileDestroy(&jpeg.base, 0);
  return r;
}

void CompareFolder(const std::string& dir, const std::string& suffix, size_t minimum) {
  std::vector<std::string> names = CorpusFiles(dir, suffix);
  ASSERT_GE(names.size(), minimum) << dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ImageBytes file = ReadCorpusFile(JoinPath(dir, name));
    Decoded ours = Ours(file);
    ASSERT_TRUE(ours.parsed);
    // Arithmetic-coded frames parse but are not decoded.
    if (ours.frameMarker == 0) {
      EXPECT_FALSE(ours.converted);
      continue;
    }
    ImageBytes want;
    int w = 0, h = 0;
    ASSERT_TRUE(ReferenceRgba(file, &want, &w, &h));
    ASSERT_TRUE(ours.converted);
    ASSERT_EQ(ours.width, w);
    ASSERT_EQ(ours.height, h);
    if (name.find("truncated") != std::string::npos) continue;  // checked in JpegFileTest
    ASSERT_EQ(ours.rgba.size(), want.size());
    size_t firstDiff = 0;
    while (firstDiff < want.size() && ours.rgba[firstDiff] == want[firstDiff]) ++firstDiff;
    EXPECT_EQ(firstDiff, want.size()) << "first difference at pixel " << firstDiff / 4;
  }
}

TEST(JpegReference, GoVideoSetMatchesExactly) {
  CompareFolder(CorpusPath("/usr/share/go-1.19/src/image/testdata"), ".jpeg", 25);
}

TEST(JpegReference, GeneratedSetMatchesExactly) { CompareFolder(OwnDataDir(), ".jpg", 40); }

// The same coefficients as progressive scans (spectral selection and successive approximation), as the
// library's lossless transcoding writes them.
ImageBytes Progressive(const ImageBytes& file) {
  jpeg_decompress_struct d;
  jpeg_error_mgr derr, cerr;
  d.err = jpeg_std_error(&derr);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d);
  jpeg_compress_struct c;
  c.err = jpeg_std_error(&cerr);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  jpeg_copy_critical_parameters(&d, &c);
  jpeg_simple_progression(&c);
  jpeg_write_coefficients(&c, coefficients);
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  ImageBytes out(mem, mem + size);
  free(mem);
  return out;
}

// A phone camera's photo at its full size (3120 x 4208, 4:2:2), as shot and made progressive: the
// decoders' fast paths on real data.
TEST(JpegReference, CameraPhotoMatchesExactly) {
  ImageBytes shot = ReadCorpusFile(CorpusPath("/usr/libexec/installed-tests/gdk-pixbuf/issue70.jpg"));
  ASSERT_GT(shot.size(), 3000000u);
  const ImageBytes files[2] = {shot, Progressive(shot)};
  for (int i = 0; i < 2; ++i) {
    const ImageBytes& file = files[i];
    Decoded ours = Ours(file);
    ImageBytes want;
    int w = 0, h = 0;
    ASSERT_TRUE(ours.converted);
    EXPECT_EQ(ours.frameMarker, i == 0 ? 0xC0 : 0xC2);
    ASSERT_TRUE(ReferenceRgba(file, &want, &w, &h));
    ASSERT_EQ(ours.rgba.size(), want.size());
    EXPECT_TRUE(ours.rgba == want);
  }
}

// The reference library's CMYK samples of a file (after its own YCCK conversion).
std::vector<uint8_t> ReferenceCmyk(const ImageBytes& file, int* width, int* height) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_CMYK;
  jpeg_start_decompress(&d);
  *width = static_cast<int>(d.output_width);
  *height = static_cast<int>(d.output_height);
  std::vector<uint8_t> cmyk(size_t(*width) * *height * 4);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = cmyk.data() + size_t(d.output_scanline) * *width * 4;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return cmyk;
}

// Inks stored as they are (Adobe transform 0) and as YCCK (transform 2), with and without subsampling:
// the library writes each file from the YCCK fixture's inks.
TEST(JpegReference, CmykMatchesExactly) {
  int w = 0, h = 0;
  ImageBytes ycck = ReadCorpusFile(JoinPath(OwnDataDir(), "ycck.jpg"));
  ASSERT_EQ(AdobeTransform(ycck), 2);
  std::vector<uint8_t> cmyk = ReferenceCmyk(ycck, &w, &h);
  for (int layout = 0; layout < 4; ++layout) {
    int chroma = 1 + (layout & 1);
    J_COLOR_SPACE stored = layout & 2 ? JCS_YCCK : JCS_CMYK;
    SCOPED_TRACE(layout);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, stored);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = chroma;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = cmyk.data() + size_t(c.next_scanline) * w * 4;
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    ImageBytes file(mem, mem + size);
    free(mem);
    ASSERT_EQ(AdobeTransform(file), stored == JCS_YCCK ? 2 : 0);
    Decoded ours = Ours(file);
    ImageBytes want;
    int ww = 0, wh = 0;
    ASSERT_TRUE(ours.converted);
    ASSERT_TRUE(ReferenceRgba(file, &want, &ww, &wh));
    EXPECT_EQ(ours.rgba, want);
  }
}

}  // namespace
