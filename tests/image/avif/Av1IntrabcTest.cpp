// Intra block copy prediction on small frames whose reference samples are set by hand.
#include <gtest/gtest.h>

#include "Av1ClearedFrame.h"
#include "image/avif/NAv1IntrabcPredict.h"
#include "image/avif/NAv1Tables.h"

namespace {

// A 32 x 32 frame, 4:2:0 with three planes.
struct Frame {
  NAv1Decoder d;
  explicit Frame(int32_t bitDepth = 8) {
    Av1DecoderInit(&d);
    d.seq.BitDepth = static_cast<uint8_t>(bitDepth);
    d.seq.NumPlanes = 3;
    d.seq.subsampling_x = d.seq.subsampling_y = 1;
    d.MiCols = d.MiRows = 8;
    d.UpscaledWidth = d.FrameWidth = d.FrameHeight = 32;
    EXPECT_TRUE(Av1AllocClearedFrameBuffers(&d));
  }
  ~Frame() { Av1DecoderRelease(&d); }
  uint16_t& At(int32_t plane, int32_t x, int32_t y) { return d.CurrFrame[plane][y * d.planeStride[plane] + x]; }
};

// Whole-sample luma vectors copy; a chroma plane at half the resolution lands between samples and takes
// the bilinear average, rounded up at every depth; positions beyond the grid read its edge samples.
TEST(Av1Intrabc, CopyPositionsAndRounding) {
  struct Case {
    const char* what;
    int32_t bitDepth, plane, mvRow, mvCol, a, b, wantEven, wantOdd;
  };
  // Columns alternate between samples a (even) and b (odd).
  const Case cases[] = {
      {"luma copy", 8, 0, -8 * 8, -8 * 2, 37, 99, 37, 99},
      {"chroma half sample", 8, 1, 0, -8 * 3, 10, 21, 16, 16},
      {"chroma half sample, 12 bits", 12, 1, 0, -8 * 3, 4094, 4095, 4095, 4095},
      {"chroma half sample, 12 bits, low", 12, 2, 0, -8 * 3, 1, 2, 2, 2},
      {"left of the frame repeats column 0", 8, 0, 0, -8 * 40, 55, 99, 55, 55},
  };
  for (const Case& c : cases) {
    Frame f(c.bitDepth);
    int32_t width = c.plane ? 16 : 32;
    for (int32_t y = 0; y < width; y++) {
      for (int32_t x = 0; x < width; x++) f.At(c.plane, x, y) = static_cast<uint16_t>(x % 2 ? c.b : c.a);
    }
    f.d.Mv[0] = c.mvRow;
    f.d.Mv[1] = c.mvCol;
    // Chroma: 3 luma samples left are 1.5 chroma samples, so column 8 reads between columns 6 and 7.
    Av1IntrabcCopy(&f.d, c.plane, 8, 8, 4, 4);
    for (int32_t y = 8; y < 12; y++) {
      for (int32_t x = 8; x < 12; x++) {
        ASSERT_EQ(f.At(c.plane, x, y), x % 2 ? c.wantOdd : c.wantEven) << c.what << " at " << x << "," << y;
      }
    }
  }
}

// A 4 x 16 block at an odd column carries the chroma of its left neighbour too: the whole 4 x 8 chroma
// block is predicted with this block's vector.
TEST(Av1Intrabc, NarrowBlockPredictsItsWholeChromaBlock) {
  Frame f;
  for (int32_t plane = 0; plane < 3; plane++) {
    for (int32_t y = 0; y < 32; y++) {
      for (int32_t x = 0; x < 32; x++) f.At(plane, x, y) = static_cast<uint16_t>(plane * 50 + y);
    }
  }
  f.d.MiRow = 4;
  f.d.MiCol = 1;
  f.d.MiSize = Av1::BLOCK_4X16;
  f.d.HasChroma = 1;
  f.d.Mv[0] = -16 * 8;  // 16 luma rows up, 8 chroma rows up
  f.d.Mv[1] = 0;
  Av1PredictIntrabc(&f.d);
  for (int32_t y = 0; y < 16; y++) EXPECT_EQ(f.At(0, 4, 16 + y), y) << y;
  EXPECT_EQ(f.At(0, 3, 16), 16);  // the left neighbour's luma is not touched
  for (int32_t plane = 1; plane < 3; plane++) {
    for (int32_t y = 0; y < 8; y++) {
      for (int32_t x = 0; x < 4; x++) EXPECT_EQ(f.At(plane, x, 8 + y), plane * 50 + y) << plane << ": " << x << "," << y;
    }
    EXPECT_EQ(f.At(plane, 4, 8), plane * 50 + 8);
  }
}

}  // namespace
