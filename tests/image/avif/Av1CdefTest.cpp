// The CDEF direction search and block filter of every processor level against the portable ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Av1ClearedFrame.h"
#include "Av1CpuLevels.h"
#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

namespace {

// Random blocks of every size the planes use (8 x 8, 4 x 4, 4 x 8 and 8 x 4, and 16 x 8 for two chroma
// blocks without subsampling filtered as one), at 8, 10 and 12 bits, with every
// direction, each strength alone, both and neither, damping from 3 to 6 (less one for chroma), over
// sources that are flat, noisy or sharp-edged, with taps outside the frame on random sides (and, with
// none outside, through the kernel for sources inside the frame too).
TEST(Av1Cdef, EveryLevelFiltersLikeThePortableCode) {
  std::mt19937 rng(7);
  const int32_t stride = 24;
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 3000; trial++) {
      const int32_t sizes[5][2] = {{8, 8}, {4, 4}, {4, 8}, {8, 4}, {16, 8}};
      int32_t w = sizes[trial % 5][0], h = sizes[trial % 5][1];
      int32_t bitDepth = 8 + 2 * ((trial / 3) % 3), coeffShift = bitDepth - 8;
      int32_t maxValue = (1 << bitDepth) - 1;
      std::vector<uint16_t> src(stride * stride);
      int32_t base = static_cast<int32_t>(rng() % (maxValue + 1));
      int32_t spread = 1 << (rng() % bitDepth);
      bool edge = rng() % 2;
      for (int32_t y = 0; y < stride; y++) {
        for (int32_t x = 0; x < stride; x++) {
          int32_t v = base + static_cast<int32_t>(rng() % spread) - spread / 2 + (edge && x > y ? spread : 0);
          src[y * stride + x] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
        }
      }
      // The block sits at (2, 2); its taps outside the frame on the sides chosen.
      uint32_t outside = rng() % 16;
      for (int32_t y = 0; y < h + 4; y++) {
        for (int32_t x = 0; x < w + 4; x++) {
          bool out = ((outside & 1) && y < 2) || ((outside & 2) && x < 2) || ((outside & 4) && y >= h + 2) ||
                     ((outside & 8) && x >= w + 2);
          if (out) src[y * stride + x] = kAv1CdefOutside;
        }
      }
      const int32_t priLevels[] = {0, 1, 2, 3, 5, 8, 15};
      const int32_t secLevels[] = {0, 1, 2, 4};
      int32_t priStr = priLevels[rng() % 7] << coeffShift;
      if (rng() % 4 == 0 && priStr) priStr = (priStr * (4 + static_cast<int32_t>(rng() % 13)) + 8) >> 4;  // adjusted
      int32_t secStr = secLevels[rng() % 4] << coeffShift;
      int32_t damping = 3 + static_cast<int32_t>(rng() % 4) + coeffShift - static_cast<int32_t>(rng() % 2);
      int32_t dir = static_cast<int32_t>(rng() % 8);
      std::vector<uint16_t> want(128, 1), got(128, 1);
      const uint16_t* at = src.data() + 2 * stride + 2;
      Av1CdefBlockPortable(want.data(), 16, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
      dsp->cdefBlock(got.data(), 16, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
      ASSERT_EQ(got, want) << level.name << " trial " << trial << ": " << w << "x" << h << " at " << bitDepth
                           << " bits, strengths " << priStr << "/" << secStr << ", damping " << damping << ", dir "
                           << dir << ", outside sides " << outside;
      if (!outside) {  // the kernel for sources inside the frame
        std::vector<uint16_t> inside(128, 1);
        dsp->cdefBlockInside(inside.data(), 16, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
        ASSERT_EQ(inside, want) << level.name << " trial " << trial << " inside the frame";
      }
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_EQ(checked, 9000);
}

// 8 x 8 blocks at 8, 10 and 12 bits: noise of every spread, lines and edges in each direction, flat
// blocks (every cost equal: the first direction wins), the extremes (a checkerboard of 0 and the largest
// sample: the largest partial sums and costs), and blocks with a few samples changed, where two directions
// come close and the order of the comparison decides.
TEST(Av1Cdef, EveryLevelFindsTheDirectionOfThePortableCode) {
  std::mt19937 rng(11);
  const int32_t stride = 13;  // rows not aligned
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 6000; trial++) {
      int32_t coeffShift = 2 * (trial % 3), maxValue = (256 << coeffShift) - 1;
      std::vector<uint16_t> src(8 * stride, 0x5A5A);
      int32_t kind = (trial / 3) % 6, base = static_cast<int32_t>(rng() % (maxValue + 1));
      int32_t spread = 1 << (rng() % (9 + coeffShift));
      int32_t dx = static_cast<int32_t>(rng() % 5) - 2, dy = static_cast<int32_t>(rng() % 5) - 2;
      for (int32_t y = 0; y < 8; y++) {
        for (int32_t x = 0; x < 8; x++) {
          int32_t v = base;
          if (kind == 0) v += static_cast<int32_t>(rng() % spread) - spread / 2;
          if (kind == 1) v += (x * dy - y * dx) * spread / 8;  // lines along (dx, dy)
          if (kind == 2) v = (x * dy - y * dx) > 0 ? maxValue : 0;  // an edge along (dx, dy)
          if (kind == 4) v = (x + y) % 2 ? maxValue : 0;
          if (kind == 5) v = (x * dy - y * dx) * spread / 8 + (rng() % 8 == 0 ? static_cast<int32_t>(rng() % spread) : 0);
          src[y * stride + x] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
        }
      }
      int32_t wantVar = -1, gotVar = -2;
      int32_t want = Av1CdefDirectionPortable(src.data(), stride, coeffShift, &wantVar);
      int32_t got = dsp->cdefDirection(src.data(), stride, coeffShift, &gotVar);
      ASSERT_EQ(got, want) << level.name << " trial " << trial << " kind " << kind;
      ASSERT_EQ(gotVar, wantVar) << level.name << " trial " << trial << " kind " << kind;
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_EQ(checked, 18000);
}

// A 10-bit 4:4:4 frame of one filter block whose 8 x 8 luma blocks alternate, three by three, between
// stripes across rows and across columns, over noisy chroma: every chroma block is filtered in the direction of its own luma
// block, also where neighbours go through the kernel together, so each equals the portable filter of
// that block alone (taps past the frame marked outside).
TEST(Av1Cdef, ChromaBlocksWithoutSubsamplingKeepTheirOwnDirection) {
  constexpr int32_t kSize = 64, kShift = 2;
  std::mt19937 rng(5);
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    NAv1Decoder d;
    Av1DecoderInit(&d);
    d.seq.BitDepth = 10;
    d.seq.NumPlanes = 3;
    d.seq.enable_cdef = 1;
    d.MiCols = d.MiRows = kSize / 4;
    d.UpscaledWidth = d.FrameWidth = d.FrameHeight = kSize;
    ASSERT_TRUE(Av1AllocClearedFrameBuffers(&d));
    memset(d.Skips, 0, static_cast<size_t>(d.miStride) * d.miRows);
    d.cdef_idx[0] = 0;
    d.CdefDamping = 4;
    d.cdef_y_pri_strength[0] = 6;
    d.cdef_uv_pri_strength[0] = 5;
    d.cdef_uv_sec_strength[0] = 2;
    for (int32_t y = 0; y < kSize; y++) {
      for (int32_t x = 0; x < kSize; x++) {
        bool acrossRows = ((x / 24) + (y / 8)) % 2;  // runs of three blocks: pairs alike and unlike
        int32_t stripe = ((acrossRows ? y : x) / 2) % 2;
        d.CurrFrame[0][y * d.planeStride[0] + x] = static_cast<uint16_t>(400 + 200 * stripe + rng() % 16);
        for (int32_t plane = 1; plane < 3; plane++) {
          d.CurrFrame[plane][y * d.planeStride[plane] + x] = static_cast<uint16_t>(500 + rng() % 64);
        }
      }
    }
    Av1Cdef(&d);
    int32_t directions = 0;
    for (int32_t by = 0; by < kSize; by += 8) {
      for (int32_t bx = 0; bx < kSize; bx += 8) {
        int32_t variance = 0;
        int32_t yDir = Av1CdefDirectionPortable(d.CurrFrame[0] + by * d.planeStride[0] + bx, d.planeStride[0], kShift, &variance);
        directions |= 1 << yDir;
        for (int32_t plane = 1; plane < 3; plane++) {
          const int32_t stride = 12;
          uint16_t src[stride * stride];
          for (int32_t y = 0; y < stride; y++) {
            for (int32_t x = 0; x < stride; x++) {
              int32_t fy = by + y - 2, fx = bx + x - 2;
              bool inside = fy >= 0 && fy < kSize && fx >= 0 && fx < kSize;
              src[y * stride + x] = inside ? d.CurrFrame[plane][fy * d.planeStride[plane] + fx] : kAv1CdefOutside;
            }
          }
          uint16_t want[64];
          Av1CdefBlockPortable(want, 8, src + 2 * stride + 2, stride, 8, 8, 5 << kShift, 2 << kShift, 4 + kShift - 1,
                               Av1::Cdef_Uv_Dir[0][0][yDir], kShift);
          for (int32_t y = 0; y < 8; y++) {
            for (int32_t x = 0; x < 8; x++) {
              ASSERT_EQ(d.FilteredFrame[plane][(by + y) * d.planeStride[plane] + bx + x], want[y * 8 + x])
                  << level.name << " plane " << plane << " block (" << bx << ", " << by << ") at (" << x << ", " << y << ")";
            }
          }
        }
      }
    }
    EXPECT_GE(__builtin_popcount(directions), 2) << "the luma blocks point more than one way";
    Av1DecoderRelease(&d);
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
}

}  // namespace
