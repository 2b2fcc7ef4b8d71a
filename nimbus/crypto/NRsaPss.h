// RSASSA-PSS with MGF1, the message hash and the MGF1 hash being the same function. Salt lengths: -1 the
// hash length; -2 (verification only) any length, read from the encoded message; -3 (signing only) the
// largest that fits; 0 or more that length.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NRsa.h"

// Writes min(outLength, digest length) digest bytes; nothing for outLength <= 0.
typedef void (*NPssHashFunction)(const u8* data, i32 dataLength, u8* out, i32 outLength);

static const i32 kPssSaltHashLength = -1;
static const i32 kPssSaltAuto = -2;
static const i32 kPssSaltMax = -3;

// mask must hold maskLength bytes. Failure zeroes it, unless it is null or maskLength is not
// positive.
bool Mgf1(NPssHashFunction hashFunction, i32 hashLength, const u8* seed, i32 seedLength, u8* mask, i32 maskLength);
// emBits is the modulus bit length minus one, and encodedOut receives (emBits + 7) / 8 bytes.
// messageHash must supply hashLength bytes.
bool EmsaPssEncode(NPssHashFunction hashFunction, i32 hashLength, const u8* messageHash, const u8* salt,
                   i32 saltLength, i32 emBits, u8* encodedOut);
// emLen must equal (emBits + 7) / 8 exactly, so the caller strips any leading zero byte of the RSA
// result first.
bool EmsaPssVerify(NPssHashFunction hashFunction, i32 hashLength, const u8* messageHash, const u8* encoded, i32 emLen,
                   i32 emBits, i32 saltLength);
// signatureOut needs room for as many bytes as BigNumLength gives for n, since failures after the
// first key checks zero that many.
bool RsaPssSign(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                i32 messageLength, u8* signatureOut, i32 saltLength);
// saltLength must be the real length; the negative constants make it fail. salt may be null only
// when that length is 0.
bool RsaPssSignCore(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                    i32 messageLength, const u8* salt, i32 saltLength, u8* signatureOut);
bool RsaPssVerify(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                  i32 messageLength, const u8* signature, i32 signatureLength, i32 saltLength);

// SHA-512 with a salt of hash length needs a modulus of at least 1034 bits: at 1024 only 62 salt
// bytes fit, so signing fails, while kPssSaltMax would use 62.
bool RsaPssSignSha256(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength);
bool RsaPssSignSha384(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength);
bool RsaPssSignSha512(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength);
bool RsaPssVerifySha256(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength);
bool RsaPssVerifySha384(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength);
bool RsaPssVerifySha512(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength);

// If outLength exceeds the digest, the bytes past it are left untouched, so callers clear the
// buffer beforehand.
void PssHashSha256(const u8* data, i32 dataLength, u8* out, i32 outLength);
void PssHashSha384(const u8* data, i32 dataLength, u8* out, i32 outLength);
void PssHashSha512(const u8* data, i32 dataLength, u8* out, i32 outLength);
