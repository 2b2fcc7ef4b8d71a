// Two Montgomery exponentiations side by side in 512-bit registers, for the two halves of an RSA CRT
// signature: numbers as 28-bit digits, each register holding four digits of the first number (lanes 0-3)
// and the same four of the second (lanes 4-7), so that every multiplication instruction works for both.
// The products are "almost Montgomery" (results below 2m, normalised once at the end); the exponents
// walk fixed 5-bit windows with every table row read, as in MontExpSecret. Called only when
// CpuHasAvx512().
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NMontgomery.h"

static const int kMontDualMaxLimbs = 32;  // moduli up to 2048 bits

// out_i = base_i^exponent_i mod m_i for i = 0, 1: bases below their moduli, both moduli of `limbs` limbs
// (odd, top limb non-zero), both exponents big-endian over `exponentLength` bytes. mt_i is the modulus's
// NMont (its scratch is used) and rr_i its R^2 mod m_i. False when limbs is out of range.
bool MontExpDualAvx512(u64* out0, u64* out1, const u64* base0, const u64* base1, const NMont* mt0, const NMont* mt1,
                       const u64* rr0, const u64* rr1, const u8* exponent0, const u8* exponent1, i32 exponentLength);
// The same on 52-bit digits with the multiply-add of AVX-512 IFMA, for moduli of 7 to 32 limbs (false for
// other sizes). Called only when CpuHasAvx512Ifma().
bool MontExpDualIfma(u64* out0, u64* out1, const u64* base0, const u64* base1, const NMont* mt0, const NMont* mt1,
                     const u64* rr0, const u64* rr1, const u8* exponent0, const u8* exponent1, i32 exponentLength);
