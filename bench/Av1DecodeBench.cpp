// Decoding AV1 key frames (1024 x 768 at 8 bits 4:2:0, at 10 bits 4:4:4, and screen content with intra
// block copy; full-size 8-bit 4:2:0 stills: a 1560 x 2104 photo-like picture and a 1988 x 1362 screenshot;
// all made by scripts/make-av1-corpus.py) against libdav1d with one thread, with its SIMD on and
// with it masked off (dav1d_set_cpu_flags_mask), and against libaom with one thread (its SIMD on). Every
// plane of every decoder is compared first. Throughput counts output pixels (10^6 per second). --smoke
// decodes the small 4:2:0 and block-copy corpus streams once and compares.
// bench-option: link:dav1d
// bench-option: link:aom
#include <aom/aom_decoder.h>
#include <aom/aomdx.h>
#include <dav1d/dav1d.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NRuntime.h"
#include "image/avif/NAv1DecodeStill.h"

extern "C" void dav1d_set_cpu_flags_mask(unsigned mask);  // exported, not declared in the public headers

namespace {

std::vector<uint8_t> CorpusFile(const std::string& name) {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of("/\\")) + "/../tests/image/avif/data/";
  NByteArray a = ReadWholeFile((dir + name).c_str());
  std::vector<uint8_t> v(BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
  return v;
}

void FreeNothing(const uint8_t*, void*) {}

// One picture through libdav1d; calls keep(picture) before releasing it. False on any failure.
template <typename Keep>
bool PeerDecode(const std::vector<uint8_t>& stream, Keep keep) {
  Dav1dSettings s;
  dav1d_default_settings(&s);
  s.n_threads = 1;
  s.max_frame_delay = 1;
  s.apply_grain = 0;
  Dav1dContext* c = nullptr;
  if (dav1d_open(&c, &s) < 0) return false;
  Dav1dData data;
  bool ok = dav1d_data_wrap(&data, stream.data(), stream.size(), FreeNothing, nullptr) == 0;
  Dav1dPicture pic;
  memset(&pic, 0, sizeof(pic));
  int got = -1;
  while (ok && data.sz > 0) {
    int r = dav1d_send_data(c, &data);
    if (r < 0 && r != DAV1D_ERR(EAGAIN)) ok = false;
    got = dav1d_get_picture(c, &pic);
    if (got == 0) break;
  }
  if (ok && got != 0) got = dav1d_get_picture(c, &pic);
  ok = ok && got == 0;
  if (ok) {
    keep(pic);
    dav1d_picture_unref(&pic);
  }
  if (data.sz > 0) dav1d_data_unref(&data);
  dav1d_close(&c);
  return ok;
}

// One picture through libaom (one thread); calls keep(image) while the decoder still owns it.
template <typename Keep>
bool AomDecode(const std::vector<uint8_t>& stream, Keep keep) {
  aom_codec_ctx_t c;
  aom_codec_dec_cfg_t cfg;
  memset(&cfg, 0, sizeof(cfg));
  cfg.threads = 1;
  cfg.allow_lowbitdepth = 1;
  if (aom_codec_dec_init(&c, aom_codec_av1_dx(), &cfg, 0) != AOM_CODEC_OK) return false;
  bool ok = aom_codec_decode(&c, stream.data(), stream.size(), nullptr) == AOM_CODEC_OK;
  aom_codec_iter_t iter = nullptr;
  aom_image_t* img = ok ? aom_codec_get_frame(&c, &iter) : nullptr;
  if (img) keep(*img);
  aom_codec_destroy(&c);
  return img != nullptr;
}

// Whether a peer's planes (rows of 8-bit or 16-bit samples) equal ours.
bool SamePlanes(const NAv1Image& ours, int planes, const void* const data[3], const ptrdiff_t stride[3], bool wide) {
  for (int i = 0; i < planes; i++) {
    const uint16_t* mine = reinterpret_cast<const uint16_t*>(BytesData(&ours.planes[i]));
    for (int y = 0; y < ours.planeHeight[i]; y++) {
      const uint8_t* row = static_cast<const uint8_t*>(data[i]) + y * stride[i];
      for (int x = 0; x < ours.planeWidth[i]; x++) {
        int v = wide ? reinterpret_cast<const uint16_t*>(row)[x] : row[x];
        if (mine[y * ours.planeStride[i] + x] != v) return false;
      }
    }
  }
  return true;
}

bool SameAsDav1d(const NAv1Image& ours, const Dav1dPicture& p) {
  if (ours.width != p.p.w || ours.height != p.p.h || ours.bitDepth != p.p.bpc) return false;
  const void* data[3] = {p.data[0], p.data[1], p.data[2]};
  ptrdiff_t stride[3] = {p.stride[0], p.stride[1], p.stride[1]};
  return SamePlanes(ours, p.p.layout == DAV1D_PIXEL_LAYOUT_I400 ? 1 : 3, data, stride, p.p.bpc > 8);
}

bool SameAsAom(const NAv1Image& ours, const aom_image_t& p) {
  if (ours.width != static_cast<int32_t>(p.d_w) || ours.height != static_cast<int32_t>(p.d_h) ||
      ours.bitDepth != static_cast<int32_t>(p.bit_depth)) {
    return false;
  }
  const void* data[3] = {p.planes[0], p.planes[1], p.planes[2]};
  ptrdiff_t stride[3] = {p.stride[0], p.stride[1], p.stride[2]};
  return SamePlanes(ours, p.monochrome ? 1 : 3, data, stride, (p.fmt & AOM_IMG_FMT_HIGHBITDEPTH) != 0);
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  const char* names[] = {"bench-1024x768-8.obu", "bench-1024x768-444-10.obu", "bench-1024x768-screen.obu",
                         "bench-1560x2104-photo.obu", "bench-1988x1362-screen.obu"};
  const char* smokeNames[] = {"k420-8-default.obu", "k420-8-intrabc.obu"};
  std::vector<std::string> inputs;
  if (o.smoke) {
    inputs.assign(smokeNames, smokeNames + 2);
  } else {
    inputs.assign(names, names + sizeof(names) / sizeof(names[0]));
  }
  int failures = 0;
  PrintHeader("AV1 still decoding vs dav1d and libaom (one thread), megapixels per second", "Mpx/s");
  for (const std::string& name : inputs) {
    std::vector<uint8_t> stream = CorpusFile(name);
    NAv1Image image = {};
    bool ok = !stream.empty() &&
              Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), &image, nullptr, 0) &&
              PeerDecode(stream, [&](const Dav1dPicture& p) { ok = SameAsDav1d(image, p); });
    bool sameAsAom = false;
    ok = ok && AomDecode(stream, [&](const aom_image_t& p) { sameAsAom = SameAsAom(image, p); }) && sameAsAom;
    ok = ok && BytesSize(&image.planes[0]) > 0;
    if (!ok) {
      printf("%-30s OUTPUT MISMATCH\n", name.c_str());
      ++failures;
    } else if (!o.smoke) {
      double pixels = double(image.width) * image.height;
      auto ours = [&] {
        NAv1Image x = {};
        Av1DecodeStill(stream.data(), static_cast<int32_t>(stream.size()), &x, nullptr, 0);
        Av1ImageRelease(&x);
      };
      auto peer = [&] { PeerDecode(stream, [](const Dav1dPicture&) {}); };
      std::string simd = name + " dav1d simd";
      PrintRow(simd.c_str(), BenchCompare(o, pixels, ours, peer));
      dav1d_set_cpu_flags_mask(0);
      std::string plain = name + " dav1d no simd";
      PrintRow(plain.c_str(), BenchCompare(o, pixels, ours, peer));
      dav1d_set_cpu_flags_mask(~0u);
      auto aom = [&] { AomDecode(stream, [](const aom_image_t&) {}); };
      std::string libaom = name + " libaom";
      PrintRow(libaom.c_str(), BenchCompare(o, pixels, ours, aom));
    }
    Av1ImageRelease(&image);
  }
  return failures ? 1 : 0;
}
