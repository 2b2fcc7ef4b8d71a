// RSA over NBigNum keys: modular exponentiation in Montgomery form over 64-bit limbs (a constant-time
// path for private exponents, a sliding-window path for public ones) and RSASSA-PKCS1-v1_5 signatures
// with the DigestInfo encodings of SHA-256, SHA-384 and SHA-512. There is no RSA encryption.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NBigNum.h"

// The modulus, then the exponent: e for verification, d for signing (no CRT values).
struct NRsaKey {
  NBigNum n;
  NBigNum exponent;
};

// Writes the digest of the message into out (a zeroed 64-byte buffer).
typedef void (*NRsaHashFunction)(const u8* message, i32 messageLength, u8* out);

// out = base^exponent mod modulus as exactly modulusLength bytes. False (out untouched) for a null out or
// modulus, modulusLength outside 1..0x3FFFFFF, a null base or exponent with a non-zero length, or an even
// modulus. The private form walks every exponent byte with the same work per nibble.
bool RsaModExpPrivate(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                      i32 modulusLength, u8* out);
bool RsaModExpPublic(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                     i32 modulusLength, u8* out);

bool RsaPkcs1Sign(const NRsaKey* key, const u8* message, i32 messageLength, const u8* prefix, i32 prefixLength,
                  i32 hashLength, NRsaHashFunction hashFunction, u8* signatureOut);
bool RsaPkcs1Verify(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                    i32 signatureLength, const u8* prefix, i32 prefixLength, i32 hashLength,
                    NRsaHashFunction hashFunction);

bool RsaPkcs1SignSha256(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut);
bool RsaPkcs1SignSha384(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut);
bool RsaPkcs1SignSha512(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut);
bool RsaPkcs1VerifySha256(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength);
bool RsaPkcs1VerifySha384(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength);
bool RsaPkcs1VerifySha512(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength);

void RsaHashSha256(const u8* message, i32 messageLength, u8* out);
void RsaHashSha384(const u8* message, i32 messageLength, u8* out);
void RsaHashSha512(const u8* message, i32 messageLength, u8* out);

// Shared with RSA-PSS: a key part without its leading zero bytes.
const u8* RsaStripZeros(const NBigNum* num, i32* length);
// The same for the private exponent, without a branch on its bytes; its length and whether it is at least
// 2 are published (they set the work of the exponentiation and decide a refusal).
const u8* RsaStripSecretZeros(const NBigNum* num, i32* length, bool* atLeastTwo);
// An odd modulus of at least 3, given without leading zeros (k bytes).
bool RsaModulusUsable(const u8* n, i32 k);

// The part every signature scheme shares: the key's checks, then a work area of k bytes for the encoded
// message followed by d right-aligned in dArea bytes (on the stack up to 4096-bit keys).
struct NRsaSignWork {
  const u8* n;  // the modulus without leading zeros
  i32 k;
  i32 dArea;
  i32 length;
  u8* ws;
  u8 stack[1024];
};
// False for a null out, key or message; false with out zeroed (the key's stored modulus length) for a
// key refused (a negative or unusable modulus, a d below 2) or when memory runs out.
bool RsaSignBegin(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, NRsaSignWork* w);
// Signs the k bytes the scheme encoded at w->ws, unless `encoded` is false or they are not below n; out is
// the signature or k zero bytes. The work area is wiped either way.
bool RsaSignFinish(const NRsaKey* key, NRsaSignWork* w, bool encoded, u8* signatureOut);

// The part every verification shares: the public key's checks (odd modulus, odd e from 3 to below n), a
// signature of exactly k bytes below n, and m = s^e mod n in w->m[0..k), with k more bytes behind it for
// the scheme's own use. True only with m; RsaVerifyEnd then wipes and frees it.
struct NRsaVerifyWork {
  u8* m;
  i32 k;
  u8 stack[1024];
};
bool RsaVerifyBegin(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                    i32 signatureLength, NRsaVerifyWork* w);
void RsaVerifyEnd(NRsaVerifyWork* w);
