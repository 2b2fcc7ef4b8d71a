// bench-option: link:webp
// WebP decoding to 8-bit RGBA against libwebp on the same files, encoded here by libwebp (default
// settings, lossy and lossless) from real pictures at their full size: a camera photo (gdk-pixbuf's test
// data, 3120 x 4208) and three screenshots (two from valgrind's documentation, one of them mostly text,
// and one from libsixel's); plus generated ones: a
// lossy picture with eight token partitions, a flat graphic lossless (palette) and a lossy picture with
// compressed alpha. The encoded files are kept in the system's temporary folder, since encoding the
// photo losslessly takes longer than the whole run. Both sides decode from memory to RGBA with plain
// (point-sampled) chroma upsampling; ours goes through the front end (file object, container, decoder).
// Like for like: each call of either side decodes a whole file into a fresh RGBA buffer that it allocates
// itself (libwebp's WebPDecode with its own output buffer, freed after the call).
// Outputs are compared first: lossless and alpha exactly, lossy RGB within 1 (the rounding of the YUV to
// RGB conversion). Throughput counts RGBA bytes out.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchInputs.h"
#include "BenchCpuLevels.h"
#include "BenchDecodeRows.h"
#include "BenchRng.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NImageDecode.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Photo(int w, int h, bool alpha) {
  Bytes px(size_t(w) * h * 4);
  BenchRng rng{0x9E3779B97F4A7C15ULL};
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      int n = static_cast<int>(rng.Next64() % 7) - 3;
      unsigned char* p = &px[(size_t(y) * w + i) * 4];
      p[0] = static_cast<unsigned char>(std::min(255, std::max(0, int(i * 255 / w) + n)));
      p[1] = static_cast<unsigned char>(std::min(255, std::max(0, int(y * 255 / h) + n)));
      p[2] = static_cast<unsigned char>(std::min(255, std::max(0, int((i ^ y) & 255) / 2 + n)));
      p[3] = alpha ? static_cast<unsigned char>(std::min(255, (i + y) % 300)) : 255;
    }
  return px;
}

Bytes Graphic(int w, int h) {
  static const unsigned char kColours[6][4] = {{255, 255, 255, 255}, {30, 30, 30, 255}, {200, 40, 40, 255},
                                               {40, 160, 60, 255},   {20, 90, 200, 255},  {250, 200, 0, 255}};
  Bytes px(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      int c = ((i / 37) + (y / 23) * 3 + ((i * i + y) % 97 == 0)) % 6;
      memcpy(&px[(size_t(y) * w + i) * 4], kColours[c], 4);
    }
  return px;
}

Bytes Encode(const Bytes& px, int w, int h, bool lossless, int partitions) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = lossless;
  config.partitions = partitions;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = w;
  pic.height = h;
  pic.use_argb = lossless;
  WebPPictureImportRGBA(&pic, px.data(), w * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  Bytes out;
  if (WebPEncode(&config, &pic)) out.assign(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&pic);
  return out;
}

// A picture file decoded by our own front end (the inputs are JPEG and PNG files).
bool LoadPicture(const char* path, Bytes* px, int* w, int* h) {
  Bytes file = BenchReadFile(path);
  NByteArray out;
  BytesInit(&out);
  i32 ww = 0, hh = 0;
  bool ok = !file.empty() && DecodeImageBytes(file.data(), static_cast<i32>(file.size()), nullptr, &ww, &hh, &out, nullptr);
  if (ok) px->assign(BytesData(&out), BytesData(&out) + BytesSize(&out));
  BytesRelease(&out);
  *w = ww;
  *h = hh;
  return ok;
}

// The encoding of a real picture, from the cache when an earlier run made it.
Bytes EncodeCached(const std::string& key, const Bytes& px, int w, int h, bool lossless) {
  std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/nimbus-webp-bench-" + key + ".webp";
  Bytes cached = BenchReadFile(path.c_str());
  if (!cached.empty()) return cached;
  Bytes file = Encode(px, w, h, lossless, 0);
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);
  }
  return file;
}

bool Reference(const Bytes& file, Bytes* rgba) {
  WebPDecoderConfig cfg;
  WebPInitDecoderConfig(&cfg);
  cfg.options.no_fancy_upsampling = 1;
  cfg.output.colorspace = MODE_RGBA;
  if (WebPDecode(file.data(), file.size(), &cfg) != VP8_STATUS_OK) return false;
  if (rgba) rgba->assign(cfg.output.u.RGBA.rgba, cfg.output.u.RGBA.rgba + size_t(cfg.output.width) * cfg.output.height * 4);
  WebPFreeDecBuffer(&cfg.output);
  return true;
}

// Timed: libwebp decodes into its own buffer, which is all a program needs.
bool ReferenceTimed(const Bytes& file) { return Reference(file, nullptr); }

bool Ours(const Bytes& file, NByteArray* out) {
  i32 w = 0, h = 0;
  return DecodeImageBytes(file.data(), static_cast<i32>(file.size()), nullptr, &w, &h, out, nullptr);
}

const int kLossy = 1;

// Lossless and alpha exactly, lossy colours within one step.
bool Same(const BenchDecodeInput& in, const NByteArray& mine, const Bytes& ref) {
  if (BytesSize(&mine) != ref.size()) return false;
  for (size_t i = 0; i < ref.size(); ++i) {
    int d = abs(int(BytesData(&mine)[i]) - int(ref[i]));
    if (d > (i % 4 == 3 || in.kind != kLossy ? 0 : 1)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  BenchKeepHeapWarm();
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  int w = o.smoke ? 64 : 1280, h = o.smoke ? 48 : 960;
  std::vector<BenchDecodeInput> inputs;
  struct Real {
    const char* key;
    const char* name;
    const char* path;
  };
  static const Real kReal[] = {
      {"photo", "camera photo 3120x4208", "/usr/libexec/installed-tests/gdk-pixbuf/issue70.jpg"},
      {"kcachegrind", "screenshot 961x636", "/usr/share/doc/valgrind/html/images/kcachegrind_xtree.png"},
      {"vimperator", "browser screenshot 582x746", "/usr/share/doc/libsixel-examples/examples/images/vimperator3.png"},
      {"dh-tree", "text screenshot 1175x1370", "/usr/share/doc/valgrind/html/images/dh-tree.png"},
  };
  for (const Real& r : kReal) {
    if (o.smoke) break;
    if (!BenchWanted(o, (std::string(r.name) + " lossy").c_str()) && !BenchWanted(o, (std::string(r.name) + " lossless").c_str()))
      continue;
    Bytes px;
    int rw = 0, rh = 0;
    if (!LoadPicture(r.path, &px, &rw, &rh)) {
      printf("%-52s MISSING INPUT %s\n", r.name, r.path);
      continue;
    }
    for (int lossless = 0; lossless < 2; ++lossless) {
      std::string name = std::string(r.name) + (lossless ? " lossless" : " lossy");
      if (BenchWanted(o, name.c_str()))
        inputs.push_back({name, EncodeCached(std::string(r.key) + (lossless ? "-ll" : "-q75"), px, rw, rh, lossless),
                          lossless ? 0 : kLossy});
    }
  }
  Bytes photo = Photo(w, h, false), graphic = Graphic(w, h), alpha = Photo(w, h, true);
  inputs.push_back({"generated lossy, 8 partitions", Encode(photo, w, h, false, 3), kLossy});
  inputs.push_back({"generated graphic lossless (palette)", Encode(graphic, w, h, true, 0), 0});
  inputs.push_back({"generated lossy + alpha", Encode(alpha, w, h, false, 0), kLossy});
  // Every row at each processor level: the outputs are compared, then timed, with that level's kernels.
  int failures = 0;
  BenchForEachCpuLevel([&](const BenchCpuLevel& cpu) {
    const std::string title = std::string("WebP decode to RGBA vs libwebp [") + cpu.name + "]";
    failures += BenchDecodeRows(o, title.c_str(), {Ours, Reference, Same, ReferenceTimed}, inputs);
  });
  return failures ? 1 : 0;
}
