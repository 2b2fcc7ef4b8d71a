// The lossy key-frame decoder on frames built here: the boolean decoder against the format's encoder,
// header failures, segment values the encoder leaves out, token partitions, the inverse transform on
// extreme coefficients, the colour conversion's end points, and the vector edge filters and colour
// conversion against the scalar ones.
#include <gtest/gtest.h>

#include "ExpectedSkip.h"
#include "image/NVp8.h"
#include "image/Vp8TestStreams.h"

namespace {

struct Luma {
  bool ok;
  Vp8Frame f;
  int at(int x, int y) const { return f.y[y * f.yStride + x]; }
};

Luma DecodeLuma(const std::vector<uint8_t>& frame) {
  Luma l;
  l.ok = Vp8DecodeFrame(frame.data(), static_cast<i32>(frame.size()), &l.f);
  return l;
}

TEST(Vp8Decode, BoolDecoderReadsWhatTheEncoderWrote) {
  Vp8BoolEncoder e;
  std::vector<std::pair<int, int>> sent;
  uint32_t x = 99;
  for (int i = 0; i < 20000; ++i) {
    x = x * 1664525u + 1013904223u;
    int prob = i % 4 == 3 ? 128 : 1 + int(x >> 24) % 255, bit = ((x >> 8) & 255) < uint32_t(prob) ? 0 : 1;
    if ((x >> 4 & 15) == 0) bit ^= 1;  // now and then an unlikely value
    sent.push_back({prob, bit});
    e.Put(prob, bit);
  }
  std::vector<uint8_t> data = e.Finish();
  Vp8BoolDecoder d;
  Vp8BoolInit(&d, data.data(), static_cast<i32>(data.size()));
  // Every fourth value is an even-odds sign and another fourth a bit of any odds, both read by the
  // branch-free forms, which must leave the same state as the branching one.
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i % 4 == 3) ASSERT_EQ(Vp8ReadSign(&d, 5), sent[i].second ? -5 : 5) << i;
    else if (i % 4 == 1) ASSERT_EQ(Vp8ReadBit(&d, sent[i].first), sent[i].second) << i;
    else ASSERT_EQ(Vp8ReadBool(&d, sent[i].first), sent[i].second) << i;
  }
  // Past the end it reads zero bytes: a run of zeros at probability 128.
  for (int i = 0; i < 64; ++i) Vp8ReadBool(&d, 128);
}

TEST(Vp8Decode, HeaderFailures) {
  Vp8TestFrame plain;
  std::vector<uint8_t> good = BuildVp8Frame(plain);
  Luma decoded = DecodeLuma(good);
  ASSERT_TRUE(decoded.ok);
  Vp8FrameRelease(&decoded.f);
  Vp8TestFrame cs1 = plain;
  cs1.colorSpace = 1;
  std::vector<uint8_t> inter = good, startCode = good, zeroWidth = good, firstTooLong = good, noFirst = good;
  inter[0] |= 1;
  startCode[4] = 0x02;
  zeroWidth[6] = zeroWidth[7] = 0;
  firstTooLong[2] = 0xFF;
  noFirst[0] &= 0x1F;
  noFirst[1] = noFirst[2] = 0;
  Vp8TestFrame eight = plain;
  eight.log2Partitions = 3;
  std::vector<uint8_t> cutTable = BuildVp8Frame(eight);
  uint32_t firstSize = (cutTable[0] | cutTable[1] << 8 | cutTable[2] << 16) >> 5;
  cutTable.resize(10 + firstSize + 20);  // seven 3-byte sizes do not fit
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {
      {"inter frame", inter},          {"colour space 1", BuildVp8Frame(cs1)}, {"wrong start code", startCode},
      {"zero width", zeroWidth},       {"first partition past the end", firstTooLong},
      {"empty first partition", noFirst}, {"partition table past the end", cutTable},
      {"ten bytes", std::vector<uint8_t>(good.begin(), good.begin() + 10)},
  };
  for (const Case& c : cases) {
    Luma l = DecodeLuma(c.frame);
    EXPECT_FALSE(l.ok) << c.what;
  }
}

// In absolute segment mode a quantiser or filter level the encoder left out is 0, not the frame's.
TEST(Vp8Decode, SegmentValuesLeftOutAreZero) {
  Vp8TestFrame f;
  f.width = 32;
  f.segmentation = true;
  f.absolute = true;
  f.quantSent[0] = f.filterSent[0] = true;
  f.quant[0] = 10;
  f.filter[0] = 30;
  f.filterLevel = 20;
  f.baseQ = 60;
  f.mbs = {{1, 4}, {1, 40}};
  Luma l = DecodeLuma(BuildVp8Frame(f));
  ASSERT_TRUE(l.ok);
  // Quantiser index 0 (Y2 DC step 8): 4 x 8 through the WHT gives a luma DC of 4, a residue of 1.
  EXPECT_EQ(l.at(0, 0), 129);
  EXPECT_EQ(l.at(15, 5), 129);
  // The second block predicts 129 from the left and adds (40 x 8 -> 40 -> 5); with filter level 0 the
  // edge between them stays a step.
  EXPECT_EQ(l.at(16, 5), 134);
  EXPECT_EQ(l.at(31, 15), 134);
  Vp8FrameRelease(&l.f);
  // Sent for segment 1, index 60 changes the residue and level 20 softens the edge.
  Vp8TestFrame q = f, lf = f;
  q.quantSent[1] = true;
  q.quant[1] = 60;
  lf.filterSent[1] = true;
  lf.filter[1] = 20;
  Luma withQ = DecodeLuma(BuildVp8Frame(q)), withLevel = DecodeLuma(BuildVp8Frame(lf));
  ASSERT_TRUE(withQ.ok);
  ASSERT_TRUE(withLevel.ok);
  EXPECT_EQ(withQ.at(0, 0), 135);
  EXPECT_EQ(withLevel.at(15, 5), 131);
  EXPECT_EQ(withLevel.at(16, 5), 132);
  Vp8FrameRelease(&withQ.f);
  Vp8FrameRelease(&withLevel.f);
}

// Loop-filter deltas that are enabled but never sent are 0: the level stays the frame's.
TEST(Vp8Decode, UnsentFilterDeltasAreZero) {
  Vp8TestFrame f;
  f.width = 32;
  f.filterLevel = 20;
  f.baseQ = 0;
  f.mbs = {{0, 4}, {0, 40}};
  Vp8TestFrame withDeltas = f;
  withDeltas.deltas = true;
  Luma a = DecodeLuma(BuildVp8Frame(f)), b = DecodeLuma(BuildVp8Frame(withDeltas));
  ASSERT_TRUE(a.ok);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(a.at(15, 5), 131);  // level 20 softens the step from 129 to 134
  EXPECT_EQ(memcmp(a.f.y, b.f.y, size_t(a.f.yStride) * 16), 0);
  Vp8FrameRelease(&a.f);
  Vp8FrameRelease(&b.f);
}

TEST(Vp8Decode, TokenPartitionsByMacroblockRow) {
  Vp8TestFrame f;
  f.width = 16;
  f.height = 16 * 10;
  f.log2Partitions = 3;
  f.baseQ = 0;
  for (int r = 0; r < 10; ++r) f.mbs.push_back({0, r % 8 == 0 ? 0 : 4 * (r % 8)});
  Luma l = DecodeLuma(BuildVp8Frame(f));
  ASSERT_TRUE(l.ok);
  int previous = 128;
  for (int r = 0; r < 10; ++r) {
    int v = f.mbs[r].y2Dc;
    int dc = (v * 8 + 3) >> 3, residue = (dc + 4) >> 3;
    int expected = previous + residue;  // DC prediction from the row above
    EXPECT_EQ(l.at(7, r * 16 + 8), expected) << "row " << r;
    previous = expected;
  }
  Vp8FrameRelease(&l.f);
}

TEST(Vp8Decode, OnePixelFrameAndColourEndPoints) {
  Vp8TestFrame f;
  f.width = f.height = 1;
  std::vector<uint8_t> frame = BuildVp8Frame(f);
  NByteArray out;
  BytesInit(&out);
  i32 w = 0, h = 0;
  ASSERT_TRUE(Vp8Decode(frame.data(), static_cast<i32>(frame.size()), &out, &w, &h));
  EXPECT_EQ(w, 1);
  EXPECT_EQ(h, 1);
  ASSERT_EQ(BytesSize(&out), 4u);
  BytesRelease(&out);
  // Limited-range black and white.
  Vp8Frame planes = {};
  uint8_t y[2] = {16, 235}, u[1] = {128}, v[1] = {128};
  planes.width = 2;
  planes.height = 1;
  planes.yStride = 2;
  planes.uvStride = 1;
  planes.y = y;
  planes.u = u;
  planes.v = v;
  ASSERT_TRUE(Vp8FrameToRgba(&planes, &out));
  const uint8_t expected[8] = {0, 0, 0, 255, 255, 255, 255, 255};
  EXPECT_EQ(memcmp(BytesData(&out), expected, 8), 0);
  BytesRelease(&out);
}

// Pixels for the edge filters: a base plus noise of random size (up to the whole byte range in every
// third trial), so the edge, interior and variance tests each go both ways; columns from `flatFrom` on
// get an eighth of the noise.
template <typename Next>
void FillNoisy(uint8_t* px, int count, int stride, int trial, int flatFrom, Next& next) {
  int base = next() & 255, noise = 1 + (next() % (trial % 3 == 0 ? 256 : 24));
  for (int i = 0; i < count; ++i) {
    int n = i % stride < flatFrom ? noise : 1 + noise / 8;
    px[i] = uint8_t(std::min(255, std::max(0, base + next() % n - n / 2)));
  }
}

// With wider first-pass values the second pass would multiply past 32 bits on these coefficients.
// Both edge directions, 8 and 16 positions, every filter kind and the paired chroma edges: the vector forms
// must write the same bytes as the scalar ones; the count of changed blocks shows the filters really ran.
void ExpectEdgeFiltersMatchScalar(const Vp8EdgeFilters* vec) {
  const Vp8EdgeFilters* ref = Vp8EdgeFiltersScalar();
  const int stride = 32, rows = 24;
  uint32_t x = 7;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u, int(x >> 16); };
  int changed = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    uint8_t a[stride * rows], b[stride * rows], orig[stride * rows];
    FillNoisy(orig, stride * rows, stride, trial, stride, next);
    memcpy(a, orig, sizeof a);
    memcpy(b, orig, sizeof b);
    bool across = trial & 1;
    int count = trial & 2 ? 16 : 8, kind = trial / 4 % 4;
    int step = across ? 1 : stride, along = across ? stride : 1;
    int at = 4 * stride + 4;
    int limit = next() % 140, interior = 1 + next() % 63, hev = next() % 3;
    if (kind == 0) {
      ref->simple(a + at, step, along, count, limit);
      vec->simple(b + at, step, along, count, limit);
    } else if (kind == 3) {  // both chroma planes' edges, side by side or one above the other
      int other = across ? at + 8 * stride : at + 12;
      bool mbEdge = trial & 2;
      ref->normalChroma(a + at, a + other, step, along, mbEdge, limit, interior, hev);
      vec->normalChroma(b + at, b + other, step, along, mbEdge, limit, interior, hev);
    } else {
      ref->normal(a + at, step, along, count, kind == 1, limit, interior, hev);
      vec->normal(b + at, step, along, count, kind == 1, limit, interior, hev);
    }
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "trial " << trial << " kind " << kind << " across " << across
                                         << (vec == Vp8EdgeFiltersAvx2() ? " AVX2" : " SSE2");
    changed += memcmp(a, orig, sizeof a) != 0;
  }
  EXPECT_GT(changed, 1000);
}

TEST(Vp8Decode, VectorEdgeFiltersMatchScalar) {
  int tables = 0;
  for (const Vp8EdgeFilters* vec : {Vp8EdgeFiltersSse2(), Vp8EdgeFiltersAvx2()})
    if (vec) ExpectEdgeFiltersMatchScalar(vec), ++tables;
  if (!tables) EXPECTED_SKIP("no vector edge filters in this build");
}

// The inner column edges of a luma block in one pass against the scalar filter at x = 4, 8 and 12 in
// turn: the second and third edges read columns the one before changed. Flat and noisy blocks, and
// blocks whose halves differ, so some edges filter and others do not.
TEST(Vp8Decode, VectorLumaInnerColumnsMatchScalar) {
  const Vp8EdgeFilters* vec = Vp8EdgeFiltersAvx2();
  if (!vec || !vec->lumaInnerColumns) EXPECTED_SKIP("no vector inner column filter on this machine");
  const Vp8EdgeFilters* ref = Vp8EdgeFiltersScalar();
  const int stride = 24, rows = 18;
  uint32_t x = 5;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u, int(x >> 16); };
  int changed = 0;
  for (int trial = 0; trial < 6000; ++trial) {
    uint8_t a[stride * rows], b[stride * rows], orig[stride * rows];
    FillNoisy(orig, stride * rows, stride, trial, next() % 20, next);
    memcpy(a, orig, sizeof a);
    memcpy(b, orig, sizeof b);
    int at = stride + 3, limit = next() % 140, interior = 1 + next() % 63, hev = next() % 3;
    for (int c = 4; c < 16; c += 4) ref->normal(a + at + c, 1, stride, 16, false, limit, interior, hev);
    vec->lumaInnerColumns(b + at, stride, limit, interior, hev);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "trial " << trial;
    changed += memcmp(a, orig, sizeof a) != 0;
  }
  EXPECT_GT(changed, 1000);
}

// Rows of every width up to 70 (full vector blocks and scalar tails, odd widths) with samples drawn
// often from the ends of the range, where the clamps act.
void ExpectColourConversionMatchesScalar(Vp8YuvRowFn vec) {
  uint32_t x = 11;
  auto sample = [&x]() {
    x = x * 1664525u + 1013904223u;
    int pick = x >> 30;
    return uint8_t(pick == 0 ? 0 : pick == 1 ? 255 : x >> 8);
  };
  for (int trial = 0; trial < 3000; ++trial) {
    int width = 1 + trial % 70;
    uint8_t y[80], u[40], v[40], a[320], b[320];
    for (auto& s : y) s = sample();
    for (int i = 0; i < 40; ++i) u[i] = sample(), v[i] = sample();
    memset(a, 1, sizeof a);
    memset(b, 1, sizeof b);
    Vp8YuvRowScalar(y, u, v, a, width);
    vec(y, u, v, b, width);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "trial " << trial << " width " << width
                                         << (vec == Vp8YuvRowAvx2() ? " AVX2" : " SSE2");
  }
}

TEST(Vp8Decode, VectorColourConversionMatchesScalar) {
  int forms = 0;
  for (Vp8YuvRowFn vec : {Vp8YuvRowSse2(), Vp8YuvRowAvx2()})
    if (vec) ExpectColourConversionMatchesScalar(vec), ++forms;
  if (!forms) EXPECTED_SKIP("no vector colour conversion in this build");
}

// Blocks with a lone DC value, a few small coefficients, and full blocks of extreme values (where the
// first pass wraps), over predictions near both ends of the byte range.
TEST(Vp8Decode, VectorResidueAddMatchesScalar) {
  Vp8AddResidueFn vec = Vp8AddResidueSse41();
  if (!vec) EXPECTED_SKIP("no vector residue add on this machine");
  uint32_t x = 9;
  auto next = [&x]() { return x = x * 1664525u + 1013904223u, x >> 8; };
  for (int trial = 0; trial < 20000; ++trial) {
    i16 coeffs[16] = {};
    int kind = trial % 3;
    for (int i = 0; i < 16; ++i) {
      if (kind == 0 && i > 0) break;
      if (kind == 1 && next() % 4) continue;
      uint32_t r = next();
      coeffs[i] = kind == 2 && r % 3 == 0 ? i16(r & 1 ? 32767 : -32768) : i16(int(r % 4096) - 2048);
    }
    const int stride = 7;
    uint8_t a[4 * stride], b[4 * stride];
    for (int i = 0; i < 4 * stride; ++i) a[i] = b[i] = uint8_t(next() % 3 == 0 ? (next() & 1) * 255 : next());
    Vp8AddResidueScalar(a, stride, coeffs);
    vec(b, stride, coeffs);
    ASSERT_EQ(0, memcmp(a, b, sizeof a)) << "trial " << trial;
  }
}

TEST(Vp8Decode, InverseDctKeepsSixteenBitIntermediates) {
  const i16 in[16] = {32767, -32768, 32767, -32768, 32767, 32767, -32768, 32767,
                      32767, -32768, 32767, 32767,  32767, 32767, -32768, -32768};
  const i16 expected[16] = {880, -5681, 3186, -882, -4433, -7152, -5388, 4434, 4433, 7152, 5388, -4433, -882, 5681, -3186, 881};
  i16 out[16];
  Vp8InverseDct(in, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

}  // namespace
