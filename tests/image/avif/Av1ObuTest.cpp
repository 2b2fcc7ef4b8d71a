// OBU headers and LEB128 sizes.
#include <gtest/gtest.h>

#include <vector>

#include "image/avif/NAv1Obu.h"

namespace {

TEST(Av1Obu, Leb128) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t maxBytes;
    bool ok;
    uint64_t value;
    int32_t count;
  };
  const Case cases[] = {
      {{0x00}, 8, true, 0, 1},
      {{0x7F, 0xFF}, 8, true, 127, 1},
      {{0xE5, 0x8E, 0x26}, 8, true, 624485, 3},
      {{0x80, 0x80, 0x00}, 8, true, 0, 3},  // padded encodings are allowed
      {{0x80, 0x80}, 8, false, 0, 0},        // ends before its last byte
      {{0x80, 0x80, 0x01}, 2, false, 0, 0},  // beyond the maximum
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, 10, true, UINT64_MAX, 10},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, 10, false, 0, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, 16, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint64_t v = 99;
    int32_t n = -1;
    bool ok = ReadLeb128(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &v, &n, c.maxBytes);
    EXPECT_EQ(ok, c.ok) << c.bytes.size();
    if (ok) {
      EXPECT_EQ(v, c.value);
      EXPECT_EQ(n, c.count);
    }
  }
  EXPECT_FALSE(ReadLeb128(nullptr, 4, nullptr, nullptr, 8));
}

TEST(Av1Obu, Header) {
  // Sequence header with a size: type 1, has_size_field; payload of 3 bytes follows.
  const uint8_t seq[] = {0x0A, 0x03, 1, 2, 3};
  NAv1ObuHeader h;
  ASSERT_TRUE(Av1ParseObuHeader(seq, sizeof seq, &h));
  EXPECT_EQ(h.type, 1);
  EXPECT_EQ(h.hasSizeField, 1);
  EXPECT_EQ(h.obuSize, 3u);
  EXPECT_EQ(h.headerLength, 2);
  EXPECT_FALSE(Av1ParseObuHeader(seq, 4, &h)) << "size larger than the rest";

  // Frame OBU (6) with the extension byte: temporal 5, spatial 2; no size field.
  const uint8_t ext[] = {0x34, 0xB0};
  ASSERT_TRUE(Av1ParseObuHeader(ext, sizeof ext, &h));
  EXPECT_EQ(h.type, 6);
  EXPECT_EQ(h.temporalId, 5);
  EXPECT_EQ(h.spatialId, 2);
  EXPECT_EQ(h.obuSize, 0u);
  EXPECT_EQ(h.headerLength, 2);
  EXPECT_FALSE(Av1ParseObuHeader(ext, 1, &h)) << "extension byte missing";

  const uint8_t forbidden[] = {0x8A, 0x00};
  EXPECT_FALSE(Av1ParseObuHeader(forbidden, 2, &h));
  const uint8_t noSize[] = {0x12};  // temporal delimiter that announces a size but has none
  EXPECT_FALSE(Av1ParseObuHeader(noSize, 1, &h));
  const uint8_t huge[] = {0x12, 0x80, 0x80, 0x80, 0x80, 0x08};  // 2^31
  EXPECT_FALSE(Av1ParseObuHeader(huge, sizeof huge, &h));
  EXPECT_FALSE(Av1ParseObuHeader(seq, 0, &h));
  EXPECT_TRUE(Av1ParseObuHeader(seq, sizeof seq, nullptr));
}

}  // namespace
