// Inversion and gcd modulo an odd number by the divsteps of Bernstein and Yang ("safegcd"): a number of
// steps fixed by the size of the modulus, in batches of 62 on signed 62-bit limbs, with no branch and no
// memory access that depends on the values. Numbers are 64-bit limbs, least significant first.
#pragma once
#include "NClasses/NTypes.h"

static const int kModInverseMaxLimbs = 128;  // moduli up to 8192 bits

// out = a^-1 mod m for an odd m > 1 and a < m, both of `limbs` limbs (1..kModInverseMaxLimbs); 0 when a
// has no inverse. out may equal a.
void ModInverse(u64* out, const u64* a, const u64* m, int limbs);
// out = gcd(a, m) for an odd m and a < m.
void ModGcd(u64* out, const u64* a, const u64* m, int limbs);
