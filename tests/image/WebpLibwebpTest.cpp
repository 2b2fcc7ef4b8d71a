// test-option: native-only link:webp
// Every still WebP of the corpora, and pictures encoded here under a table of encoder settings, decode
// as the reference decoder (libwebp) decodes them: lossless and alpha byte for byte; lossy frames with
// identical Y, U and V planes, and RGB within 1 of the reference's plain (point-sampled) upsampling,
// the only difference being the rounding of its fixed-point YUV to RGB conversion.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "image/NVp8.h"
#include "image/NWebpFile.h"
#include "image/Vp8TestStreams.h"
#include "image/WebpTestUtil.h"

namespace {

// Decodes the same WebP bytes twice, once through libwebp and once through the project's front
// end, and compares the results. The tests at the end gather the bytes from corpus files, from
// libwebp's encoder and from hand-built VP8 frames, and pass them to one comparison. That
// comparison demands equal pixels for lossless input; for lossy input it checks the decoded planes
// first and then RGB and alpha. The expected output is what libwebp decodes, not the picture that
// was encoded, so encoder loss cannot fail a test.
struct Reference {
  bool ok = false;
  int width = 0, height = 0;
  ImageBytes rgba;
};

Reference LibwebpRgba(const ImageBytes& file) {
  Reference r;
  WebPDecoderConfig cfg;
  WebPInitDecoderConfig(&cfg);
  cfg.options.no_fancy_upsampling = 1;
  cfg.output.colorspace = MODE_RGBA;
  if (WebPDecode(file.data(), file.size(), &cfg) != VP8_STATUS_OK) return r;
  r.ok = true;
  r.width = cfg.output.width;
  r.height = cfg.output.height;
  // The copy must come before WebPFreeDecBuffer, which releases these pixels. It takes rows as
  // tightly packed, width * 4 bytes each, as libwebp lays out an RGBA buffer it allocates itself.
  r.rgba.assign(cfg.output.u.RGBA.rgba, cfg.output.u.RGBA.rgba + size_t(r.width) * r.height * 4);
  WebPFreeDecBuffer(&cfg.output);
  return r;
}

// The lossy frame's planes against the reference's.
void ExpectSamePlanes(const ImageBytes& file, const std::string& name) {
  // A failed ASSERT leaves only this helper, so the caller still goes on to its RGB and alpha
  // checks.
  ImageBytes vp8 = WebpChunkPayload(file, "VP8 ");
  ASSERT_FALSE(vp8.empty()) << name;
  Vp8Frame f;
  ASSERT_TRUE(Vp8DecodeFrame(vp8.data(), static_cast<i32>(vp8.size()), &f)) << name;
  int w = 0, h = 0, stride = 0, uvStride = 0;
  uint8_t *u = nullptr, *v = nullptr;
  uint8_t* y = WebPDecodeYUV(file.data(), file.size(), &w, &h, &u, &v, &stride, &uvStride);
  ASSERT_NE(y, nullptr) << name;
  ASSERT_EQ(w, f.width);
  ASSERT_EQ(h, f.height);
  int64_t diffs = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) diffs += y[r * stride + c] != f.y[r * f.yStride + c];
  // Chroma planes round up for odd sizes: a 67 x 131 picture has 34 x 66 samples in U and in V.
  for (int r = 0; r < (h + 1) / 2; ++r)
    for (int c = 0; c < (w + 1) / 2; ++c)
      diffs += (u[r * uvStride + c] != f.u[r * f.uvStride + c]) + (v[r * uvStride + c] != f.v[r * f.uvStride + c]);
  EXPECT_EQ(diffs, 0) << name;
  // The u and v pointers lie in the same allocation as y, so this one call frees all three planes.
  WebPFree(y);
  Vp8FrameRelease(&f);
}

void ExpectLikeReference(const ImageBytes& file, const std::string& name) {
  Reference ref = LibwebpRgba(file);
  WebpDecoded mine = DecodeWebpBytes(file);
  ASSERT_TRUE(ref.ok) << name;
  ASSERT_TRUE(mine.ok) << name;
  ASSERT_EQ(mine.width, ref.width) << name;
  ASSERT_EQ(mine.height, ref.height) << name;
  // The trailing space matters: all four characters are compared, so "VP8L" and "VP8X" chunks
  // don't match.
  bool lossy = !WebpChunkPayload(file, "VP8 ").empty();
  if (!lossy) {
    EXPECT_TRUE(mine.rgba == ref.rgba) << name;
    return;
  }
  ExpectSamePlanes(file, name);
  // Colour is judged by its largest single error: 120 against 121 passes, 120 against 122 fails.
  // Alpha gets no tolerance.
  int worst = 0, alphaDiffs = 0;
  for (size_t i = 0; i < ref.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) worst = std::max(worst, abs(int(mine.rgba[i + c]) - int(ref.rgba[i + c])));
    alphaDiffs += mine.rgba[i + 3] != ref.rgba[i + 3];
  }
  EXPECT_LE(worst, 1) << name;
  EXPECT_EQ(alphaDiffs, 0) << name;
}

TEST(WebpLibwebp, StillCorpusFilesDecodeLikeTheReference) {
  int checked = 0;
  for (const WebpCorpusFile& f : WebpCorpus()) {
    ImageBytes file = ReadCorpusFile(f.path);
    WebpFeatures features;
    ASSERT_TRUE(WebpReadFeatures(file.data(), static_cast<i32>(file.size()), &features)) << f.name;
    if (features.animation) continue;  // first frames on their canvas: WebpCorpus and WebpFile cover them
    ExpectLikeReference(file, f.name);
    ++checked;
  }
  // Without a minimum, a missing or empty corpus would let the loop pass with nothing compared.
  EXPECT_GE(checked, 30);
}

// With `colours` > 0, a picture of that many colours (the lossless encoder then stores palette indices).
ImageBytes Picture(int w, int h, bool alpha, int colours = 0) {
  ImageBytes px(size_t(w) * h * 4);
  if (colours > 0) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        // With 5 colours, r = 3 and c = 5 give 1 + 1 + 15 % 7 = 3, so k = 3.
        int k = (r / 3 + c / 5 + (r * c) % 7) % colours;
        uint8_t* p = &px[(size_t(r) * w + c) * 4];
        // Values wrap to a byte: k = 3 gives 111, 37, 216 and alpha 150. As 37 is odd, red differs
        // for every k below 256, so no two indices share a colour.
        p[0] = uint8_t(k * 37), p[1] = uint8_t(k * 91 + 20), p[2] = uint8_t(255 - k * 13), p[3] = alpha ? uint8_t(k * 50) : 255;
      }
    return px;
  }
  // The fixed seed makes the noise the same in every run.
  uint32_t x = 12345;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      x = x * 1103515245u + 12345u;
      uint8_t* p = &px[(size_t(r) * w + c) * 4];
      // The top four bits give noise from -8 to 7, hence the clamping of red and green below.
      int n = int(x >> 28) - 8;
      p[0] = static_cast<uint8_t>(std::min(255, std::max(0, (c * 255) / w + n)));
      p[1] = static_cast<uint8_t>(std::min(255, std::max(0, ((r * c) & 255) + n)));
      p[2] = static_cast<uint8_t>((r / 9 + c / 13) % 2 ? 230 : 30);
      p[3] = alpha ? static_cast<uint8_t>((c * 7 + r * 3) & 255) : 255;
    }
  return px;
}

struct EncoderCase {
  const char* name;
  void (*set)(WebPConfig*);
  bool alpha;
  // Table rows that leave this out get 0, which selects the noisy picture instead of the palette
  // one.
  int colours;
};

TEST(WebpLibwebp, EncoderSettingsDecodeLikeTheReference) {
  static const EncoderCase kCases[] = {
      {"eight token partitions", [](WebPConfig* c) { c->partitions = 3; }, false},
      {"two partitions, one segment", [](WebPConfig* c) { c->partitions = 1; c->segments = 1; }, false},
      {"simple filter, strength 100", [](WebPConfig* c) { c->filter_type = 0; c->filter_strength = 100; }, false},
      {"no filter", [](WebPConfig* c) { c->filter_strength = 0; }, false},
      {"sharpness 7, quality 5", [](WebPConfig* c) { c->filter_sharpness = 7; c->quality = 5; }, false},
      {"method 0, quality 100", [](WebPConfig* c) { c->method = 0; c->quality = 100; }, false},
      {"method 6, sns 100", [](WebPConfig* c) { c->method = 6; c->sns_strength = 100; }, false},
      {"raw alpha", [](WebPConfig* c) { c->alpha_compression = 0; }, true},
      {"alpha, gradient filter", [](WebPConfig* c) { c->alpha_filtering = 2; }, true},
      {"alpha quality 20", [](WebPConfig* c) { c->alpha_quality = 20; }, true},
      {"lossless, method 0", [](WebPConfig* c) { c->lossless = 1; c->method = 0; c->quality = 0; }, true},
      {"lossless, method 6, exact", [](WebPConfig* c) { c->lossless = 1; c->method = 6; c->quality = 100; c->exact = 1; }, true},
      {"lossless, 5 colours", [](WebPConfig* c) { c->lossless = 1; }, true, 5},
      {"lossless, 40 colours", [](WebPConfig* c) { c->lossless = 1; }, false, 40},
  };
  // 131 rows make nine macroblock rows, so with eight token partitions the ninth row returns to
  // the first partition.
  const int w = 67, h = 131;  // eight macroblock rows and more; sizes that are not multiples of 16
  for (const EncoderCase& k : kCases) {
    ImageBytes px = Picture(w, h, k.alpha, k.colours);
    WebPConfig config;
    ASSERT_TRUE(WebPConfigInit(&config));
    k.set(&config);
    WebPPicture pic;
    ASSERT_TRUE(WebPPictureInit(&pic));
    pic.width = w;
    pic.height = h;
    // Must be set before the import, which stores ARGB or converts to YUV according to this flag.
    pic.use_argb = config.lossless;
    ASSERT_TRUE(WebPPictureImportRGBA(&pic, px.data(), w * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    pic.writer = WebPMemoryWrite;
    pic.custom_ptr = &writer;
    ASSERT_TRUE(WebPEncode(&config, &pic)) << k.name;
    // Copied out because clearing the writer frees its memory.
    ImageBytes file(writer.mem, writer.mem + writer.size);
    ExpectLikeReference(file, k.name);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&pic);
  }
}

// Frames built field by field: segment values left out in absolute mode, eight token partitions.
TEST(WebpLibwebp, BuiltFramesDecodeLikeTheReference) {
  Vp8TestFrame seg;
  seg.width = 32;
  seg.segmentation = true;
  seg.quantSent[0] = seg.filterSent[0] = true;
  seg.quant[0] = 10;
  seg.filter[0] = 30;
  seg.filterLevel = 20;
  seg.mbs = {{1, 4}, {1, 40}};
  Vp8TestFrame parts;
  // Ten macroblock rows over eight partitions: the last two go back to the first two partitions.
  parts.height = 160;
  parts.log2Partitions = 3;
  for (int r = 0; r < 10; ++r) parts.mbs.push_back({0, 3 * r});
  // Copied once seg is complete, so both frames share the same values and differ only in the two
  // flags below.
  Vp8TestFrame deltas = seg;
  deltas.segmentation = false;
  deltas.deltas = true;
  for (const Vp8TestFrame* f : {&seg, &parts, &deltas}) {
    std::vector<uint8_t> frame = BuildVp8Frame(*f);
    ExpectLikeReference(WebpFileFromChunks({RiffChunkBytes("VP8 ", ImageBytes(frame.begin(), frame.end()))}), "built frame");
  }
}

}  // namespace
