// Whether the decoders' inner loops may take their BMI2 builds: those do the bit readers' variable shifts
// and masks in one instruction each. Only x86-64 compilers that understand the target attribute build
// them; the framework's feature word answers (tests can hide BMI2 to run the plain builds).
#pragma once
#include "NClasses/NCpuFeatures.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CODEC_HAS_BMI2_PATH 1
inline bool CodecCpuHasBmi2() { return HasCpuFeature(kCpuBmi2); }
#else
#define CODEC_HAS_BMI2_PATH 0
#endif
