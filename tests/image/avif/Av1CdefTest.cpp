// The CDEF direction search and block filter of every processor level against the portable ones.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Av1CpuLevels.h"
#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Dsp.h"

namespace {

// Random blocks of every size the planes use (8 x 8, 4 x 4, 4 x 8 and 8 x 4), at 8, 10 and 12 bits, with every
// direction, each strength alone, both and neither, damping from 3 to 6 (less one for chroma), over
// sources that are flat, noisy or sharp-edged, with taps outside the frame on random sides (and, with
// none outside, through the kernel for sources inside the frame too).
TEST(Av1Cdef, EveryLevelFiltersLikeThePortableCode) {
  std::mt19937 rng(7);
  const int32_t stride = 16;
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 3000; trial++) {
      const int32_t sizes[4][2] = {{8, 8}, {4, 4}, {4, 8}, {8, 4}};
      int32_t w = sizes[trial % 4][0], h = sizes[trial % 4][1];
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
      std::vector<uint16_t> want(64, 1), got(64, 1);
      const uint16_t* at = src.data() + 2 * stride + 2;
      Av1CdefBlockPortable(want.data(), 8, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
      dsp->cdefBlock(got.data(), 8, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
      ASSERT_EQ(got, want) << level.name << " trial " << trial << ": " << w << "x" << h << " at " << bitDepth
                           << " bits, strengths " << priStr << "/" << secStr << ", damping " << damping << ", dir "
                           << dir << ", outside sides " << outside;
      if (!outside) {  // the kernel for sources inside the frame
        std::vector<uint16_t> inside(64, 1);
        dsp->cdefBlockInside(inside.data(), 8, at, stride, w, h, priStr, secStr, damping, dir, coeffShift);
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

}  // namespace
