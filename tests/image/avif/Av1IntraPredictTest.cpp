// Intra prediction on small frames whose neighbouring samples are set by hand.
#include <gtest/gtest.h>

#include "image/avif/NAv1IntraPredict.h"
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
    Av1AllocFrameBuffers(&d);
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
  int32_t buf[20] = {};
  int32_t* edge = buf + 4;
  const int32_t in[6] = {0, 16, 32, 48, 64, 80};  // edge[-1 .. 4]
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

}  // namespace
