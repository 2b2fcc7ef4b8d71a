// bench-option: link:png
// PNG decoding to 8-bit RGBA against libpng on the same files: Go's benchmark PNGs (grey, palette, RGB,
// RGBA, interlaced) and two larger photo-like pictures written by libpng with its default filtering.
// Both sides parse from memory, check every CRC, inflate, unfilter and expand to RGBA; outputs are
// compared before timing. Throughput counts RGBA bytes out.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BenchCpuLevels.h"
#include "BenchDecodeRows.h"
#include "BenchRng.h"
#include "BenchInputs.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NPngFile.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Borrows the file bytes and owns nothing. ReadFn advances pos, so the vector and this struct must
// both outlive the libpng calls that read through them.
struct Reader {
  const Bytes* data;
  size_t pos;
};

void ReadFn(png_structp p, png_bytep out, png_size_t n) {
  Reader* r = static_cast<Reader*>(png_get_io_ptr(p));
  // png_error does not return: it calls Fail, which jumps back to the setjmp in LibpngDecode, so
  // the copy below never runs past the end of the file.
  if (r->pos + n > r->data->size()) png_error(p, "short");
  memcpy(out, r->data->data() + r->pos, n);
  r->pos += n;
}

// libpng requires an error handler that does not return. The 1 passed here is what makes setjmp
// yield nonzero and take the cleanup branch.
void Fail(png_structp p, png_const_charp) { png_longjmp(p, 1); }
void Quiet(png_structp, png_const_charp) {}

bool LibpngDecode(const Bytes& file, Bytes* out) {
  png_structp p = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Quiet);
  png_infop info = png_create_info_struct(p);
  Reader r = {&file, 0};
  std::vector<png_bytep> rows;
  // Must stand before the first call that reads the file, because every error raised below lands
  // here, frees both libpng structs and reports false.
  if (setjmp(png_jmpbuf(p))) {
    png_destroy_read_struct(&p, &info, nullptr);
    return false;
  }
  png_set_read_fn(p, &r, ReadFn);
  png_read_info(p, info);
  png_uint_32 w = png_get_image_width(p, info), h = png_get_image_height(p, info);
  // The four transforms together bring every colour type to four 8-bit samples per pixel, which
  // the row stride of w * 4 depends on. The filler 0xFF is added just where a picture has no alpha
  // of its own.
  png_set_expand(p);
  png_set_strip_16(p);
  png_set_gray_to_rgb(p);
  png_set_add_alpha(p, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(p);
  // Applies the transforms requested above, so it has to follow them and precede the pixel reads.
  png_read_update_info(p, info);
  // Sized before the row pointers are taken, since a later resize could move the buffer and leave
  // them dangling.
  out->resize(size_t(w) * h * 4);
  for (png_uint_32 y = 0; y < h; ++y) rows.push_back(out->data() + size_t(y) * w * 4);
  png_read_image(p, rows.data());
  // Reads the chunks after the pixels up to IEND, so a file cut off behind its image data still
  // fails.
  png_read_end(p, nullptr);
  png_destroy_read_struct(&p, &info, nullptr);
  return true;
}

bool OursDecode(const Bytes& file, NByteArray* out) {
  NPngFile png;
  PngFileInit(&png);
  // The conversion runs only after a successful parse, while the destroy below runs either way, so
  // a rejected file gives up its state too.
  bool ok = ImageFileParse(&png.base, file.data(), static_cast<i32>(file.size())) && PngFileToRgba(&png, out);
  ImageFileDestroy(&png.base, 0);
  return ok;
}

void WriteFn(png_structp p, png_bytep data, png_size_t n) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(p));
  out->insert(out->end(), data, data + n);
}
void FlushFn(png_structp) {}

// A smooth picture with texture and noise, encoded by libpng with its default adaptive filtering.
Bytes MakePhotoPng(unsigned w, unsigned h, int channels) {
  Bytes px(size_t(w) * h * channels);
  BenchRng rng{88172645463325252ULL};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned i = 0; i < w; ++i) {
      unsigned long long x = rng.Next64();
      // One draw serves all three colours of a pixel: x % 9 is 0 to 8, so the noise is -4 to 4. In
      // red the sum is unsigned and wraps, but the cast to int restores the sign: column 0 with
      // noise -4 becomes -4 and is clamped to 0.
      int noise = static_cast<int>(x % 9) - 4;
      unsigned char* p = &px[(size_t(y) * w + i) * channels];
      p[0] = static_cast<unsigned char>(std::min(255, std::max(0, int((i * 255) / w + noise))));
      // A vertical ramp plus a checkerboard of 16-pixel squares: at i = 16, y = 0 the square index
      // is odd, so 20 is added before the noise.
      p[1] = static_cast<unsigned char>(std::min(255, std::max(0, int((y * 255) / h + ((i / 16 + y / 16) % 2) * 20) + noise)));
      p[2] = static_cast<unsigned char>(std::min(255, std::max(0, int(((i + y) * 255) / (w + h)) + noise)));
      // Alpha stays within 192 to 255: i = 10, y = 7 gives 70 % 64 = 6, hence 249.
      if (channels == 4) p[3] = static_cast<unsigned char>(255 - (i * y) % 64);
    }
  Bytes out;
  png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(p);
  if (setjmp(png_jmpbuf(p))) return Bytes();
  png_set_write_fn(p, &out, WriteFn, FlushFn);
  png_set_IHDR(p, info, w, h, 8, channels == 4 ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(p, info);
  for (unsigned y = 0; y < h; ++y) png_write_row(p, &px[size_t(y) * w * channels]);
  png_write_end(p, info);
  png_destroy_write_struct(&p, &info);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  std::vector<BenchDecodeInput> inputs;
  const char* dir = "/usr/share/go-1.19/src/image/png/testdata/";
  for (const char* n : {"benchGray.png", "benchPaletted.png", "benchRGB.png", "benchNRGBA-gradient.png",
                        "benchNRGBA-opaque.png", "benchRGB-interlace.png"})
    inputs.push_back({n, BenchReadFile((std::string(dir) + n).c_str()), 0});
  unsigned side = o.smoke ? 64 : 1536;
  inputs.push_back({"photo RGB (generated)", MakePhotoPng(side, side * 3 / 4, 3), 0});
  inputs.push_back({"photo RGBA (generated)", MakePhotoPng(side, side * 3 / 4, 4), 0});
  // Every row at each processor level: the outputs are compared, then timed, with that level's kernels.
  int failures = 0;
  BenchForEachCpuLevel([&](const BenchCpuLevel& cpu) {
    const std::string title = std::string("PNG decoding vs libpng [") + cpu.name + "]";
    failures += BenchDecodeRows(o, title.c_str(), {OursDecode, LibpngDecode, nullptr, nullptr}, inputs);
  });
  return failures ? 1 : 0;
}
