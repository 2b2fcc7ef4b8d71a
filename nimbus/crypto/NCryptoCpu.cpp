/*
 * Turns processor feature bits into 1 or 0 answers, one for each hardware path, where a path
 * needing several instruction sets gets 1 when all their bits are set.
 */
#include "NCryptoCpu.h"

#include "NClasses/NCpuFeatures.h"

u8 CpuHasSsse3() { return HasCpuFeature(kCpuSsse3) ? 1 : 0; }
u8 CpuHasAvx2() { return HasCpuFeature(kCpuAvx2) ? 1 : 0; }
u8 CpuHasAvx512() { return HasCpuFeature(kCpuAvx512F) && HasCpuFeature(kCpuAvx512Bw) ? 1 : 0; }
// Builds on CpuHasAvx512, so masking off F or BW disables this path too.
u8 CpuHasAvx512Ifma() {
  return CpuHasAvx512() && HasCpuFeature(kCpuAvx512Ifma) && HasCpuFeature(kCpuAvx512Vl) ? 1 : 0;
}
u8 CpuHasPclmul() { return HasCpuFeature(kCpuPclmul) ? 1 : 0; }
u8 CpuHasAdx() { return HasCpuFeature(kCpuBmi2) && HasCpuFeature(kCpuAdx) ? 1 : 0; }
u8 CpuHasAesNi() { return HasCpuFeature(kCpuAesNi) ? 1 : 0; }
u8 CpuHasAvx() { return HasCpuFeature(kCpuAvx) ? 1 : 0; }
u8 CpuHasVaesGcm() {
  return CpuHasAesNi() && CpuHasPclmul() && CpuHasAvx512() && HasCpuFeature(kCpuVaes) && HasCpuFeature(kCpuVpclmul)
             ? 1
             : 0;
}
