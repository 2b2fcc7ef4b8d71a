// Adler-32 (RFC 1950). Start with 1; the previous value carries sum1 in its low and sum2 in its high 16
// bits, so a stream is fed in pieces. Null data or n <= 0 returns previous unchanged.
#pragma once
#include "NTypes.h"

u32 Adler32Update(const void* data, i32 n, u32 previous);
