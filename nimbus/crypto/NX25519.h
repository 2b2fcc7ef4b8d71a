// X25519 Diffie-Hellman over 32-byte strings.
#pragma once
#include "NClasses/NTypes.h"

// True and the shared secret in out; false when out is null; false with out zeroed when an input is
// null or the result is all zero (a small-order or zero peer value).
bool X25519(const u8 privateKey[32], const u8 peerPublic[32], u8 out[32]);
// out = X25519(privateKey, 9); out zeroed when the key is null.
void X25519PublicKey(const u8 privateKey[32], u8 out[32]);
// The Montgomery ladder on a clamped copy of the scalar: on four 64-bit limbs with the BMI2 and ADX
// instructions where the processor has them, else on five 51-bit limbs. The same result either way.
void X25519Ladder(const u8 scalar[32], const u8 u[32], u8 out[32]);
// The 64-bit-limb ladder itself, on a scalar already clamped.
void X25519LadderAdx(const u8 clamped[32], const u8 u[32], u8 out[32]);
