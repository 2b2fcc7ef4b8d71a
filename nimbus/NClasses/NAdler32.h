// Adler-32 (RFC 1950). Start with 1; the previous value carries sum1 in its low and sum2 in its high 16
// bits, so a stream is fed in pieces. Null data or n <= 0 returns previous unchanged.
#pragma once
#include "NTypes.h"

// Uses AVX2 for longer inputs when the processor has it.
u32 Adler32Update(const void* data, i32 n, u32 previous);
// The two paths Adler32Update chooses between, for comparing them on one machine. The AVX2 one may only
// be called where the processor has AVX2.
u32 Adler32UpdateAvx2(const void* data, i32 n, u32 previous);
u32 Adler32UpdatePortable(const void* data, i32 n, u32 previous);
