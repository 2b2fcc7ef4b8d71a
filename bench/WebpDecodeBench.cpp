// bench-option: link:webp
// WebP decoding to 8-bit RGBA against libwebp on the same files, encoded here by libwebp from generated
// pictures: a photo-like picture lossless and lossy (default settings, and eight token partitions), a
// flat graphic lossless (palette) and lossy, and a lossy picture with compressed alpha. Both sides decode
// from memory to RGBA with plain (point-sampled) chroma upsampling; ours goes through the front end
// (file object, container, decoder). Outputs are compared first: lossless and alpha exactly, lossy RGB
// within 1 (the rounding of the YUV to RGB conversion). Throughput counts RGBA bytes out.
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NRuntime.h"
#include "image/NImageDecode.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Photo(int w, int h, bool alpha) {
  Bytes px(size_t(w) * h * 4);
  unsigned long long x = 0x9E3779B97F4A7C15ULL;
  for (int y = 0; y < h; ++y)
    for (int i = 0; i < w; ++i) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      int n = static_cast<int>(x % 7) - 3;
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

bool Ours(const Bytes& file, NByteArray* out) {
  i32 w = 0, h = 0;
  return DecodeImageBytes(file.data(), static_cast<i32>(file.size()), nullptr, &w, &h, out, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  int w = o.smoke ? 64 : 1280, h = o.smoke ? 48 : 960;
  struct Input {
    const char* name;
    Bytes file;
    bool lossy;
  };
  Bytes photo = Photo(w, h, false), graphic = Graphic(w, h), alpha = Photo(w, h, true);
  const Input inputs[] = {
      {"photo lossless", Encode(photo, w, h, true, 0), false},
      {"graphic lossless (palette)", Encode(graphic, w, h, true, 0), false},
      {"photo lossy", Encode(photo, w, h, false, 0), true},
      {"photo lossy, 8 partitions", Encode(photo, w, h, false, 3), true},
      {"graphic lossy", Encode(graphic, w, h, false, 0), true},
      {"photo lossy + alpha", Encode(alpha, w, h, false, 0), true},
  };
  int failures = 0;
  PrintHeader("WebP decode to RGBA vs libwebp");
  for (const Input& in : inputs) {
    if (!BenchWanted(o, in.name)) continue;
    Bytes ref;
    NByteArray mine;
    BytesInit(&mine);
    bool ok = !in.file.empty() && Reference(in.file, &ref) && Ours(in.file, &mine) && BytesSize(&mine) == ref.size();
    for (size_t i = 0; ok && i < ref.size(); ++i) {
      int d = abs(int(BytesData(&mine)[i]) - int(ref[i]));
      ok = i % 4 == 3 || !in.lossy ? d == 0 : d <= 1;
    }
    BytesRelease(&mine);
    if (!ok) {
      printf("%-52s OUTPUT MISMATCH\n", in.name);
      ++failures;
      continue;
    }
    if (o.smoke) continue;
    PrintRow(in.name, BenchCompare(
                          o, double(w) * h * 4,
                          [&] {
                            NByteArray a;
                            BytesInit(&a);
                            Ours(in.file, &a);
                            BytesRelease(&a);
                          },
                          [&] { Reference(in.file, nullptr); }));
  }
  return failures ? 1 : 0;
}
