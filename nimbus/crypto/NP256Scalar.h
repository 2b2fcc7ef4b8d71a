// Arithmetic modulo the P-256 group order n on four 64-bit limbs in Montgomery form (R = 2^256), for the
// ECDSA equations: constant time, inputs and outputs below n.
#pragma once
#include "NClasses/NTypes.h"

void P256ScalarMul(u64* out, const u64* a, const u64* b);
// a^-1 in Montgomery form, constant time.
void P256ScalarInvert(u64* out, const u64* a);
