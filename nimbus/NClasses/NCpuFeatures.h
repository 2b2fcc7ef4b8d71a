// The processor feature word: one CPUID/XGETBV probe, cached. Bit 0 is set once the probe has run.
#pragma once
#include "NTypes.h"

enum NCpuFeature {
  kCpuSsse3 = 1,
  kCpuSse42 = 2,
  kCpuAvx2 = 3,
  kCpuPclmul = 4,
  kCpuSse41 = 5,
  kCpuAesNi = 6,
  kCpuSha = 7,
  kCpuAvx = 8,
  kCpuAvx512F = 9,
  kCpuAvx512Bw = 10,
  kCpuAvx512Vl = 11,
  kCpuVaes = 12,
  kCpuVpclmul = 13,
  kCpuBmi2 = 14,
  kCpuAdx = 15,
  kCpuAvx512Ifma = 16,  // 52-bit integer multiply-add
};

bool HasCpuFeature(i32 bit);     // false outside 1..16
bool HasAltCpuFeature(i32 bit);  // always false: no alternative implementations are built
u32 DetectCpuFeatures();
bool CpuHasShaExtensions();      // SHA, SSSE3 and SSE4.1

// For tests: only the features whose bits are set in the mask are reported (all ones restores them),
// so one machine can run both the accelerated and the portable path of the code that selects on them.
void SetCpuFeatureMask(u32 mask);
