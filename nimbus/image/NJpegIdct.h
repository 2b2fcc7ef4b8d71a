// The integer 8x8 inverse DCT (separable, 13-bit constants, two extra bits between the passes).
#pragma once
#include "NClasses/NTypes.h"

// coefficients: 64 dequantised values in natural order. The samples (level-shifted and clamped through
// sampleLimit, the range-limit table's sample view) go to out, rows stride bytes apart.
typedef void (*JpegIdctFn)(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit);

// The fastest transform this processor runs; every one gives the portable transform's samples.
JpegIdctFn JpegIdctSelect();
void JpegIdct8x8(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit);  // the selected one
void JpegIdct8x8Portable(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit);
void JpegIdct8x8Avx2(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit);  // AVX2 only
