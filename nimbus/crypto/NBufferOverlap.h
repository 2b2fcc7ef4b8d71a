// Overlap tests by which the cipher entry points refuse aliased arguments. Addresses compare as unsigned.
#pragma once
#include "NClasses/NTypes.h"

// 1 when [a, a + aLen) and [b, b + bLen) share a byte; 0 when a pointer is null or a length is 0.
u8 RangesOverlap(const void* a, u64 aLen, const void* b, u64 bLen);
// 1 when a and b are closer than len bytes but not equal (exact in-place use is allowed); 0 when a
// pointer is null or len is 0.
u8 BuffersOverlapDistinct(const void* a, const void* b, u64 len);
