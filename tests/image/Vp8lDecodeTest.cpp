// The lossless decoder's parts: prefix-code tables (two levels, sized from the real code lengths, with
// incomplete codes), the distance map, and small streams built here for the transforms, the meta
// prefix codes and their failures.
#include <gtest/gtest.h>

#include <initializer_list>

#include "ExpectedSkip.h"
#include "image/NVp8l.h"
#include "image/WebpTestUtil.h"

namespace {

// Canonical codewords of `lengths`, written most significant bit first as the stream carries them.
std::vector<uint32_t> Codewords(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) ++count[l];
  count[0] = 0;
  for (int l = 1, c = 0; l < 16; ++l) next[l] = c = (c + count[l - 1]) << 1;
  std::vector<uint32_t> codes(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) codes[s] = next[lengths[s]]++;
  return codes;
}

void PutCodeword(LsbBitWriter* w, uint32_t code, int length) {
  for (int i = length - 1; i >= 0; --i) w->Put(code >> i & 1, 1);
}

TEST(Vp8lDecode, PrefixCodesDecodeEveryCodeword) {
  // Long codes spread over many root prefixes in the largest green alphabet (cache of 2^11 entries):
  // lengths 9 to 14 for 256 symbols each and 15 for 512, a complete code.
  std::vector<uint8_t> spread(280 + 2048, 0);
  for (int s = 0; s < 2048; ++s) spread[s] = static_cast<uint8_t>(s < 1536 ? 9 + s / 256 : 15);
  // An incomplete code: one 1-bit and one 15-bit codeword, so most second-level entries stay empty.
  std::vector<uint8_t> sparse(40, 0);
  sparse[3] = 1;
  sparse[39] = 15;
  for (const std::vector<uint8_t>* lengths : {&spread, &sparse}) {
    Vp8lPrefixCode code;
    ASSERT_TRUE(Vp8lBuildPrefixCode(&code, lengths->data(), static_cast<i32>(lengths->size())));
    std::vector<uint32_t> words = Codewords(*lengths);
    LsbBitWriter w;
    for (size_t s = 0; s < lengths->size(); ++s)
      if ((*lengths)[s]) PutCodeword(&w, words[s], (*lengths)[s]);
    Vp8lBitReader r;
    Vp8lBitReaderInit(&r, w.bytes.data(), static_cast<i32>(w.bytes.size()));
    for (size_t s = 0; s < lengths->size(); ++s)
      if ((*lengths)[s]) {
        ASSERT_EQ(Vp8lReadSymbol(&code, &r), static_cast<i32>(s));
      }
    EXPECT_FALSE(r.eos);
    Vp8lPrefixCodeRelease(&code);
  }
  // A bit pattern outside the incomplete code matches nothing.
  Vp8lPrefixCode code;
  ASSERT_TRUE(Vp8lBuildPrefixCode(&code, sparse.data(), 40));
  const uint8_t ones[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  Vp8lBitReader r;
  Vp8lBitReaderInit(&r, ones, 4);
  EXPECT_EQ(Vp8lReadSymbol(&code, &r), -1);
  Vp8lPrefixCodeRelease(&code);
  // Refused: over-subscribed, a length above 15, nothing used. One symbol takes no bits.
  const std::vector<uint8_t> over = {1, 1, 1}, tooLong = {1, 16}, none = {0, 0};
  EXPECT_FALSE(Vp8lBuildPrefixCode(&code, over.data(), 3));
  EXPECT_FALSE(Vp8lBuildPrefixCode(&code, tooLong.data(), 2));
  EXPECT_FALSE(Vp8lBuildPrefixCode(&code, none.data(), 2));
  const std::vector<uint8_t> one = {0, 0, 7};
  ASSERT_TRUE(Vp8lBuildPrefixCode(&code, one.data(), 3));
  Vp8lBitReaderInit(&r, ones, 4);
  EXPECT_EQ(Vp8lReadSymbol(&code, &r), 2);
  EXPECT_EQ(Vp8lReadBits(&r, 32), 0xFFFFFFFFu);  // every bit still unread
  EXPECT_FALSE(r.eos);
  Vp8lPrefixCodeRelease(&code);
}

TEST(Vp8lDecode, DistanceCodes) {
  const struct {
    int code, width, distance;
  } cases[] = {{1, 100, 100}, {2, 100, 1}, {3, 100, 101}, {4, 100, 99}, {121, 100, 1}, {130, 7, 10}, {120, 1, 15}};
  for (const auto& c : cases) EXPECT_EQ(Vp8lPlaneCodeToDistance(c.code, c.width), c.distance) << c.code;
}

// The start of a bitstream: header and then whatever the caller adds.
LsbBitWriter Header(int w, int h, int version = 0) {
  LsbBitWriter b;
  b.Put(0x2F, 8).Put(w - 1, 14).Put(h - 1, 14).Put(0, 1).Put(version, 3);
  return b;
}

void PutSimpleCode(LsbBitWriter* b, uint32_t s0) { b->Put(1, 1).Put(0, 1).Put(1, 1).Put(s0, 8); }
void PutTwoSymbolCode(LsbBitWriter* b, uint32_t s0, uint32_t s1) { b->Put(1, 1).Put(1, 1).Put(1, 1).Put(s0, 8).Put(s1, 8); }

// A normal code in which the given symbols have length 1 (simple codes reach only symbols below 256):
// its code-length code gives the lengths 0 and 1 one bit each.
void PutLengthOneCode(LsbBitWriter* b, int alphabet, std::initializer_list<int> used) {
  b->Put(0, 1).Put(0, 4);           // normal code, four code-length lengths (for 17, 18, 0, 1)
  b->Put(0, 3).Put(0, 3).Put(1, 3).Put(1, 3);
  b->Put(0, 1);                     // lengths for the whole alphabet
  for (int s = 0; s < alphabet; ++s) {
    bool on = false;
    for (int u : used) on = on || u == s;
    b->Put(on, 1);
  }
}

// The five codes of a group of one colour.
void PutSolidGroup(LsbBitWriter* b, uint32_t argb) {
  for (uint32_t s : {argb >> 8 & 255, argb >> 16 & 255, argb & 255, argb >> 24, 0u}) PutSimpleCode(b, s);
}

struct Decoded {
  bool ok;
  std::vector<uint32_t> argb;
};

Decoded DecodeStream(const ImageBytes& bytes) {
  Decoded d;
  NByteArray out;
  BytesInit(&out);
  i32 w = 0, h = 0;
  d.ok = Vp8lDecode(bytes.data(), static_cast<i32>(bytes.size()), &out, &w, &h);
  for (u32 i = 0; d.ok && i + 4 <= BytesSize(&out); i += 4) {
    const u8* p = BytesData(&out) + i;
    d.argb.push_back(u32(p[3]) << 24 | u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]);
  }
  BytesRelease(&out);
  return d;
}

TEST(Vp8lDecode, TransformsAndPixelCoding) {
  // A palette of three colours packed four indices to a byte; index 3 is outside it.
  LsbBitWriter pal = Header(4, 1);
  pal.Put(1, 1).Put(3, 2).Put(2, 8);  // colour indexing, three entries
  PutSolidImageData(&pal, 0x01020304, false);
  pal.Put(0, 1);
  PutSolidImageData(&pal, 0xFF00E400, true);  // green 0b11100100: indices 0, 1, 2, 3
  Decoded d = DecodeStream(pal.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.argb, (std::vector<uint32_t>{0x01020304, 0x02040608, 0x0306090C, 0xFF000000}));
  // One literal, then a copy of the left pixel whose length runs past the picture: it completes it.
  LsbBitWriter copy = Header(4, 1);
  copy.Put(0, 1).Put(0, 1).Put(0, 1);   // no transform, no cache, no meta codes
  PutLengthOneCode(&copy, 280, {0x44, 256 + 6});  // green: literal 0x44 (code 0) or length prefix 6 (code 1)
  PutSimpleCode(&copy, 0x11);
  PutSimpleCode(&copy, 0x22);
  PutSimpleCode(&copy, 0xFF);
  PutSimpleCode(&copy, 1);  // distance code 2: the left pixel
  copy.Put(0, 1).Put(1, 1).Put(1, 2);  // the literal; the copy, length 10
  d = DecodeStream(copy.bytes);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.argb, std::vector<uint32_t>(4, 0xFF114422));
  // Subtract green and a predictor (mode 1, left) over a solid residue.
  LsbBitWriter two = Header(3, 2);
  two.Put(1, 1).Put(2, 2);  // subtract green
  two.Put(1, 1).Put(0, 2).Put(0, 3);  // predictor, blocks of 4
  PutSolidImageData(&two, 0x00000100, false);
  two.Put(0, 1);
  PutSolidImageData(&two, 0x00010101, true);
  d = DecodeStream(two.bytes);
  ASSERT_TRUE(d.ok);
  // Row 0 adds left from 0xFF000000 plus the residue; row 1 starts from the pixel above, then left.
  // Then green is added back to red and blue.
  EXPECT_EQ(d.argb, (std::vector<uint32_t>{0xFF020102, 0xFF040204, 0xFF060306, 0xFF040204, 0xFF060306, 0xFF080408}));
}

TEST(Vp8lDecode, MetaCodesBuildTheGroupsInUse) {
  // 32 x 4 pixels in blocks of 4: an 8 x 1 entropy image naming groups 0 and 5 in turn; groups 1 to 4
  // are read and checked but never used.
  auto stream = [](uint32_t unusedDistance) {
    LsbBitWriter b = Header(32, 4);
    b.Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 3);  // no transform, no cache, meta codes with 4-pixel blocks
    b.Put(0, 1);                                 // entropy image: no cache
    PutTwoSymbolCode(&b, 0, 5);
    for (int k = 0; k < 4; ++k) PutSimpleCode(&b, 0);
    for (int i = 0; i < 8; ++i) b.Put(i & 1, 1);
    PutSolidGroup(&b, 0xFF0000FF);
    for (int g = 1; g < 5; ++g) {
      for (int k = 0; k < 4; ++k) PutSimpleCode(&b, 7);
      b.Put(1, 1).Put(0, 1).Put(1, 1).Put(unusedDistance, 8);
    }
    PutSolidGroup(&b, 0xFFFF0000);
    return b.bytes;
  };
  Decoded d = DecodeStream(stream(3));
  ASSERT_TRUE(d.ok);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(d.argb[y * 32 + x], (x >> 2) & 1 ? 0xFFFF0000u : 0xFF0000FFu) << x;
  // An invalid code in a group no pixel uses still fails the picture (distance symbol 45 of 40).
  EXPECT_FALSE(DecodeStream(stream(45)).ok);
}

TEST(Vp8lDecode, StreamFailures) {
  auto solidAfter = [](LsbBitWriter b) {
    PutSolidImageData(&b, 0xFF808080, true);
    return b.bytes;
  };
  LsbBitWriter twice = Header(2, 2);
  twice.Put(1, 1).Put(2, 2).Put(1, 1).Put(2, 2).Put(0, 1);
  LsbBitWriter cache0 = Header(2, 2);
  cache0.Put(0, 1).Put(1, 1).Put(0, 4);
  LsbBitWriter cache12 = Header(2, 2);
  cache12.Put(0, 1).Put(1, 1).Put(12, 4);
  LsbBitWriter groups = Header(4, 4);  // a 1 x 1 entropy image naming group 5: six groups > one pixel
  groups.Put(0, 1).Put(0, 1).Put(1, 1).Put(0, 3);
  PutSolidImageData(&groups, 0x00000500, false);
  LsbBitWriter early = Header(2, 1);  // a copy before the first pixel
  early.Put(0, 1).Put(0, 1).Put(0, 1);
  PutLengthOneCode(&early, 280, {256});
  for (int k = 0; k < 3; ++k) PutSimpleCode(&early, 0);
  PutSimpleCode(&early, 1);
  struct Case {
    const char* what;
    ImageBytes stream;
  } cases[] = {
      {"version 1", solidAfter(Header(2, 2, 1))}, {"a transform twice", twice.bytes},
      {"cache bits 0", cache0.bytes},             {"cache bits 12", cache12.bytes},
      {"more groups than entropy pixels", groups.bytes}, {"copy before the first pixel", early.bytes},
      {"signature", {0x2E, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecodeStream(c.stream).ok) << c.what;
  LsbBitWriter fine = Header(2, 2);
  fine.Put(0, 1);
  EXPECT_TRUE(DecodeStream(solidAfter(fine)).ok);
}

}  // namespace

namespace {

// Rows of every length up to 40 (vector groups and tails) with channels drawn often from the ends of the
// range, where the gradient clamps and the select distances tie: every vector predictor must make the
// scalar one's pixels, including the left neighbour it feeds forward.
TEST(Vp8lDecode, VectorPredictorsMatchScalar) {
  uint32_t x = 5;
  auto pixel = [&x]() {
    uint32_t p = 0;
    for (int c = 0; c < 4; ++c) {
      x = x * 1664525u + 1013904223u;
      int pick = x >> 30;
      p |= uint32_t(pick == 0 ? 0 : pick == 1 ? 255 : (x >> 8) & 255) << (8 * c);
    }
    return p;
  };
  int forms = 0;
  for (int mode = 0; mode < 16; ++mode) {
    Vp8lPredictRunFn vec = Vp8lPredictRunSse2(mode);
    if (!vec) continue;
    ++forms;
    for (int trial = 0; trial < 2000; ++trial) {
      int n = 1 + trial % 40;
      uint32_t top[48], a[48], b[48];
      for (auto& p : top) p = pixel();
      for (int i = 0; i < 48; ++i) a[i] = b[i] = pixel();
      Vp8lPredictRunScalar(mode)(a + 1, top + 1, n);
      vec(b + 1, top + 1, n);
      ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "mode " << mode << " trial " << trial << " length " << n;
    }
  }
  if (!forms) EXPECTED_SKIP("no vector predictors in this build");
}

}  // namespace

namespace {

TEST(Vp8lDecode, VectorArgbToRgbaMatchesScalar) {
  Vp8lArgbToRgbaFn vec = Vp8lArgbToRgbaSsse3();
  if (!vec) EXPECTED_SKIP("no vector pixel conversion in this build");
  uint32_t px[23];
  for (uint32_t i = 0; i < 23; ++i) px[i] = 0x01020304u * (i + 1) ^ 0xA5C3E1F0u;
  for (uint64_t n = 0; n <= 23; ++n) {
    uint8_t a[96], b[96];
    memset(a, 7, sizeof a);
    memset(b, 7, sizeof b);
    Vp8lArgbToRgbaScalar(px, n, a);
    vec(px, n, b);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << n;
  }
}

}  // namespace

namespace {

// Every transform element sign and magnitude over random pixels, runs of every length up to 19.
TEST(Vp8lDecode, VectorColourTransformMatchesScalar) {
  Vp8lColorRunFn vec = Vp8lColorRunSse2();
  if (!vec) EXPECTED_SKIP("no vector colour transform in this build");
  uint32_t x = 3;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u; };
  for (int trial = 0; trial < 5000; ++trial) {
    uint32_t e = next() ^ next() << 7, a[19], b[19];
    int n = 1 + trial % 19;
    for (int i = 0; i < 19; ++i) a[i] = b[i] = next();
    Vp8lColorRunScalar(e, a, n);
    vec(e, b, n);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "trial " << trial << " element " << e;
  }
}

// Random pixels (every channel wraps somewhere), runs of every length up to 19.
TEST(Vp8lDecode, VectorAddGreenMatchesScalar) {
  Vp8lAddGreenFn vec = Vp8lAddGreenSse2();
  if (!vec) EXPECTED_SKIP("no vector subtract-green undo in this build");
  uint32_t x = 11;
  for (int n = 0; n < 20; ++n) {
    uint32_t a[20], b[20];
    for (int i = 0; i < 20; ++i) a[i] = b[i] = x = x * 1664525u + 1013904223u;
    Vp8lAddGreenScalar(a, n);
    vec(b, n);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << n;
  }
}

}  // namespace
