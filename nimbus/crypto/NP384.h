// NIST P-384: public key, ECDH shared secret (the X coordinate of d Q) and ECDSA with deterministic
// nonces. Scalars, coordinates and signature halves are 48-byte big-endian strings; a public key is X||Y
// without a leading 0x04; a signature is r||s. Every operation answers true on success; on failure the
// output is zeroed (nothing is written when the output pointer is null).
#pragma once
#include "NClasses/NTypes.h"

bool P384PublicKey(const u8 privateKey[48], u8 publicKeyOut[96]);
bool P384SharedSecret(const u8 privateKey[48], const u8 peerPublicKey[96], u8 secretOut[48]);
bool P384Sign(const u8 privateKey[48], const u8 digest[48], u8 signatureOut[96]);
bool P384Verify(const u8 publicKey[96], const u8 digest[48], const u8 signature[96]);
// Any digest length (a longer digest contributes its leftmost bits); hedged mixes 32 fresh random
// bytes into every nonce.
bool P384SignCore(const u8 privateKey[48], const u8* digest, i32 digestLength, u8 hedged, u8 signatureOut[96]);
bool P384VerifyCore(const u8 publicKey[96], const u8* digest, i32 digestLength, const u8 signature[96]);
