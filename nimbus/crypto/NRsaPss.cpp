/*
 * Signs and verifies messages by RSASSA-PSS, leaving the RSA arithmetic to the RsaSign and
 * RsaVerify work functions. To sign, RsaPssSign settles the salt length and draws the salt, then
 * RsaPssSignCore hashes the message, has EmsaPssEncode build the encoded block inside the RSA work
 * area and passes it to RsaSignFinish. To verify, RsaPssVerify takes the block from
 * RsaVerifyBegin, and EmsaPssVerify removes the mask, locates the salt and compares a fresh hash.
 * Once a Begin call succeeds, its Finish or End must follow on every path.
 */
#include "crypto/NRsaPss.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "crypto/NRandomChecked.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

namespace {

// A buffer on the stack up to `limit` bytes, else from the heap.
struct WorkBuffer {
  u8 stack[1560];
  // Points into this same struct when the stack is used, so a WorkBuffer must not be copied: the
  // copy would still point at the first one's bytes.
  u8* p;
  i32 length;
};

// The limit must not exceed the size of stack, or lengths between the two would overrun it. On
// false p is null and there is nothing to release.
bool WorkBufferInit(WorkBuffer* w, i32 length, i32 limit) {
  w->length = length;
  w->p = length <= limit ? w->stack : static_cast<u8*>(MemAlloc(length > 0 ? length : 1));
  return w->p != nullptr;
}

// Wipes before freeing because the buffer has held the salt and the unmasked block. Setting p to
// null makes a second call do nothing.
void WorkBufferRelease(WorkBuffer* w) {
  if (!w->p) return;
  WipeBytes(w->p, w->length > 0 ? w->length : 1);
  if (w->p != w->stack) MemFree(w->p);
  w->p = nullptr;
}

// On a failed draw the buffer is wiped, so no partial output can be taken for a salt.
bool SaltRandom(u8* salt, i32 length) {
  if (!RandomBytesChecked(salt, length)) {
    WipeBytes(salt, length);
    return false;
  }
  return true;
}

}  // namespace

// Stretches the seed by hashing it with a four-byte big-endian counter appended and joining the
// digests. A 223-byte mask from a 32-byte hash takes seven rounds, the last supplying 31 bytes.
bool Mgf1(NPssHashFunction hashFunction, i32 hashLength, const u8* seed, i32 seedLength, u8* mask, i32 maskLength) {
  if (!mask || maskLength <= 0) return false;
  if (!seed || seedLength < 0 || hashLength <= 0 || hashLength > 64 || !hashFunction) {
    memset(mask, 0, maskLength);
    return false;
  }
  WorkBuffer w;
  if (!WorkBufferInit(&w, seedLength + 4, 520)) {
    memset(mask, 0, maskLength);
    return false;
  }
  memcpy(w.p, seed, seedLength);
  u8 block[64];
  i32 written = 0;
  for (u32 counter = 0; written < maskLength; ++counter) {
    w.p[seedLength] = static_cast<u8>(counter >> 24);
    w.p[seedLength + 1] = static_cast<u8>(counter >> 16);
    w.p[seedLength + 2] = static_cast<u8>(counter >> 8);
    w.p[seedLength + 3] = static_cast<u8>(counter);
    // The hash may write fewer than hashLength bytes, as PssHashSha256 does when asked for 64.
    // Zeroing first gives the remainder a fixed value instead of bytes left from the previous
    // round.
    memset(block, 0, sizeof block);
    hashFunction(w.p, seedLength + 4, block, hashLength);
    i32 take = maskLength - written < hashLength ? maskLength - written : hashLength;
    memcpy(mask + written, block, take);
    written += take;
  }
  WipeBytes(block, sizeof block);
  WorkBufferRelease(&w);
  return true;
}

// Builds masked DB, then H, then 0xBC, where H is the hash of M' and DB is zeros, 0x01 and the
// salt. Salt length constants are not resolved here: a negative length is refused.
bool EmsaPssEncode(NPssHashFunction hashFunction, i32 hashLength, const u8* messageHash, const u8* salt,
                   i32 saltLength, i32 emBits, u8* encodedOut) {
  if (!messageHash || !encodedOut || saltLength < 0 || (!salt && saltLength >= 1) || emBits <= 0) return false;
  if (!hashFunction || hashLength <= 0 || hashLength > 64) return false;
  const i32 emLen = (emBits + 7) / 8;
  // Subtracting, rather than adding saltLength to the other sizes, keeps a huge saltLength from
  // overflowing the test. Passing it also guarantees that the zero run in DB has a length of at
  // least 0.
  if (emLen < hashLength + 2 || emLen - hashLength - 2 < saltLength) return false;
  WorkBuffer w;
  // The sum of M' (8 + hashLength + saltLength) and twice dbLen. For emLen 256 with a 32-byte hash
  // and salt it is 518, which fits the stack.
  if (!WorkBufferInit(&w, saltLength + 2 * emLen - hashLength + 6, 1560)) return false;
  // M' = 8 zero bytes, mHash, salt; then DB and the mask share the rest of the buffer.
  u8* mPrime = w.p;
  const i32 mPrimeLength = 8 + hashLength + saltLength;
  memset(mPrime, 0, 8);
  memcpy(mPrime + 8, messageHash, hashLength);
  if (saltLength) memcpy(mPrime + 8 + hashLength, salt, saltLength);
  u8 h[64];
  memset(h, 0, sizeof h);
  hashFunction(mPrime, mPrimeLength, h, hashLength);
  const i32 dbLen = emLen - hashLength - 1;
  u8* db = w.p + mPrimeLength;
  u8* dbMask = db + dbLen;
  // With emLen 256 and a 32-byte hash and salt, dbLen is 223: 190 zeros, 0x01 at index 190, and
  // the salt from 191 to 222.
  memset(db, 0, dbLen - saltLength - 1);
  db[dbLen - saltLength - 1] = 0x01;
  if (saltLength) memcpy(db + dbLen - saltLength, salt, saltLength);
  if (!Mgf1(hashFunction, hashLength, h, hashLength, dbMask, dbLen)) {
    WorkBufferRelease(&w);
    WipeBytes(h, sizeof h);
    return false;
  }
  for (i32 i = 0; i < dbLen; ++i) encodedOut[i] = db[i] ^ dbMask[i];
  // The block must fit in emBits, so the unused top bits are cleared after masking. For a 2048-bit
  // modulus emBits is 2047 and the mask is 0x7F; for 2049 bits it is 0xFF.
  encodedOut[0] &= static_cast<u8>(0xFF >> (8 * emLen - emBits));
  memcpy(encodedOut + dbLen, h, hashLength);
  encodedOut[emLen - 1] = 0xBC;
  WorkBufferRelease(&w);
  WipeBytes(h, sizeof h);
  return true;
}

// Checks the cheap fixed parts first, then unmasks DB and recomputes H from the salt found in it.
// kPssSaltMax is refused here as a negative length.
bool EmsaPssVerify(NPssHashFunction hashFunction, i32 hashLength, const u8* messageHash, const u8* encoded, i32 emLen,
                   i32 emBits, i32 saltLength) {
  if (!messageHash || !encoded || emBits <= 0 || !hashFunction || hashLength <= 0 || hashLength > 64) return false;
  if (emLen < hashLength + 2 || emLen != (emBits + 7) / 8) return false;
  if (saltLength == kPssSaltHashLength) saltLength = hashLength;
  if (saltLength != kPssSaltAuto && (saltLength < 0 || saltLength > emLen - hashLength - 2)) return false;
  if (encoded[emLen - 1] != 0xBC) return false;
  const int b = 8 * emLen - emBits;
  // With b = 1 this tests 0x80; with b = 0 the shifted value is 0xFF00, which the cast reduces to
  // 0, so nothing is tested.
  if (encoded[0] & static_cast<u8>(0xFF << (8 - b))) return false;
  WorkBuffer w;
  if (!WorkBufferInit(&w, 3 * emLen - 2 * hashLength + 5, 1560)) return false;
  const i32 dbLen = emLen - hashLength - 1;
  const u8* h = encoded + dbLen;
  u8* db = w.p;
  if (!Mgf1(hashFunction, hashLength, h, hashLength, db, dbLen)) {
    WorkBufferRelease(&w);
    return false;
  }
  for (i32 i = 0; i < dbLen; ++i) db[i] ^= encoded[i];
  // The encoder cleared these bits after masking, so unmasking leaves mask bits in them. Without
  // this step a valid block could fail the zero test.
  db[0] &= static_cast<u8>(0xFF >> b);
  i32 saltStart;
  bool ok = true;
  // The salt is whatever follows the first 0x01 after the zeros. If DB is all zeros, saltLength
  // becomes -1, but ok is then false and it is not used.
  if (saltLength == kPssSaltAuto) {
    i32 i = 0;
    while (i < dbLen && db[i] == 0) ++i;
    ok = i < dbLen && db[i] == 0x01;
    saltStart = i + 1;
    saltLength = dbLen - saltStart;
  } else {
    saltStart = dbLen - saltLength;
    for (i32 i = 0; i < dbLen - saltLength - 1; ++i) ok = ok && db[i] == 0;
    ok = ok && db[dbLen - saltLength - 1] == 0x01;
  }
  bool result = false;
  if (ok) {
    u8* mPrime = w.p + dbLen;
    memset(mPrime, 0, 8);
    memcpy(mPrime + 8, messageHash, hashLength);
    if (saltLength) memcpy(mPrime + 8 + hashLength, db + saltStart, saltLength);
    u8 h2[64];
    memset(h2, 0, sizeof h2);
    hashFunction(mPrime, 8 + hashLength + saltLength, h2, hashLength);
    result = CtMemEqual(h, h2, hashLength) == 1;
    WipeBytes(h2, sizeof h2);
  }
  WorkBufferRelease(&w);
  return result;
}

bool RsaPssSign(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                i32 messageLength, u8* signatureOut, i32 saltLength) {
  if (!signatureOut || !key || BigNumIsEmpty(&key->n) || BigNumIsEmpty(&key->exponent)) return false;
  const i32 stored = static_cast<i32>(BigNumLength(&key->n));
  if (stored == 0) return false;
  const int modBits = BigNumBitLength(&key->n);
  if (modBits <= 1) {
    memset(signatureOut, 0, stored);
    return false;
  }
  // Equals (modBits - 1) rounded up to bytes: 256 for both 2048 and 2049 bits. In the second case
  // the block is one byte shorter than the modulus.
  const i32 emLen = (modBits + 6) / 8;
  if (saltLength == kPssSaltHashLength) saltLength = hashLength;
  else if (saltLength == kPssSaltMax) saltLength = emLen - hashLength - 2;
  // Also catches kPssSaltAuto, which has no meaning for signing, and a kPssSaltMax result that
  // went negative because the modulus is too small.
  if (saltLength < 0 || emLen < hashLength + 2 || saltLength > emLen - hashLength - 2) {
    memset(signatureOut, 0, stored);
    return false;
  }
  u8 stackSalt[512];
  u8* salt = saltLength <= 512 ? stackSalt : static_cast<u8*>(MemAlloc(saltLength));
  if (!salt) {
    memset(signatureOut, 0, stored);
    return false;
  }
  bool ok = saltLength == 0 || SaltRandom(salt, saltLength);
  if (ok) ok = RsaPssSignCore(hashFunction, hashLength, key, message, messageLength, salt, saltLength, signatureOut);
  else memset(signatureOut, 0, stored);
  WipeBytes(salt, saltLength > 0 ? saltLength : 1);
  if (salt != stackSalt) MemFree(salt);
  return ok;
}

// Takes the salt as given, so the same message and salt give the same encoded block. Bad arguments
// found after RsaSignBegin leave encoded false, and RsaSignFinish still runs to end the work.
bool RsaPssSignCore(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                    i32 messageLength, const u8* salt, i32 saltLength, u8* signatureOut) {
  NRsaSignWork w;
  if (!RsaSignBegin(key, message, messageLength, signatureOut, &w)) return false;
  const int modBits = BigNumBitLength(&key->n);
  bool encoded = false;
  if (saltLength >= 0 && (salt || saltLength == 0) && modBits > 1 && hashFunction && hashLength > 0 &&
      hashLength <= 64) {
    u8 messageHash[64];
    memset(messageHash, 0, sizeof messageHash);
    hashFunction(message, messageLength, messageHash, hashLength);
    const i32 emLen = (modBits + 6) / 8;
    // Right-aligns the block in the k-byte area: with k = 257 and emLen = 256 it starts at offset
    // 1.
    encoded = EmsaPssEncode(hashFunction, hashLength, messageHash, salt, saltLength, modBits - 1, w.ws + (w.k - emLen));
    WipeBytes(messageHash, sizeof messageHash);
  }
  return RsaSignFinish(key, &w, encoded, signatureOut);
}

bool RsaPssVerify(NPssHashFunction hashFunction, i32 hashLength, const NRsaKey* key, const u8* message,
                  i32 messageLength, const u8* signature, i32 signatureLength, i32 saltLength) {
  if (!hashFunction || hashLength <= 0 || hashLength > 64) return false;
  NRsaVerifyWork w;
  if (!RsaVerifyBegin(key, message, messageLength, signature, signatureLength, &w)) return false;
  const i32 k = w.k;
  const int modBits = BigNumBitLength(&key->n);
  const i32 emLen = (modBits + 6) / 8;
  const i32 room = emLen - hashLength - 2;
  bool ok = modBits > 1 && emLen >= hashLength + 2 &&
            (saltLength == kPssSaltHashLength ? hashLength <= room
                                              : saltLength == kPssSaltAuto || (saltLength >= 0 && saltLength <= room));
  // When emLen is shorter than k, the bytes before the block must be zero; EmsaPssVerify does not
  // see them.
  for (i32 i = 0; ok && i < k - emLen; ++i) ok = w.m[i] == 0;
  if (ok) {
    u8 messageHash[64];
    memset(messageHash, 0, sizeof messageHash);
    hashFunction(message, messageLength, messageHash, hashLength);
    ok = EmsaPssVerify(hashFunction, hashLength, messageHash, w.m + (k - emLen), emLen, modBits - 1, saltLength);
    WipeBytes(messageHash, sizeof messageHash);
  }
  RsaVerifyEnd(&w);
  return ok;
}

// Hashes into a local buffer because the caller may want fewer bytes than a full digest.
void PssHashSha256(const u8* data, i32 dataLength, u8* out, i32 outLength) {
  if (outLength <= 0) return;
  u8 d[64];
  RsaHashSha256(data, dataLength, d);
  memcpy(out, d, outLength < 32 ? outLength : 32);
  WipeBytes(d, sizeof d);
}

void PssHashSha384(const u8* data, i32 dataLength, u8* out, i32 outLength) {
  if (outLength <= 0) return;
  u8 d[64];
  RsaHashSha384(data, dataLength, d);
  memcpy(out, d, outLength < 48 ? outLength : 48);
  WipeBytes(d, sizeof d);
}

void PssHashSha512(const u8* data, i32 dataLength, u8* out, i32 outLength) {
  if (outLength <= 0) return;
  u8 d[64];
  RsaHashSha512(data, dataLength, d);
  memcpy(out, d, outLength < 64 ? outLength : 64);
  WipeBytes(d, sizeof d);
}

// The size passed must match the digest, as it also sets the default salt length and the space
// needed.
bool RsaPssSignSha256(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength) {
  return RsaPssSign(PssHashSha256, 32, key, message, messageLength, signatureOut, saltLength);
}
bool RsaPssSignSha384(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength) {
  return RsaPssSign(PssHashSha384, 48, key, message, messageLength, signatureOut, saltLength);
}
bool RsaPssSignSha512(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, i32 saltLength) {
  return RsaPssSign(PssHashSha512, 64, key, message, messageLength, signatureOut, saltLength);
}
bool RsaPssVerifySha256(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength) {
  return RsaPssVerify(PssHashSha256, 32, key, message, messageLength, signature, signatureLength, saltLength);
}
bool RsaPssVerifySha384(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength) {
  return RsaPssVerify(PssHashSha384, 48, key, message, messageLength, signature, signatureLength, saltLength);
}
bool RsaPssVerifySha512(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                        i32 signatureLength, i32 saltLength) {
  return RsaPssVerify(PssHashSha512, 64, key, message, messageLength, signature, signatureLength, saltLength);
}
