// The processor levels a benchmark row runs at. Most users' machines have AVX2 but no AVX-512 (nor VAES,
// VPCLMULQDQ or IFMA), so every row whose code selects a kernel by processor feature runs at that level
// beside the best this machine has, and a row counts as met only at the AVX2 level. A level that gives
// the same features as one before it on this machine is skipped, so a machine without AVX-512 prints
// each row once.
#pragma once
#include <stdio.h>

#include "NClasses/NCpuFeatures.h"

struct BenchCpuLevel {
  const char* name;
  u32 mask;  // the features left on (SetCpuFeatureMask)
};

inline constexpr u32 kBenchAvx512Bits = (1u << kCpuAvx512F) | (1u << kCpuAvx512Bw) | (1u << kCpuAvx512Vl) |
                                        (1u << kCpuAvx512Ifma) | (1u << kCpuVaes) | (1u << kCpuVpclmul);

inline constexpr BenchCpuLevel kBenchCpuLevels[] = {{"best", 0xFFFFFFFFu}, {"avx2", ~kBenchAvx512Bits}};

// The features a mask leaves on this machine, as the code that selects kernels sees them.
inline u32 BenchCpuLevelFeatures(u32 mask) {
  SetCpuFeatureMask(mask);
  u32 seen = 0;
  for (i32 bit = 1; bit <= 16; ++bit)
    if (HasCpuFeature(bit)) seen |= 1u << bit;
  SetCpuFeatureMask(0xFFFFFFFFu);
  return seen;
}

// Calls fn(level) with the level's mask in force for every level that differs from the ones before it
// here; the full feature set is restored afterwards.
template <typename Fn>
void BenchForEachCpuLevel(Fn&& fn) {
  u32 seen[sizeof(kBenchCpuLevels) / sizeof(kBenchCpuLevels[0])];
  int count = 0;
  for (const BenchCpuLevel& level : kBenchCpuLevels) {
    u32 features = BenchCpuLevelFeatures(level.mask);
    bool repeat = false;
    for (int i = 0; i < count; ++i) repeat = repeat || seen[i] == features;
    if (repeat) continue;
    seen[count++] = features;
    SetCpuFeatureMask(level.mask);
    fn(level);
    SetCpuFeatureMask(0xFFFFFFFFu);
  }
}
