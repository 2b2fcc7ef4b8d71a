// The K-PKE encryption and the encapsulation-key check of ML-KEM, shared with the tests that check the
// published encapsulation vectors.
#pragma once
#include "NClasses/NTypes.h"

// True when all 768 12-bit values of ek's first 1152 bytes are below q.
bool MlKemCheckEkModulus(const u8 ek[1184]);
void KpkeEncrypt(const u8 ek[1184], const u8 m[32], const u8 r[32], u8 ciphertextOut[1088]);
