// The integer 8x8 inverse DCT (separable, 13-bit constants, two extra bits between the passes).
#pragma once
#include "NClasses/NTypes.h"

// coefficients: 64 dequantised values in natural order. The samples (level-shifted and clamped through
// sampleLimit, the range-limit table's sample view) go to out, rows stride bytes apart.
void JpegIdct8x8(const i16* coefficients, u8* out, u32 stride, const u8* sampleLimit);
