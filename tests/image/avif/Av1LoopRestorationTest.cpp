// Loop restoration's row kernels of every processor level against the portable ones, output for output,
// and a frame's restoration unit by unit.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "Av1ClearedFrame.h"
#include "Av1CpuLevels.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1LoopRestoration.h"
#include "image/avif/NAv1Tables.h"

namespace {

// Rows are read from index 3 on with 19 samples of room past every width, as the restoration's stripe
// rows give them; widths cover whole vectors, partial ones and a single sample.
constexpr int32_t kRoom = 3 + 19;
const int32_t kWidths[] = {1, 5, 8, 15, 16, 17, 31, 40, 64, 70};

std::vector<uint16_t> Samples(std::mt19937& rng, size_t n, int32_t bitDepth) {
  int32_t peak = (1 << bitDepth) - 1;
  int32_t base = static_cast<int32_t>(rng() % (peak + 1)), spread = 1 << (rng() % (bitDepth + 1));
  std::vector<uint16_t> v(n);
  for (uint16_t& x : v) {
    int32_t s = rng() % 8 == 0 ? static_cast<int32_t>(rng() % 2) * peak : base + static_cast<int32_t>(rng() % spread) - spread / 2;
    x = static_cast<uint16_t>(s < 0 ? 0 : s > peak ? peak : s);
  }
  return v;
}

// Wiener taps as the bitstream allows them (c0 -5..10, c1 -23..8, c2 -17..46), the centre making 128.
void WienerTaps(std::mt19937& rng, int16_t* f) {
  int32_t c0 = -5 + static_cast<int32_t>(rng() % 16), c1 = -23 + static_cast<int32_t>(rng() % 32);
  int32_t c2 = -17 + static_cast<int32_t>(rng() % 64);
  if (rng() % 4 == 0) {
    c0 = rng() % 2 ? -5 : 10;
    c1 = rng() % 2 ? -23 : 8;
    c2 = rng() % 2 ? -17 : 46;
  }
  f[0] = f[6] = static_cast<int16_t>(c0);
  f[1] = f[5] = static_cast<int16_t>(c1);
  f[2] = f[4] = static_cast<int16_t>(c2);
  f[3] = static_cast<int16_t>(128 - 2 * (c0 + c1 + c2));
}

TEST(Av1LoopRestoration, EveryLevelFiltersLikeThePortableCode) {
  std::mt19937 rng(11);
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 600; trial++) {
      int32_t bitDepth = 8 + 2 * (trial % 3);
      int32_t w = kWidths[(trial / 3) % 10];
      int16_t f[7];
      WienerTaps(rng, f);
      // The horizontal pass.
      std::vector<uint16_t> in = Samples(rng, w + kRoom, bitDepth);
      std::vector<int16_t> want(w + 16, 7), got(w + 16, 7);
      Av1WienerRowPortable(want.data(), in.data() + 3, w, f, bitDepth);
      dsp->wienerRow(got.data(), in.data() + 3, w, f, bitDepth);
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + w, got.begin())) << level.name << " Wiener rows, trial " << trial;
      // The vertical pass over intermediates from the horizontal one (7 rows, stride w + 16).
      int32_t stride = w + 16;
      std::vector<int16_t> inter(7 * stride);
      for (int32_t t = 0; t < 7; t++) {
        std::vector<uint16_t> row = Samples(rng, w + kRoom, bitDepth);
        Av1WienerRowPortable(inter.data() + t * stride, row.data() + 3, stride, f, bitDepth);
      }
      WienerTaps(rng, f);
      std::vector<uint16_t> wantOut(w + 16, 9), gotOut(w + 16, 9);
      Av1WienerColumnPortable(wantOut.data(), inter.data(), stride, w, f, bitDepth);
      dsp->wienerColumn(gotOut.data(), inter.data(), stride, w, f, bitDepth);
      ASSERT_EQ(gotOut, wantOut) << level.name << " Wiener columns (nothing past the width), trial " << trial;
      // The self-guided box statistics of every parameter set's passes.
      int32_t set = trial % 16, pass = (trial / 16) % 2;
      int32_t r = Av1::Sgr_Params[set][pass * 2];
      if (r == 0) r = Av1::Sgr_Params[set][(1 - pass) * 2];
      int64_t eps = Av1::Sgr_Params[set][r == Av1::Sgr_Params[set][pass * 2] ? pass * 2 + 1 : (1 - pass) * 2 + 1];
      int64_t n = (2 * r + 1) * (2 * r + 1);
      uint32_t s = static_cast<uint32_t>(((int64_t(1) << 20) + n * n * eps / 2) / (n * n * eps));
      int32_t oneOverN = static_cast<int32_t>((4096 + n / 2) / n);
      int32_t srcStride = w + kRoom;
      std::vector<uint16_t> src = Samples(rng, srcStride * (2 * r + 1), bitDepth);
      std::vector<int32_t> wantA(w + 8, -1), wantB(w + 8, -1), gotA(w + 8, -1), gotB(w + 8, -1);
      std::vector<int32_t> scratch(2 * (w + kRoom + 16));
      Av1SgrBoxRowPortable(wantA.data(), wantB.data(), src.data(), srcStride, w, r, s, oneOverN, bitDepth, scratch.data());
      dsp->sgrBoxRow(gotA.data(), gotB.data(), src.data(), srcStride, w, r, s, oneOverN, bitDepth, scratch.data());
      ASSERT_EQ(gotA, wantA) << level.name << " box A, set " << set << " radius " << r << " at " << bitDepth << " bits";
      ASSERT_EQ(gotB, wantB) << level.name << " box B, set " << set << " radius " << r << " at " << bitDepth << " bits";
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_EQ(checked, 1800);
}

// A of every z = p s / 2^20 (rounded, clamped at 255), not only those random samples reach: each 3 x 3
// window below holds a single 1 among 0s (p = 9 - 1 = 8), so s = z 2^17 gives every z from 0 up and
// past the clamp.
TEST(Av1LoopRestoration, EveryLevelTakesTheBoxStatisticsOfEveryScale) {
  constexpr int32_t kW = 24, kStride = kW + kRoom;
  std::vector<uint16_t> src(3 * kStride, 0);
  for (int32_t c = 0; c < kStride; c += 3) src[c] = 1;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (uint32_t z = 0; z < 300; z++) {
      std::vector<int32_t> wantA(kW, -1), wantB(kW, -1), gotA(kW, -1), gotB(kW, -1);
      std::vector<int32_t> scratch(2 * (kStride + 16));
      Av1SgrBoxRowPortable(wantA.data(), wantB.data(), src.data(), kStride, kW, 1, z << 17, 455, 8, scratch.data());
      dsp->sgrBoxRow(gotA.data(), gotB.data(), src.data(), kStride, kW, 1, z << 17, 455, 8, scratch.data());
      ASSERT_EQ(gotA, wantA) << level.name << " z " << z;
      ASSERT_EQ(gotB, wantB) << level.name << " z " << z;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
}

// The weighting of the box statistics and the projection, with A and B over their whole ranges (A 1..256,
// B below 2^20), pass outputs up to 2^(bitDepth + 5) and projection weights from the bitstream's
// ranges, with either pass switched off.
TEST(Av1LoopRestoration, EveryLevelWeighsAndProjectsLikeThePortableCode) {
  std::mt19937 rng(12);
  int32_t checked = 0;
  for (const Av1CpuLevel& level : kAv1CpuLevels) {
    SetCpuFeatureMask(level.mask);
    const NAv1Dsp* dsp = Av1DspSelect();
    for (int32_t trial = 0; trial < 300; trial++) {
      int32_t bitDepth = 8 + 2 * (trial % 3);
      int32_t w = kWidths[(trial / 3) % 10];
      int32_t kind = trial % 3 == 0 ? kAv1SgrWeights565Odd : trial % 3 == 1 ? kAv1SgrWeights565Even : kAv1SgrWeights343;
      // Three rows of A then B, readable from -1 to w + 8.
      int32_t stride = w + 16;
      std::vector<int32_t> rows(6 * stride);
      bool extreme = rng() % 4 == 0;
      for (int32_t r = 0; r < 6; r++) {
        for (int32_t i = 0; i < stride; i++) {
          int32_t& v = rows[r * stride + i];
          bool isA = r % 2 == 0;
          if (extreme) {
            v = isA ? 256 : (1 << 20) - 1;
          } else {
            v = isA ? 1 + static_cast<int32_t>(rng() % 256) : static_cast<int32_t>(rng() % (1 << 20));
          }
        }
      }
      std::vector<uint16_t> src = Samples(rng, w + kRoom, bitDepth);
      const int32_t* a[3] = {rows.data() + 1, rows.data() + 2 * stride + 1, rows.data() + 4 * stride + 1};
      std::vector<int32_t> want(w + 8, -1), got(w + 8, -1);
      Av1SgrWeightRowPortable(want.data(), a[0], a[1], a[2], stride, src.data(), w, kind);
      dsp->sgrWeightRow(got.data(), a[0], a[1], a[2], stride, src.data(), w, kind);
      ASSERT_TRUE(std::equal(want.begin(), want.begin() + w, got.begin())) << level.name << " weights " << kind << ", trial " << trial;
      // The projection, nothing written past the width.
      std::vector<int32_t> f0(w + 16), f1(w + 16);
      for (int32_t i = 0; i < w + 16; i++) {
        f0[i] = static_cast<int32_t>(rng() % (1u << (bitDepth + 5)));
        f1[i] = static_cast<int32_t>(rng() % (1u << (bitDepth + 5)));
      }
      int32_t w0 = -96 + static_cast<int32_t>(rng() % 128), w1 = -32 + static_cast<int32_t>(rng() % 128);
      if (extreme) {
        w0 = rng() % 2 ? -96 : 31;
        w1 = rng() % 2 ? -32 : 95;
      }
      int32_t w2 = 128 - w0 - w1;
      bool r0 = trial % 5 != 1, r1 = trial % 5 != 2;
      int32_t own = w1 + (r0 ? 0 : w0) + (r1 ? 0 : w2);
      std::vector<uint16_t> wantOut(w + 16, 9), gotOut(w + 16, 9);
      Av1SgrProjectRowPortable(wantOut.data(), src.data(), f0.data(), f1.data(), w, own, r0 ? w0 : 0, r1 ? w2 : 0, bitDepth);
      dsp->sgrProjectRow(gotOut.data(), src.data(), f0.data(), f1.data(), w, own, r0 ? w0 : 0, r1 ? w2 : 0, bitDepth);
      ASSERT_EQ(gotOut, wantOut) << level.name << " projection, trial " << trial;
      checked++;
    }
  }
  SetCpuFeatureMask(0xFFFFFFFFu);
  EXPECT_EQ(checked, 900);
}

// A 4:2:0 8-bit frame of 224 x 72 samples (two stripes) with noisy samples in both plane sets and four
// restoration units across every plane, the last chroma one 16 samples wide.
struct RestoredFrame {
  NAv1Decoder d;
  explicit RestoredFrame(const int32_t* types) {
    Av1DecoderInit(&d);
    d.seq.BitDepth = 8;
    d.seq.NumPlanes = 3;
    d.seq.subsampling_x = d.seq.subsampling_y = 1;
    d.MiCols = 56;
    d.MiRows = 18;
    d.UpscaledWidth = d.FrameWidth = 224;
    d.FrameHeight = 72;
    d.UsesLr = 1;
    for (int32_t p = 0; p < 3; p++) {
      d.FrameRestorationType[p] = Av1::RESTORE_SWITCHABLE;
      d.LoopRestorationSize[p] = p ? 32 : 64;
    }
    EXPECT_TRUE(Av1AllocClearedFrameBuffers(&d));
    std::mt19937 rng(21);
    for (int32_t p = 0; p < 3; p++) {
      EXPECT_EQ(d.lrUnitCols[p], 4);
      for (int32_t u = 0; u < d.lrUnitCols[p] * d.lrUnitRows[p]; u++) {
        d.LrType[p][u] = static_cast<uint8_t>(types[u % 4]);
        int16_t taps[7];
        WienerTaps(rng, taps);
        for (int32_t pass = 0; pass < 2; pass++) {
          for (int32_t i = 0; i < 3; i++) d.LrWiener[p][u][pass][i] = static_cast<int8_t>(taps[i]);
        }
        d.LrSgrSet[p][u] = static_cast<uint8_t>(u % 2 ? 0 : 10);  // both passes, or the radius-1 pass only
        d.LrSgrXqd[p][u][0] = -32;
        d.LrSgrXqd[p][u][1] = 31;
      }
      size_t n = static_cast<size_t>(d.planeStride[p]) * static_cast<size_t>(d.planeRows[p]);
      // Gentle noise, which the self-guided filter smooths (it keeps rough samples as they are).
      for (size_t i = 0; i < n; i++) {
        d.CurrFrame[p][i] = static_cast<uint16_t>(120 + rng() % 16);
        d.FilteredFrame[p][i] = static_cast<uint16_t>(120 + rng() % 16);
      }
    }
  }
  ~RestoredFrame() { Av1DecoderRelease(&d); }
};

// Each restored unit's stripe source is copied for that unit alone (units left as they are are not
// copied), so a restored sample must never depend on what the work area held before: plane by plane and
// stripe by stripe the area starts as 0 in one run and as 0xFFFF in the other, and both runs agree. The
// units left as they are keep their samples; the others change. Unit patterns with gaps on either side,
// and all restored (the narrow last chroma unit then starts past the columns the one before it copied).
TEST(Av1LoopRestoration, RestoredUnitsReadOnlyTheirOwnCopiedSource) {
  const int32_t none = Av1::RESTORE_NONE, wiener = Av1::RESTORE_WIENER, sgr = Av1::RESTORE_SGRPROJ;
  const int32_t patterns[][4] = {{wiener, sgr, wiener, sgr}, {none, wiener, none, sgr}, {sgr, none, wiener, none},
                                 {none, none, sgr, sgr}};
  for (const auto& types : patterns) {
    std::vector<uint16_t> out[2][3];
    std::vector<uint16_t> before[3];
    int32_t strides[3] = {};
    for (int32_t run = 0; run < 2; run++) {
      RestoredFrame f(types);
      for (int32_t p = 0; p < 3; p++) {
        size_t n = static_cast<size_t>(f.d.planeStride[p]) * static_cast<size_t>(f.d.planeRows[p]);
        before[p].assign(f.d.FilteredFrame[p], f.d.FilteredFrame[p] + n);
        strides[p] = f.d.planeStride[p];
        for (int32_t q = 0; q < 3; q++) f.d.FrameRestorationType[q] = q == p ? Av1::RESTORE_SWITCHABLE : Av1::RESTORE_NONE;
        NAv1RestorationWork work;
        ASSERT_TRUE(Av1RestorationBegin(&f.d, &work));
        for (int32_t stripe = 0; stripe < 2; stripe++) {
          std::fill(work.source, work.source + static_cast<size_t>(work.width) * (64 + 6), static_cast<uint16_t>(run ? 0xFFFF : 0));
          Av1RestoreStripe(&f.d, stripe, &work);
        }
        Av1RestorationEnd(&work);
        out[run][p].assign(f.d.FilteredFrame[p], f.d.FilteredFrame[p] + n);
      }
    }
    for (int32_t p = 0; p < 3; p++) {
      ASSERT_EQ(out[0][p], out[1][p]) << "plane " << p << ", units " << types[0] << types[1] << types[2] << types[3];
      int32_t unitSize = p ? 32 : 64, width = p ? 112 : 224, height = p ? 36 : 72;
      for (int32_t u = 0; u < 4; u++) {
        int32_t changed = 0;
        for (int32_t y = 0; y < height; y++) {
          for (int32_t x = u * unitSize; x < (u == 3 ? width : (u + 1) * unitSize); x++) {
            size_t at = static_cast<size_t>(y) * static_cast<size_t>(strides[p]) + static_cast<size_t>(x);
            changed += out[0][p][at] != before[p][at];
          }
        }
        if (types[u] == none) {
          EXPECT_EQ(changed, 0) << "plane " << p << ", unit " << u;
        } else {
          EXPECT_GT(changed, 0) << "plane " << p << ", unit " << u;
        }
      }
    }
  }
}

}  // namespace
