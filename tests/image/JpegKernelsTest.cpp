// The vector kernels of the JPEG decoder against the portable ones they stand in for: the same bytes for
// every input, including coefficients no real picture has (wrapped 16-bit products) and row widths that
// leave a tail.
#include <gtest/gtest.h>

#include <vector>

#include "ExpectedSkip.h"
#include "NClasses/NCpuFeatures.h"
#include "image/NJpegColor.h"
#include "image/NJpegIdct.h"

namespace {

struct Random {
  u64 state = 0x9E3779B97F4A7C15ull;
  u32 Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<u32>(state >> 11);
  }
};

// Blocks of several kinds: a picture's (small values, most of them zero), dense values near the edge of
// the 16-bit second pass, any 16-bit value, and the extremes only.
void FillBlock(Random* rng, int kind, i16* block) {
  for (int k = 0; k < 64; ++k) {
    u32 v = rng->Next();
    if (kind == 0) block[k] = (v & 7) == 0 ? static_cast<i16>(static_cast<i32>(v >> 8) % 2048 - 1024) >> (k / 8) : 0;
    else if (kind == 1) block[k] = static_cast<i16>(static_cast<i32>(v % 1601) - 800);
    else if (kind == 2) block[k] = static_cast<i16>(v);
    else block[k] = (v & 3) == 0 ? -32768 : (v & 3) == 1 ? 32767 : (v & 3) == 2 ? 0 : -1;
  }
}

TEST(JpegKernels, IdctAvx2GivesThePortableSamples) {
  if (!HasCpuFeature(kCpuAvx2)) EXPECTED_SKIP("no AVX2");
  const u8* sampleLimit = JpegSampleLimitTable();
  ASSERT_NE(sampleLimit, nullptr);
  Random rng;
  for (int kind = 0; kind < 4; ++kind)
    for (int n = 0; n < 20000; ++n) {
      i16 block[64];
      FillBlock(&rng, kind, block);
      if (n == 0) block[0] = 0;
      u8 want[8 * 11], got[8 * 11];
      memset(want, 0xAA, sizeof(want));
      memset(got, 0xAA, sizeof(got));
      JpegIdct8x8Portable(block, want, 11, sampleLimit);
      JpegIdct8x8Avx2(block, got, 11, sampleLimit);
      ASSERT_EQ(memcmp(want, got, sizeof(want)), 0) << "kind " << kind << " block " << n;
    }
}

TEST(JpegKernels, RowKernelsAvx2GiveThePortableBytes) {
  if (!HasCpuFeature(kCpuAvx2)) EXPECTED_SKIP("no AVX2");
  const JpegRowKernels* fast = JpegRowKernelsAvx2();
  const JpegRowKernels* portable = JpegRowKernelsPortable();
  const JpegColorTables* t = JpegColorTablesInit();
  const u8* clamp = JpegClampTable();
  Random rng;
  std::vector<u8> y(200), cb(200), cr(200);
  for (u32 width : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 64u, 150u, 199u}) {
    for (int round = 0; round < 20; ++round) {
      for (size_t i = 0; i < y.size(); ++i) {
        u32 v = rng.Next();
        // Corners of the cube too, where the clamps act.
        y[i] = round < 4 ? static_cast<u8>(v & 1 ? 255 : 0) : static_cast<u8>(v);
        cb[i] = round < 4 ? static_cast<u8>(v & 2 ? 255 : 0) : static_cast<u8>(v >> 8);
        cr[i] = round < 4 ? static_cast<u8>(v & 4 ? 255 : 0) : static_cast<u8>(v >> 16);
      }
      for (int shift = 0; shift < 3; ++shift) {
        if (!fast->ycc[shift]) continue;
        std::vector<u8> want(4 * width), got(4 * width);
        portable->ycc[shift](t, clamp, y.data(), cb.data(), cr.data(), want.data(), width);
        fast->ycc[shift](t, clamp, y.data(), cb.data(), cr.data(), got.data(), width);
        ASSERT_EQ(want, got) << "width " << width << " shift " << shift;
      }
      std::vector<u8> want(4 * width), got(4 * width);
      portable->grey(y.data(), want.data(), width);
      fast->grey(y.data(), got.data(), width);
      ASSERT_EQ(want, got) << "grey width " << width;
    }
  }
}

}  // namespace
