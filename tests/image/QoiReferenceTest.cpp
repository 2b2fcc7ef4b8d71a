// test-option: native-only
// QOI against the reference encoder and decoder (qoi.h): streams made by either side decode on the
// other to exactly the source pixels.
#include <gtest/gtest.h>
#include <stdlib.h>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include "TestBytes.h"
#include "image/ImageTestUtil.h"
#include "image/NQoi.h"

namespace {

// Pictures with runs, small steps, wrap-arounds and alpha changes, so every operation appears.
ImageBytes Picture(uint32_t w, uint32_t h, uint8_t channels, uint64_t seed) {
  // Each pixel takes two noise bytes: r picks the kind of change and k supplies its channel, step
  // or value.
  std::vector<uint8_t> noise = PseudoRandomBytes(size_t(w) * h * 2, seed);
  ImageBytes px(size_t(w) * h * channels);
  uint8_t cur[4] = {10, 20, 30, 255};
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    uint8_t r = noise[i * 2], k = noise[i * 2 + 1];
    // An empty branch repeats the previous pixel, which is what builds runs.
    if (r < 90) {
    } else if (r < 160) {
      // The step is -2 to +2 on one colour channel, and the cast wraps it: k = 4 adds 2 to green,
      // so 255 becomes 1.
      cur[k % 3] = static_cast<uint8_t>(cur[k % 3] + (k % 5) - 2);
    } else if (r < 200) {
      cur[0] = static_cast<uint8_t>(cur[0] + 20);
      cur[1] = static_cast<uint8_t>(cur[1] + 25);
    } else if (r < 240) {
      cur[k % 3] = k;
    } else if (channels == 4) {
      // With three channels, r of 240 or more changes nothing, so the pixel repeats and alpha
      // stays 255.
      cur[3] = k;
    }
    for (int c = 0; c < channels; ++c) px[i * channels + c] = cur[c];
  }
  return px;
}

TEST(QoiReference, StreamsDecodeBothWays) {
  struct Case {
    uint32_t w, h;
    uint8_t channels;
  };
  const Case cases[] = {{1, 1, 4}, {7, 3, 3}, {64, 64, 4}, {333, 77, 3}, {256, 256, 4}};
  uint64_t seed = 1;
  for (const Case& c : cases) {
    ImageBytes px = Picture(c.w, c.h, c.channels, seed++);
    ImageBytes rgba(size_t(c.w) * c.h * 4);
    // Both decoders are compared as RGBA, so three-channel sources get alpha 255 here.
    for (size_t i = 0; i < size_t(c.w) * c.h; ++i)
      for (int k = 0; k < 4; ++k) rgba[i * 4 + k] = k < c.channels ? px[i * c.channels + k] : 255;

    qoi_desc desc = {c.w, c.h, c.channels, QOI_SRGB};
    int refLen = 0;
    void* ref = qoi_encode(px.data(), &desc, &refLen);
    ASSERT_NE(ref, nullptr);
    QoiHeader h;
    NByteArray mine = QoiDecode(static_cast<const u8*>(ref), refLen, &h);
    EXPECT_EQ(ToVector(mine), rgba) << c.w << "x" << c.h;
    EXPECT_EQ(h.channels, c.channels);
    BytesRelease(&mine);
    // qoi.h allocates with malloc by default, hence free here but BytesRelease for the NByteArray.
    free(ref);

    NByteArray enc = QoiEncode(px.data(), c.w, c.h, c.channels, 0);
    ASSERT_GT(BytesSize(&enc), 0u);
    qoi_desc back;
    // The final 4 asks for RGBA output whatever channel count the header stores, matching the
    // layout of rgba.
    void* dec = qoi_decode(BytesData(&enc), static_cast<int>(BytesSize(&enc)), &back, 4);
    ASSERT_NE(dec, nullptr);
    EXPECT_EQ(ImageBytes(static_cast<uint8_t*>(dec), static_cast<uint8_t*>(dec) + rgba.size()), rgba);
    free(dec);
    BytesRelease(&enc);
  }
}

}  // namespace
