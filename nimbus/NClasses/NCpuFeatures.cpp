/*
 * Probes the processor on first use, caches the result as a bit word and answers feature queries
 * from it. The test mask is applied when a bit is read, not when the word is stored, so it can
 * change at any time without a new probe.
 */
#include "NCpuFeatures.h"

#include <cpuid.h>

static volatile u32 g_features;
static volatile u32 g_altFeatures;
static volatile u32 g_mask = 0xFFFFFFFFu;

static u64 ReadXcr0() {
  u32 eax, edx;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<u64>(edx) << 32) | eax;
}

u32 DetectCpuFeatures() {
  u32 a, b, c, d;
  // Bit 0 alone means the probe ran and found nothing, which keeps the result distinct from the 0
  // of an empty cache.
  if (!__get_cpuid(0, &a, &b, &c, &d)) return 1;
  u32 maxLeaf = a;
  if (maxLeaf < 1) return 1;
  u32 word = 1;
  __cpuid(1, a, b, c, d);
  u32 ecx1 = c, edx1 = d;
  bool sse = (edx1 & (1u << 24)) && (edx1 & (1u << 26));  // FXSR and SSE2
  u32 ebx7 = 0, ecx7 = 0;
  if (maxLeaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    ebx7 = b;
    ecx7 = c;
  }
  // XGETBV faults unless the system has enabled it, which bit 27 reports. The register then shows
  // which vector state the system saves: mask 6 covers SSE and AVX, 0xE0 the additional AVX-512
  // state.
  u64 xcr0 = (ecx1 & (1u << 27)) ? ReadXcr0() : 0;
  bool avx = (ecx1 & (1u << 28)) && (ecx1 & (1u << 27)) && (xcr0 & 6) == 6;
  bool avx512 = (ebx7 & (1u << 16)) && avx && (xcr0 & 0xE0) == 0xE0;
  if (sse && (ecx1 & (1u << 9))) word |= 1u << kCpuSsse3;
  if (sse && (ecx1 & (1u << 20))) word |= 1u << kCpuSse42;
  if (avx && (ebx7 & (1u << 5))) word |= 1u << kCpuAvx2;
  if (sse && (ecx1 & (1u << 1))) word |= 1u << kCpuPclmul;
  if (sse && (ecx1 & (1u << 19))) word |= 1u << kCpuSse41;
  if (sse && (ecx1 & (1u << 25))) word |= 1u << kCpuAesNi;
  if (sse && (ebx7 & (1u << 29))) word |= 1u << kCpuSha;
  if (avx) word |= 1u << kCpuAvx;
  if (avx512) word |= 1u << kCpuAvx512F;
  if (avx512 && (ebx7 & (1u << 30))) word |= 1u << kCpuAvx512Bw;
  if (avx512 && (ebx7 & (1u << 31))) word |= 1u << kCpuAvx512Vl;
  if (avx && (ecx7 & (1u << 9))) word |= 1u << kCpuVaes;
  if (avx && (ecx7 & (1u << 10))) word |= 1u << kCpuVpclmul;
  if (ebx7 & (1u << 8)) word |= 1u << kCpuBmi2;
  if (ebx7 & (1u << 19)) word |= 1u << kCpuAdx;
  if (avx512 && (ebx7 & (1u << 21))) word |= 1u << kCpuAvx512Ifma;
  return word;
}

bool HasCpuFeature(i32 bit) {
  if (bit < 1 || bit > 16) return false;
  u32 word = g_features;
  // Threads that arrive here together may each run the probe; they store the same word.
  if (word == 0) {
    word = DetectCpuFeatures();
    g_features = word;
  }
  return ((word & g_mask) >> bit) & 1u;
}

bool HasAltCpuFeature(i32 bit) {
  if (g_altFeatures == 0) g_altFeatures = 1;
  if (bit < 1 || bit > 6) return false;
  return (g_altFeatures >> bit) & 1u;
}

bool CpuHasShaExtensions() {
  return HasCpuFeature(kCpuSha) && HasCpuFeature(kCpuSsse3) && HasCpuFeature(kCpuSse41);
}

void SetCpuFeatureMask(u32 mask) { g_mask = mask; }
