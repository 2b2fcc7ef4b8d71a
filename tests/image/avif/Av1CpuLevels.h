// The processor levels the AV1 decoder's kernel tables are chosen by: SetCpuFeatureMask with each mask
// selects the table of that level (or a lower one, on a processor without its features).
#pragma once
#include <stdint.h>

#include "NClasses/NCpuFeatures.h"

struct Av1CpuLevel {
  const char* name;
  uint32_t mask;
};

// All features, then without AVX2, then without SSE4.1 as well (the portable table).
inline constexpr Av1CpuLevel kAv1CpuLevels[] = {{"all", 0xFFFFFFFFu},
                                                {"no avx2", ~(1u << kCpuAvx2)},
                                                {"no sse4.1", ~((1u << kCpuAvx2) | (1u << kCpuSse41))}};
