// An all-ones or all-zero 64-bit mask from a flag, through the value barrier, for branch-free selection
// in the public-key arithmetic.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NConstantTime.h"

inline u64 CtMask64(u64 flag) { return ValueBarrier64(0 - static_cast<u64>(flag != 0)); }
