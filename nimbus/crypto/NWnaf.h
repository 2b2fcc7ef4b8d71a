// Width-5 non-adjacent form of a public scalar, for the verification multiplications u1 G + u2 Q of the
// NIST curves.
#pragma once
#include "NClasses/NTypes.h"

static const int kWnafMaxLimbs = 9;  // P-521's scalars

// Digits of a scalar of `limbs` 64-bit limbs (1 to kWnafMaxLimbs, least significant first): 0 or odd in
// [-15, 15], least significant first, with at most one non-zero digit in any five consecutive ones.
// digits has room for 64 limbs + 1 entries; returns how many were written.
int WnafDigits(const u64* scalar, int limbs, i8* digits);
