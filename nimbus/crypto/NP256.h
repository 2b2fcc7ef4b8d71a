// NIST P-256: public key, ECDH shared secret (the X coordinate of d Q) and ECDSA with deterministic
// nonces. Scalars, coordinates and signature halves are 32-byte big-endian strings; a public key is X||Y
// without a leading 0x04; a signature is r||s. Every operation answers true on success; on failure the
// output is zeroed (nothing is written when the output pointer is null).
#pragma once
#include "NClasses/NTypes.h"

bool P256PublicKey(const u8 privateKey[32], u8 publicKeyOut[64]);
bool P256SharedSecret(const u8 privateKey[32], const u8 peerPublicKey[64], u8 secretOut[32]);
bool P256Sign(const u8 privateKey[32], const u8 digest[32], u8 signatureOut[64]);
bool P256Verify(const u8 publicKey[64], const u8 digest[32], const u8 signature[64]);
// Any digest length (a longer digest contributes its leftmost bits); hedged mixes 32 fresh random
// bytes into every nonce.
bool P256SignCore(const u8 privateKey[32], const u8* digest, i32 digestLength, u8 hedged, u8 signatureOut[64]);
bool P256VerifyCore(const u8 publicKey[64], const u8* digest, i32 digestLength, const u8 signature[64]);
