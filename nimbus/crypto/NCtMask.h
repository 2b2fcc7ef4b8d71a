// An all-ones or all-zero 64-bit mask from a flag, for branch-free selection in the public-key
// arithmetic. The empty assembler statement hides the value from the optimiser like ValueBarrier64, but
// inline: the masks sit in the innermost field operations.
#pragma once
#include "NClasses/NTypes.h"

inline u64 CtMask64(u64 flag) {
  u64 mask = 0 - static_cast<u64>(flag != 0);
  __asm__ __volatile__("" : "+r"(mask));
  return mask;
}
