// NIST P-521 ECDSA verification. publicKey: X||Y, 66 bytes each; digest: 66 bytes, the hash right-aligned
// behind zero bytes; signature: r||s, 66 bytes each. False for null arguments and every invalid input.
#pragma once
#include "NClasses/NTypes.h"

bool P521Verify(const u8 publicKey[132], const u8 digest[66], const u8 signature[132]);
