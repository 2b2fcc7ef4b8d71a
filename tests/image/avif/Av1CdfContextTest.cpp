// The CDF block: default loading, the coefficient-set choice and the per-frame copy and save rules.
#include <gtest/gtest.h>

#include <string.h>

#include "image/avif/NAv1CdfContext.h"
#include "image/avif/NAv1Tables.h"

namespace {

TEST(Av1CdfContext, CoefficientSetFollowsBaseQIdx) {
  const int32_t q[] = {0, 20, 21, 60, 61, 120, 121, 255};
  const int32_t set[] = {0, 0, 1, 1, 2, 2, 3, 3};
  NAv1CdfContext c;
  for (size_t i = 0; i < sizeof q / sizeof q[0]; i++) {
    EXPECT_EQ(Av1CoeffCdfSet(q[i]), set[i]) << q[i];
    Av1InitDefaultCdfs(&c, q[i]);
    EXPECT_EQ(memcmp(c.CoeffBase, Av1::Default_Coeff_Base_Cdf[set[i]], sizeof c.CoeffBase), 0);
    EXPECT_EQ(memcmp(c.TxbSkip, Av1::Default_Txb_Skip_Cdf[set[i]], sizeof c.TxbSkip), 0);
    EXPECT_EQ(memcmp(c.CoeffBr, Av1::Default_Coeff_Br_Cdf[set[i]], sizeof c.CoeffBr), 0);
  }
}

TEST(Av1CdfContext, EveryArrayIsAValidDefaultCdf) {
  // Walk the block as arrays ending in (32768, counter 0): every value up to the 32768 is increasing.
  NAv1CdfContext c;
  Av1InitDefaultCdfs(&c, 100);
  const uint16_t* v = reinterpret_cast<const uint16_t*>(&c);
  int32_t arrays = 0;
  uint16_t prev = 0;
  for (int32_t i = 0; i < kAv1CdfContextValues; i++) {
    if (v[i] == 32768) {
      ASSERT_LT(i + 1, kAv1CdfContextValues);
      EXPECT_EQ(v[i + 1], 0) << i;
      arrays++;
      i++;
      prev = 0;
      continue;
    }
    EXPECT_GE(v[i], prev) << i;
    prev = v[i];
  }
  EXPECT_EQ(prev, 0) << "block ends with a complete array";
  EXPECT_GT(arrays, 1000);
  // The replicated vector and delta-lf arrays.
  EXPECT_EQ(memcmp(c.MvJoint[1], Av1::Default_Mv_Joint_Cdf, sizeof c.MvJoint[1]), 0);
  EXPECT_EQ(memcmp(c.MvBit[1][1], Av1::Default_Mv_Bit_Cdf, sizeof c.MvBit[1][1]), 0);
  EXPECT_EQ(memcmp(c.MvClass[1], Av1::Default_Mv_Class_Cdf, sizeof c.MvClass[1]), 0);
  EXPECT_EQ(memcmp(c.DeltaLFMulti[3], Av1::Default_Delta_Lf_Cdf, sizeof c.DeltaLFMulti[3]), 0);
  EXPECT_EQ(memcmp(c.YMode, Av1::Default_Intra_Frame_Y_Mode_Cdf, sizeof c.YMode), 0);
}

struct Frame {
  NAv1CdfContext blocks[3];
  NAv1FrameCdfs cdfs;
  Frame() {
    memset(blocks, 0xAB, sizeof blocks);  // uninitialised memory as the decoder allocates it
    cdfs.frame = &blocks[0];
    cdfs.tile = &blocks[1];
    cdfs.saved = &blocks[2];
    Av1FrameCdfsBegin(&cdfs, 0);
  }
};

TEST(Av1CdfContext, FrameEndAdoptsOnlyASavedTile) {
  NAv1CdfContext defaults;
  Av1InitDefaultCdfs(&defaults, 0);
  struct Case {
    int32_t updateTile;
    uint8_t disable;
    bool adopted;
  };
  // Two tiles; the chosen tile's working CDFs are marked. Tile 5 never ends: nothing was saved.
  const Case cases[] = {{0, 0, true}, {1, 0, true}, {1, 1, false}, {5, 0, false}};
  for (const Case& c : cases) {
    Frame f;
    for (int32_t tile = 0; tile < 2; tile++) {
      Av1FrameCdfsBeginTile(&f.cdfs);
      EXPECT_EQ(memcmp(f.cdfs.tile, &defaults, sizeof defaults), 0) << "each tile starts from the frame CDFs";
      f.cdfs.tile->Skip[0][0] = static_cast<uint16_t>(1000 + tile);
      Av1FrameCdfsEndTile(&f.cdfs, tile, c.updateTile, c.disable);
    }
    Av1FrameCdfsEndFrame(&f.cdfs, c.disable);
    if (c.adopted) {
      EXPECT_EQ(f.cdfs.frame->Skip[0][0], 1000 + c.updateTile);
    } else {
      EXPECT_EQ(memcmp(f.cdfs.frame, &defaults, sizeof defaults), 0) << c.updateTile;
    }
  }
}

}  // namespace
