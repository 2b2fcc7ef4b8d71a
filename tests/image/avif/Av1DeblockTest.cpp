// The deblocking filter's per-pass and per-plane switches on a small striped frame.
#include <gtest/gtest.h>

#include <string.h>

#include <random>
#include <vector>

#include "Av1ClearedFrame.h"
#include "ExpectedSkip.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

namespace {

// A 32 x 32 8-bit 4:2:0 frame of 8 x 8 blocks with 8 x 8 luma transforms, striped every 8 samples
// across columns (vertical edges) or across rows (horizontal edges) in every plane, by 2 so that even
// the weakest level filters. Every block carries the given loop-filter delta, and the intra reference
// delta is the given one.
struct Frame {
  NAv1Decoder d;
  Frame(int32_t levelVertical, int32_t levelHorizontal, int32_t blockDelta, int32_t refDelta, bool stripesAcrossColumns) {
    Av1DecoderInit(&d);
    d.seq.BitDepth = 8;
    d.seq.NumPlanes = 3;
    d.seq.subsampling_x = d.seq.subsampling_y = 1;
    d.MiCols = d.MiRows = 8;
    d.UpscaledWidth = d.FrameWidth = d.FrameHeight = 32;
    EXPECT_TRUE(Av1AllocClearedFrameBuffers(&d));
    d.loop_filter_level[0] = levelVertical;
    d.loop_filter_level[1] = levelHorizontal;
    d.loop_filter_delta_enabled = 1;
    d.loop_filter_ref_deltas[0] = refDelta;
    d.delta_lf_present = blockDelta != 0;
    int64_t n = static_cast<int64_t>(d.miStride) * d.miRows;
    for (int64_t i = 0; i < n; i++) {
      d.MiSizes[i] = Av1::BLOCK_8X8;
      d.LoopfilterTxSizes[0][i] = Av1::TX_8X8;
      d.DeltaLFs[i][0] = static_cast<int8_t>(blockDelta);
    }
    for (int32_t plane = 0; plane < 3; plane++) {
      int32_t size = plane ? 16 : 32;
      for (int32_t y = 0; y < size; y++) {
        for (int32_t x = 0; x < size; x++) At(plane, x, y) = static_cast<uint16_t>(((stripesAcrossColumns ? x : y) / 8) % 2 ? 102 : 100);
      }
    }
  }
  ~Frame() { Av1DecoderRelease(&d); }
  uint16_t& At(int32_t plane, int32_t x, int32_t y) { return d.CurrFrame[plane][y * d.planeStride[plane] + x]; }
  bool PlaneUnchanged(int32_t plane, bool stripesAcrossColumns) {
    int32_t size = plane ? 16 : 32;
    for (int32_t y = 0; y < size; y++) {
      for (int32_t x = 0; x < size; x++) {
        if (At(plane, x, y) != (((stripesAcrossColumns ? x : y) / 8) % 2 ? 102 : 100)) return false;
      }
    }
    return true;
  }
};

// A luma pass whose own frame level is 0 still filters when the intra reference delta or the block
// deltas lift its level above 0 (high-quality stills code exactly that: level 0 across columns, 1 across
// rows, reference delta 1): luma runs both passes whenever the frame filters at all. Only a level that
// stays 0 filters nothing. Chroma levels of 0 leave chroma alone.
TEST(Av1Deblock, LumaPassesFollowTheBlockLevelAndChromaItsFrameLevel) {
  struct Case {
    const char* what;
    int32_t levelVertical, levelHorizontal, blockDelta, refDelta;
    bool stripesAcrossColumns, lumaFiltered;
  };
  const Case cases[] = {
      {"vertical level 0 lifted by the reference delta", 0, 1, 0, 1, true, true},
      {"vertical level 0 lifted by the block delta", 0, 30, 20, 0, true, true},
      {"vertical level 0 and no delta", 0, 30, 0, 0, true, false},
      {"vertical level 0 filters horizontal edges", 0, 30, 0, 0, false, true},
      {"horizontal level 0 lifted by the reference delta", 30, 0, 0, 1, false, true},
      {"horizontal level 0 and no delta", 30, 0, 0, 0, false, false},
      {"vertical level above 0 filters vertical edges", 30, 0, 0, 0, true, true},
  };
  for (const Case& c : cases) {
    Frame f(c.levelVertical, c.levelHorizontal, c.blockDelta, c.refDelta, c.stripesAcrossColumns);
    Av1Deblock(&f.d);
    EXPECT_EQ(!f.PlaneUnchanged(0, c.stripesAcrossColumns), c.lumaFiltered) << c.what;
    EXPECT_TRUE(f.PlaneUnchanged(1, c.stripesAcrossColumns)) << c.what;
    EXPECT_TRUE(f.PlaneUnchanged(2, c.stripesAcrossColumns)) << c.what;
  }
}

// Every other row (or column) of blocks has level 0 through its block delta: the edges on its top (left)
// take the level of the block above (on the left) and are filtered like the others. The frame is 28
// samples wide and high in a 32 x 32 mode-info grid: units starting past its edge keep their edges.
TEST(Av1Deblock, EdgesOfALevel0BlockTakeTheNeighbourLevelAndStopAtTheFrameEdge) {
  for (bool acrossColumns : {false, true}) {
    Frame f(30, 30, 0, 0, acrossColumns);
    f.d.FrameWidth = f.d.UpscaledWidth = f.d.FrameHeight = 28;
    f.d.delta_lf_present = 1;
    for (int32_t row = 0; row < 8; row++) {
      for (int32_t col = 0; col < 8; col++) {
        int32_t blockAcross = (acrossColumns ? col : row) / 2;
        f.d.DeltaLFs[static_cast<int64_t>(row) * f.d.miStride + col][0] = static_cast<int8_t>(blockAcross % 2 ? -63 : 0);
      }
    }
    Av1Deblock(&f.d);
    for (int32_t edge = 8; edge < 32; edge += 8) {
      for (int32_t along = 0; along < 32; along++) {
        int32_t x = acrossColumns ? edge : along, y = acrossColumns ? along : edge;
        // The stripes: 102 on the odd 8-sample stripes, 100 on the even ones.
        int32_t after = (edge / 8) % 2 ? 102 : 100, before = 202 - after;
        bool changed = f.At(0, x, y) != after || f.At(0, acrossColumns ? x - 1 : x, acrossColumns ? y : y - 1) != before;
        EXPECT_EQ(changed, along < 28) << (acrossColumns ? "vertical" : "horizontal") << " edge " << edge << " at " << along;
      }
    }
  }
}

// The vector filter against the portable one, sample for sample: 16 lines across vertical and
// horizontal edges, luma and chroma, 8 and 10 bits, pieces of every size (some left alone) at random
// levels, over samples that are flat, nearly flat or rough on either side of the edge, so that every
// mask and filter is taken.
TEST(Av1Deblock, VectorFilterMatchesThePortableOne) {
  const NAv1Dsp* dsp = Av1DspSelect();
  if (dsp->deblockLines == Av1DeblockLinesPortable) EXPECTED_SKIP("no vector deblocking on this processor");
  std::mt19937 rng(5);
  const int32_t stride = 48;
  for (int32_t trial = 0; trial < 4000; trial++) {
    int32_t bitDepth = trial % 2 ? 10 : 8, vertical = (trial >> 1) & 1, chroma = (trial >> 2) & 1;
    int32_t maxValue = (1 << bitDepth) - 1;
    // The edge sits at (24, 24) of a 48 x 48 area: 16 lines, taps 8 deep on each side.
    std::vector<uint16_t> a(stride * stride), b;
    int32_t base = static_cast<int32_t>(rng() % (maxValue + 1));
    int32_t spread = 1 << (rng() % (bitDepth - 1));
    int32_t step = static_cast<int32_t>(rng() % 3) * (1 << (bitDepth - 8));
    for (int32_t y = 0; y < stride; y++) {
      for (int32_t x = 0; x < stride; x++) {
        int32_t across = vertical ? x : y;
        int32_t v = base + (across >= 24 ? step : 0) + static_cast<int32_t>(rng() % spread) - spread / 2;
        a[y * stride + x] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
      }
    }
    b = a;
    NAv1EdgeFilter f[4];
    for (int32_t k = 0; k < 4; k++) {
      const uint8_t sizes[] = {0, 4, 8, 16};
      int32_t size = sizes[rng() % 4];
      if (chroma && size == 16) size = 8;
      int32_t lvl = 1 + static_cast<int32_t>(rng() % 63);
      int32_t limit = lvl >> (rng() % 3);
      limit = limit < 1 ? 1 : limit;
      f[k] = {static_cast<uint8_t>(size), static_cast<uint8_t>(limit), static_cast<uint8_t>(2 * (lvl + 2) + limit),
              static_cast<uint8_t>(lvl >> 4)};
    }
    // Vertical: rows 16 .. 31 across column 24; horizontal: columns 16 .. 31 across row 24.
    int32_t at = vertical ? 16 * stride + 24 : 24 * stride + 16;
    Av1DeblockLinesPortable(a.data() + at, stride, vertical, f, chroma, bitDepth);
    dsp->deblockLines(b.data() + at, stride, vertical, f, chroma, bitDepth);
    ASSERT_EQ(a, b) << "trial " << trial << " bits " << bitDepth << " vertical " << vertical << " chroma " << chroma;
  }
}

}  // namespace
