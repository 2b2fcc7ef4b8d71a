// Intra prediction on small frames whose neighbouring samples are set by hand.
// test-option: timeout:240
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Av1ClearedFrame.h"
#include "Av1CpuLevels.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1IntraPredict.h"
#include "image/avif/NAv1Residual.h"
#include "image/avif/NAv1Tables.h"

namespace {

struct Frame {
  NAv1Decoder d;
  explicit Frame(int32_t bitDepth = 8, bool edgeFilter = false) {
    Av1DecoderInit(&d);
    d.seq.BitDepth = static_cast<uint8_t>(bitDepth);
    d.seq.NumPlanes = 1;
    d.seq.enable_intra_edge_filter = edgeFilter;
    d.MiCols = d.MiRows = 8;  // 32 x 32 samples
    d.UpscaledWidth = d.FrameWidth = d.FrameHeight = 32;
    Av1AllocClearedFrameBuffers(&d);
  }
  ~Frame() { Av1DecoderRelease(&d); }
  uint16_t& At(int32_t x, int32_t y) { return d.CurrFrame[0][y * d.planeStride[0] + x]; }
};

TEST(Av1IntraPredict, NoNeighbours) {
  struct Case {
    int32_t mode, bitDepth, want;
  };
  const Case cases[] = {
      {Av1::DC_PRED, 8, 128}, {Av1::V_PRED, 8, 127}, {Av1::H_PRED, 8, 129}, {Av1::DC_PRED, 10, 512},
      {Av1::V_PRED, 12, 2047}, {Av1::PAETH_PRED, 8, 128},  // Paeth: the corner is nearest
  };
  for (const Case& c : cases) {
    Frame f(c.bitDepth);
    Av1PredictIntra(&f.d, 0, 0, 0, false, false, false, false, c.mode, 3, 2);
    for (int32_t y = 0; y < 4; y++) {
      for (int32_t x = 0; x < 8; x++) ASSERT_EQ(f.At(x, y), c.want) << c.mode << " at " << x << "," << y;
    }
    EXPECT_EQ(f.At(8, 0), 0);  // only the 8 x 4 block is written
  }
}

TEST(Av1IntraPredict, DcAveragesBothEdgesWithRounding) {
  Frame f;
  for (int32_t i = 0; i < 8; i++) f.At(8 + i, 7) = static_cast<uint16_t>(10 * i);  // above: 0..70
  for (int32_t i = 0; i < 4; i++) f.At(7, 8 + i) = 101;                           // left
  Av1PredictIntra(&f.d, 0, 8, 8, true, true, false, false, Av1::DC_PRED, 3, 2);
  EXPECT_EQ(f.At(8, 8), (280 + 404 + 6) / 12);
  Av1PredictIntra(&f.d, 0, 8, 8, false, true, false, false, Av1::DC_PRED, 3, 2);
  EXPECT_EQ(f.At(9, 9), (280 + 4) >> 3);
}

// D45 on an 8 x 8 block without edge filtering reads above[i + j + 1]: beyond the mode-info grid's
// right end the last column is repeated.
TEST(Av1IntraPredict, AboveRightBeyondTheGridRepeatsTheLastColumn) {
  Frame f;
  for (int32_t x = 16; x < 32; x++) f.At(x, 15) = static_cast<uint16_t>(x);
  f.At(32, 15) = 999;  // margin beyond the grid: never read
  f.At(15, 15) = 7;
  Av1PredictIntra(&f.d, 0, 24, 16, true, true, true, false, Av1::D45_PRED, 3, 3);
  for (int32_t i = 0; i < 8; i++) {
    for (int32_t j = 0; j < 8; j++) {
      int32_t want = 24 + i + j + 1 < 31 ? 24 + i + j + 1 : 31;
      ASSERT_EQ(f.At(24 + j, 16 + i), want) << i << "," << j;
    }
  }
}

TEST(Av1IntraPredict, SmoothAndPaethOnFlatEdgesAreFlat) {
  for (int32_t mode : {Av1::SMOOTH_PRED, Av1::SMOOTH_V_PRED, Av1::SMOOTH_H_PRED, Av1::PAETH_PRED, Av1::D157_PRED}) {
    Frame f(10, true);
    for (int32_t x = 3; x < 32; x++) f.At(x, 3) = 300;
    for (int32_t y = 3; y < 32; y++) f.At(3, y) = 300;
    Av1PredictIntra(&f.d, 0, 4, 4, true, true, true, true, mode, 4, 3);
    for (int32_t y = 4; y < 12; y++) {
      for (int32_t x = 4; x < 20; x++) ASSERT_EQ(f.At(x, y), 300) << mode;
    }
  }
}

TEST(Av1IntraPredict, FilterIntraOnFlatEdgesIsFlat) {
  for (int32_t filterMode = 0; filterMode < 5; filterMode++) {
    Frame f;
    for (int32_t x = 7; x < 32; x++) f.At(x, 7) = 90;
    for (int32_t y = 7; y < 32; y++) f.At(7, y) = 90;
    f.d.use_filter_intra = 1;
    f.d.filter_intra_mode = filterMode;
    Av1PredictIntra(&f.d, 0, 8, 8, true, true, false, false, Av1::DC_PRED, 4, 3);
    for (int32_t y = 8; y < 16; y++) {
      for (int32_t x = 8; x < 24; x++) ASSERT_EQ(f.At(x, y), 90) << filterMode;
    }
  }
}

TEST(Av1IntraPredict, EdgeFilterAndUpsample) {
  uint16_t buf[20] = {};
  uint16_t* edge = buf + 4;
  const uint16_t in[6] = {0, 16, 32, 48, 64, 80};  // edge[-1 .. 4]
  for (int32_t i = 0; i < 6; i++) edge[i - 1] = in[i];
  Av1FilterEdge(edge, 6, 1);  // kernel 0 4 8 4 0: the corner stays, the ramp too, its far end is pulled in
  const int32_t filtered[6] = {0, 16, 32, 48, 64, 76};
  for (int32_t i = 0; i < 6; i++) EXPECT_EQ(edge[i - 1], filtered[i]) << i;

  for (int32_t i = 0; i < 6; i++) edge[i - 1] = in[i];
  Av1UpsampleEdge(edge, 4, 8);
  // Midpoints of a ramp are its halves, except where the taps reach the duplicated ends.
  const int32_t up[9] = {0, 7, 16, 24, 32, 40, 48, 57, 64};  // edge[-2 .. 6]
  for (int32_t i = 0; i < 9; i++) EXPECT_EQ(edge[i - 2], up[i]) << i;

  EXPECT_EQ(Av1EdgeFilterStrength(8, 4, 0, -3), 0);
  EXPECT_EQ(Av1EdgeFilterStrength(16, 16, 0, 3), 1);
  EXPECT_EQ(Av1EdgeFilterStrength(16, 16, 0, 45), 3);
  EXPECT_EQ(Av1EdgeFilterStrength(4, 4, 1, 64), 2);
}

// Every mode, angle, block size and edge case through each processor level's kernels, against the
// portable ones: random frames at every bit depth, blocks anywhere (edges cut by the mode-info grid's
// end, missing neighbours), edge filtering and upsampling with and without smooth neighbours, filter
// intra.
TEST(Av1IntraPredict, EveryLevelPredictsLikeThePortableCode) {
  std::mt19937 rng(47);
  NAv1Decoder d;
  Av1DecoderInit(&d);
  d.seq.NumPlanes = 1;
  d.MiCols = d.MiRows = 40;  // 160 x 160 samples
  d.UpscaledWidth = d.FrameWidth = d.FrameHeight = 160;
  ASSERT_TRUE(Av1AllocClearedFrameBuffers(&d));
  int64_t stride = d.planeStride[0];
  uint16_t* plane = d.CurrFrame[0];
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 2000; trial++) {
      int32_t bitDepth = 8 + 2 * static_cast<int32_t>(rng() % 3);
      int32_t log2W = 2 + static_cast<int32_t>(rng() % 5), log2H = 2 + static_cast<int32_t>(rng() % 5);
      if (log2W - log2H > 2) log2H = log2W - 2;
      if (log2H - log2W > 2) log2W = log2H - 2;
      int32_t w = 1 << log2W, h = 1 << log2H;
      // Anywhere on the grid's 4 x 4 blocks inside the buffer (the block itself may leave the grid).
      d.MiCols = 2 * (4 + static_cast<int32_t>(rng() % 17));
      d.MiRows = 2 * (4 + static_cast<int32_t>(rng() % 17));
      int32_t x = 4 * static_cast<int32_t>(rng() % d.MiCols), y = 4 * static_cast<int32_t>(rng() % d.MiRows);
      if (x > 160 - w) x = 160 - w;
      if (y > 160 - h) y = 160 - h;
      bool haveLeft = x > 0 && rng() % 8 != 0, haveAbove = y > 0 && rng() % 8 != 0;
      bool haveAboveRight = haveAbove && rng() % 2, haveBelowLeft = haveLeft && rng() % 2;
      int32_t mode = static_cast<int32_t>(rng() % 13);
      d.seq.BitDepth = static_cast<uint8_t>(bitDepth);
      d.seq.enable_intra_edge_filter = rng() % 4 != 0;
      d.AngleDeltaY = static_cast<int32_t>(rng() % 7) - 3;
      d.use_filter_intra = rng() % 6 == 0 && w <= 32 && h <= 32;
      d.filter_intra_mode = static_cast<int32_t>(rng() % 5);
      d.MiRow = y >> 2;
      d.MiCol = x >> 2;
      d.AvailU = haveAbove;
      d.AvailL = haveLeft;
      int32_t neighbourMode = rng() % 3 == 0 ? Av1::SMOOTH_PRED : Av1::DC_PRED;
      memset(d.YModes, neighbourMode, static_cast<size_t>(d.miStride) * d.miRows);
      // The area the block reads and writes with the 16 samples past each of its rows: the edges it reads
      // (the row above, the column on the left) smooth mostly (where the upsampling's taps overshoot
      // least), extremes sometimes; a marker elsewhere.
      int32_t peak = (1 << bitDepth) - 1;
      int32_t base = static_cast<int32_t>(rng() % (peak + 1)), spread = 1 << (rng() % (bitDepth + 1));
      int32_t top = y > 0 ? y - 1 : 0, left = x > 0 ? x - 1 : 0;
      int32_t bottom = y + 2 * h < 161 ? y + 2 * h : 161, right = x + 2 * w + 16;
      std::vector<uint16_t> area(static_cast<size_t>((bottom - top) * (right - left)), 0x5A5);
      auto sample = [&] {
        int32_t v = rng() % 16 == 0 ? static_cast<int32_t>(rng() % 2) * peak : base + static_cast<int32_t>(rng() % spread) - spread / 2;
        return static_cast<uint16_t>(v < 0 ? 0 : v > peak ? peak : v);
      };
      for (int32_t j = 0; j < right - left; j++) area[j] = sample();
      for (int32_t i = 0; i < bottom - top; i++) area[i * (right - left)] = sample();
      std::vector<uint16_t> want;
      for (int32_t pass = 0; pass < 2; pass++) {
        for (int32_t i = top; i < bottom; i++) {
          memcpy(plane + i * stride + left, area.data() + (i - top) * (right - left), sizeof(uint16_t) * (right - left));
        }
        d.dsp = pass == 0 ? Av1DspPortable() : dsp;
        Av1PredictIntra(&d, 0, x, y, haveLeft, haveAbove, haveAboveRight, haveBelowLeft, mode, log2W, log2H);
        for (int32_t i = top; i < bottom; i++) {
          const uint16_t* row = plane + i * stride + left;
          if (pass == 0) {
            want.insert(want.end(), row, row + (right - left));
            continue;
          }
          const uint16_t* wanted = want.data() + (i - top) * (right - left);
          int32_t j = static_cast<int32_t>(std::mismatch(row, row + (right - left), wanted).first - row);
          ASSERT_EQ(j, right - left) << level.name << " trial " << trial << ": mode " << mode << " delta " << d.AngleDeltaY
                                     << " filter intra " << int(d.use_filter_intra) << ", " << w << "x" << h << " differs at "
                                     << (left + j - x) << "," << (i - y) << ", " << bitDepth << " bits";
        }
      }
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  Av1DecoderRelease(&d);
  EXPECT_EQ(checked, 6000);
}

// The edge filter of every level at every strength and length, against the portable one.
TEST(Av1IntraPredict, EveryLevelFiltersEdgesLikeThePortableCode) {
  std::mt19937 rng(48);
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t size = 2; size <= 136; size++) {
      for (int32_t strength = 1; strength <= 3; strength++) {
        uint16_t want[160], got[160];
        for (uint16_t& v : want) v = static_cast<uint16_t>(rng() % 4096);
        memcpy(got, want, sizeof(got));
        Av1FilterEdge(want + 8, size, strength);
        dsp->intraFilterEdge(got + 8, size, strength);
        ASSERT_TRUE(std::equal(want, want + 160, got)) << level.name << " size " << size << " strength " << strength;
      }
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
}

// Chroma from luma of every level against the portable code: every block size (4 to 32 each way), 4:2:0,
// 4:2:2 and 4:4:4 at 8, 10 and 12 bits, alpha over its whole range, luma noisy, flat or at its extremes
// (the largest L), and blocks reaching past the decoded luma (the inside columns and rows down to 1).
TEST(Av1IntraPredict, EveryLevelPredictsChromaFromLumaLikeThePortableCode) {
  std::mt19937 rng(62);
  const int32_t lumaStride = 90, outStride = 37;  // 90: 64 luma columns and the 16 a kernel may read past
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 3000; trial++) {
      const int32_t subsampling[3][2] = {{1, 1}, {1, 0}, {0, 0}};
      int32_t subX = subsampling[trial % 3][0], subY = subsampling[trial % 3][1];
      int32_t bitDepth = 8 + 2 * ((trial / 3) % 3), peak = (1 << bitDepth) - 1;
      int32_t log2W = 2 + static_cast<int32_t>(rng() % 4), log2H = 2 + static_cast<int32_t>(rng() % 4);
      int32_t w = 1 << log2W, h = 1 << log2H;
      int32_t wIn = rng() % 3 ? w : 1 + static_cast<int32_t>(rng() % w);
      int32_t hIn = rng() % 3 ? h : 1 + static_cast<int32_t>(rng() % h);
      int32_t kind = static_cast<int32_t>(rng() % 3);
      std::vector<uint16_t> luma(static_cast<size_t>(66 * lumaStride));
      int32_t base = static_cast<int32_t>(rng() % (peak + 1));
      for (uint16_t& v : luma) {
        v = static_cast<uint16_t>(kind == 0 ? rng() % (peak + 1) : kind == 1 ? base : (rng() % 2) * peak);
      }
      std::vector<uint16_t> want(static_cast<size_t>(32 * outStride));
      for (uint16_t& v : want) v = static_cast<uint16_t>(rng() % (peak + 1));
      std::vector<uint16_t> got = want;
      int32_t alpha = static_cast<int32_t>(rng() % 33) - 16;
      std::vector<int32_t> scratch(32 * 32, -1);
      Av1CflPredictPortable(want.data(), outStride, luma.data(), lumaStride, log2W, log2H, wIn, hIn, subX, subY, alpha,
                            bitDepth, scratch.data());
      dsp->cflPredict(got.data(), outStride, luma.data(), lumaStride, log2W, log2H, wIn, hIn, subX, subY, alpha,
                      bitDepth, scratch.data());
      ASSERT_EQ(got, want) << level.name << " trial " << trial << ": " << w << "x" << h << " (" << wIn << "x" << hIn
                           << " inside), subsampling " << subX << subY << ", " << bitDepth << " bits, alpha " << alpha
                           << ", luma kind " << kind;
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_EQ(checked, 9000);
}

}  // namespace
