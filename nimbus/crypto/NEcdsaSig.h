// ECDSA signatures between the DER form of the wire and certificates (SEQUENCE of two INTEGERs) and the
// fixed-width r||s form of the curve code. The decoder is strict DER: exactly one encoding per signature.
#pragma once
#include "NClasses/NTypes.h"

// width 1..124. On failure every non-null output is zeroed over width bytes.
bool EcdsaSigFromDer(const u8* der, i32 derLength, u8* rOut, u8* sOut, i32 width);
bool EcdsaSigFromDerP256(const u8* der, i32 derLength, u8 signatureOut[64]);
// Bytes written, 0 on failure (out untouched); out needs room for the largest encoding of the width
// (72 bytes for 32, 104 for 48, 141 for 66).
i32 EcdsaSigToDer(const u8* r, const u8* s, i32 width, u8* out);
i32 EcdsaSigToDerP256(const u8 signature[64], u8 out[72]);
