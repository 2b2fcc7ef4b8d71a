// RSA signing by the Chinese remainder theorem for keys that hold only n and d. A key loaded with
// RsaKeyLoadPrivate has p and q recovered from n, d and the usual public exponents (65537, then 3) by the
// standard probabilistic method for a known private exponent, checked (p q = n and a test signature), and
// kept with dP, dQ, qInv and their Montgomery constants behind d in the exponent's own block: NRsaKey keeps
// its two parts, its owner releases it as before, and a key built any other way signs with d. Signing
// splits the message over p and q, blinds each half with a fresh random factor, and checks the result
// with e before releasing it; a failed random draw or check fails the signature. Only a key without
// the values, where e is unknown, signs with d (constant time, neither blinded nor checked).
#pragma once
#include "crypto/NRsa.h"

// Sets key->n and key->exponent from the bytes (as BigNumSetBytes does) and attaches the CRT values when
// they can be recovered. False, with the key unchanged, only when the bytes are refused or memory runs
// out; a key whose factors cannot be recovered is loaded without them.
bool RsaKeyLoadPrivate(NRsaKey* key, const u8* n, i32 nLength, const u8* d, i32 dLength);
// The same with a known public exponent e (odd, 3 to 2^32 - 1) in place of the usual ones; e = 0 tries
// the usual ones. False also for an unusable e.
bool RsaKeyLoadPrivateExponent(NRsaKey* key, const u8* n, i32 nLength, const u8* d, i32 dLength, u64 e);
// The CRT values of a key that carries them, as bytes to keep beside n and d in this process (at most
// kRsaCrtValuesMaxBytes), and the e they were found with. False for a key without them or too little room.
static const i32 kRsaCrtValuesMaxBytes = 8 * (2 + 9 * 33);
bool RsaKeyCrtValues(const NRsaKey* key, u8* out, i32 capacity, i32* length, u64* e);
// Loads n and d with CRT values kept from RsaKeyCrtValues, without recovering them again. False, with the
// key unchanged, when the bytes are refused, the values were not found with e, or they do not have the
// shape of this modulus's; values of the right shape that do not belong to n and d only ever fail
// signatures, by the check with e.
bool RsaKeyLoadWithCrt(NRsaKey* key, const u8* n, i32 nLength, u64 e, const u8* d, i32 dLength, const u8* crt,
                       i32 crtLength);
// Whether the key carries CRT values.
bool RsaKeyHasCrt(const NRsaKey* key);
// out = em^d mod n over k bytes, for n without leading zeros and em below n: by CRT, blinded and checked,
// when the key carries its values (false when the blinding or the check fails), else RsaModExpPrivate
// over dArea (d right-aligned in dAreaLength bytes).
bool RsaPrivateOperation(const NRsaKey* key, const u8* em, const u8* n, i32 k, const u8* dArea, i32 dAreaLength,
                         u8* out);
