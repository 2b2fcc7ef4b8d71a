/*
 * Seals and opens TLS 1.3 records, computes and checks Finished values, and checks the server's
 * CertificateVerify signature. The public seal and open functions pick a cipher and hand over to
 * shared helpers, which build the nonce, authenticate the 5-byte header and carry the real content
 * type behind the content. The signature checks rebuild the same signed content and differ in
 * digest and key type. No state is kept between calls, so the caller owns the sequence number and
 * must advance it for each record: repeating a nonce under one key breaks these ciphers.
 */
#include "NTlsRecord.h"

#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "NClasses/NMemory.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"
#include "crypto/NAesGcm.h"
#include "crypto/NBigNum.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NConstantTime.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NEd25519.h"
#include "crypto/NHmac.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"
#include "crypto/NWipe.h"
#include "tls/NCertParse.h"
#include "tls/NTlsKeySchedule.h"

namespace {

// The AEAD of a record: 0 AES-128-GCM, 1 AES-256-GCM, 2 ChaCha20-Poly1305.
enum RecordAead { kAead128, kAead256, kAeadChaCha };

// The 5-byte record header goes in as additional data, so a header changed on the way makes
// opening fail. No key length is passed on: key must hold 16 bytes for AES-128 and 32 for the
// other two.
bool AeadSeal(RecordAead aead, const u8* key, const u8* nonce, const u8* aad, const u8* in, i32 length, u8* out,
              u8* tag) {
  if (aead == kAeadChaCha) return ChaChaPolySeal(key, nonce, aad, 5, in, length, out, tag) == 1;
  if (aead == kAead256) return AesGcmSeal256(key, nonce, aad, 5, in, length, out, tag) == 1;
  return AesGcmSeal128(key, nonce, aad, 5, in, length, out, tag) == 1;
}

bool AeadOpen(RecordAead aead, const u8* key, const u8* nonce, const u8* aad, const u8* in, i32 length,
              const u8* tag, u8* out) {
  if (aead == kAeadChaCha) return ChaChaPolyOpen(key, nonce, aad, 5, in, length, tag, out);
  if (aead == kAead256) return AesGcmOpen256(key, nonce, aad, 5, in, length, tag, out) == 1;
  return AesGcmOpen128(key, nonce, aad, 5, in, length, tag, out) == 1;
}

// Builds the whole record in out, which needs length + 22 bytes: 5 of header, the content, 1 type
// byte and 16 of tag. The content is copied aside before out is written, so it may lie inside out.
// Empty content is accepted and gives a 22-byte record. On failure outLength stays untouched,
// though out may already hold a header.
bool Seal(RecordAead aead, const u8* key, const u8* iv, u64 sequence, u8 type, const u8* content, i32 length, u8* out,
          i32* outLength) {
  if (!key || !iv || !out || !outLength || (!content && length > 0)) return false;
  // The unsigned cast turns a negative length into a huge one, so this one test refuses both ends
  // of the range.
  if (static_cast<u32>(length) > static_cast<u32>(kTlsMaxPlaintext)) return false;
  u8* inner = static_cast<u8*>(MemAlloc(static_cast<u64>(length) + 1));
  if (!inner) return false;
  if (length > 0) memcpy(inner, content, static_cast<size_t>(length));
  inner[length] = type;
  // The header counts the type byte and the tag too: 16384 bytes of content give 16401, stored as
  // 0x40 0x11.
  i32 bodyLength = length + 17;
  // The outer type is 23 (application data) whatever the real type is, and 3, 3 is the fixed
  // legacy version of TLS 1.3.
  out[0] = 23;
  out[1] = 3;
  out[2] = 3;
  out[3] = static_cast<u8>(bodyLength >> 8);
  out[4] = static_cast<u8>(bodyLength);
  u8 nonce[12];
  u8 tag[16];
  RecordNonce(iv, sequence, nonce);
  // The header must be complete by now, because out is also the additional data. The ciphertext is
  // length + 1 bytes long, which is where the tag is then appended.
  bool ok = AeadSeal(aead, key, nonce, out, inner, length + 1, out + 5, tag);
  if (ok) memcpy(out + 5 + length + 1, tag, 16);
  WipeBytes(nonce, sizeof(nonce));
  WipeBytes(tag, sizeof(tag));
  WipeBytes(inner, static_cast<u64>(length) + 1);
  MemFree(inner);
  if (ok) *outLength = length + 22;
  return ok;
}

// The inner content type: the last non-zero byte of the decrypted inner plaintext; its offset is the
// content length. False when there is none or it is not a type a record may carry.
bool InnerType(const u8* inner, i32 innerLength, i32* contentLength, u8* type) {
  // Walks back over the zero padding. For the bytes 'h', 'i', 23, 0, 0 it stops at offset 2: type
  // 23, content length 2.
  i32 i = innerLength - 1;
  while (i >= 0 && inner[i] == 0) --i;
  // i is -1 when all bytes were zero. The upper bound is needed as well, since the ciphertext
  // limit alone would let up to 16623 bytes of content through.
  if (i < 0 || i > kTlsMaxPlaintext || (inner[i] != 21 && inner[i] != 22 && inner[i] != 23)) return false;
  *type = inner[i];
  *contentLength = i;
  return true;
}

// The length of the inner plaintext of a protected record, or -1 when the record's header or length is
// not that of one.
i32 InnerLengthOf(const u8* record, i32 recordLength) {
  // 22 is the shortest record: header, one type byte and tag. Testing it first keeps the header
  // reads in bounds.
  if (recordLength < 22 || record[0] != 23) return -1;
  i32 l = (record[3] << 8) | record[4];
  // The length field must account for exactly the bytes given, so the caller has to cut a single
  // record out of its stream first. The smallest field, 17, gives an inner length of 1.
  if (recordLength != l + 5 || l < 17 || l > kTls13MaxCiphertext) return -1;
  return l - 16;
}

// Decrypts the record's body into inner (which may be the body itself).
bool OpenInner(RecordAead aead, const u8* key, const u8* iv, u64 sequence, const u8* record, i32 recordLength,
               i32 innerLength, u8* inner) {
  u8 nonce[12];
  u8 tag[16];
  RecordNonce(iv, sequence, nonce);
  // The tag is the last 16 bytes of the record. When inner is the body itself, decryption writes
  // only the innerLength bytes before the tag, and the header stays intact as additional data.
  memcpy(tag, record + recordLength - 16, 16);
  bool ok = AeadOpen(aead, key, nonce, record, record + 5, innerLength, tag, inner);
  WipeBytes(nonce, sizeof(nonce));
  WipeBytes(tag, sizeof(tag));
  return ok;
}

// Decrypts into a buffer of its own and copies to content only after both the tag and the inner
// type were accepted, so a refused record leaves all three outputs as they were. The type byte and
// the padding are not copied.
bool Open(RecordAead aead, const u8* key, const u8* iv, u64 sequence, const u8* record, i32 recordLength, u8* content,
          i32* contentLength, u8* type) {
  if (!key || !iv || !record || !content || !contentLength || !type) return false;
  i32 innerLength = InnerLengthOf(record, recordLength);
  if (innerLength < 0) return false;
  u8* inner = static_cast<u8*>(MemAlloc(static_cast<u64>(innerLength)));
  if (!inner) return false;
  bool ok = OpenInner(aead, key, iv, sequence, record, recordLength, innerLength, inner) &&
            InnerType(inner, innerLength, contentLength, type);
  if (ok && *contentLength > 0) memcpy(content, inner, static_cast<size_t>(*contentLength));
  WipeBytes(inner, static_cast<u64>(innerLength));
  MemFree(inner);
  return ok;
}

// Any length but 32 maps to AES-128, so the callers refuse everything except 16 and 32 beforehand.
RecordAead AesByLength(i32 keyLength) { return keyLength == 32 ? kAead256 : kAead128; }

// Derives the finished key from baseKey and takes the HMAC of the transcript hash under it. Both
// function pointers and h must belong to the same hash, since h serves as key length and as hash
// length. The key buffer is sized for the larger one, SHA-384.
bool FinishedVerifyData(bool (*finishedKey)(const u8*, u8*), void (*hmac)(const void*, i32, const void*, i32, u8*),
                        i32 h, const u8* baseKey, const u8* hash, u8* out) {
  if (!baseKey || !hash || !out) return false;
  u8 key[48];
  bool ok = finishedKey(baseKey, key);
  if (ok) hmac(key, h, hash, h, out);
  WipeBytes(key, sizeof(key));
  return ok;
}

// Recomputes the expected value and compares all h bytes. The length is matched first, so a
// shortened value is never accepted as a prefix. CtMemEqual stands in for memcmp, whose running
// time may depend on where the bytes first differ.
bool FinishedCheck(bool (*verifyData)(const u8*, const u8*, u8*), i32 h, const u8* baseKey, const u8* hash,
                   const u8* received, i32 length) {
  if (length != h || !received || !baseKey || !hash) return false;
  u8 expected[48];
  bool ok = verifyData(baseKey, hash, expected) && CtMemEqual(expected, received, h) != 0;
  WipeBytes(expected, sizeof(expected));
  return ok;
}

bool FinishedSha256(const u8* k, const u8* h, u8* o) { return FinishedVerifyDataSha256(k, h, o); }
bool FinishedSha384(const u8* k, const u8* h, u8* o) { return FinishedVerifyDataSha384(k, h, o); }

typedef bool (*PssVerify)(const NRsaKey*, const u8*, i32, const u8*, i32, i32);

// Shared path of the three PSS checks. The verifier receives the signed content itself, not a
// digest of it. hashLength is the length of the transcript hash and is independent of the hash
// used by the signature, which comes with verify.
bool VerifyPss(PssVerify verify, i32 saltLength, const u8* modulus, i32 modulusLength, const u8* exponent,
               i32 exponentLength, const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength) {
  if (!modulus || !exponent || !hash || !signature || modulusLength <= 0 || exponentLength <= 0 ||
      signatureLength <= 0 || hashLength < 1 || hashLength > 64)
    return false;
  if (!TlsRsaModulusStrong(modulus, modulusLength)) return false;
  // Zeroed because both numbers are freed below even when loading stopped at the modulus and the
  // exponent was never set.
  NRsaKey key = {};
  u8 content[256];
  bool ok = BigNumSetBytes(&key.n, modulus, modulusLength) && BigNumSetBytes(&key.exponent, exponent, exponentLength);
  i32 n = ok ? ServerCertVerifyContent(hash, hashLength, content, sizeof(content)) : -1;
  ok = ok && n > 0 && verify(&key, content, n, signature, signatureLength, saltLength);
  BigNumFree(&key.n);
  BigNumFree(&key.exponent);
  return ok;
}

}  // namespace

// XORs the sequence, in big-endian order, into the last 8 bytes of the IV; the first 4 pass
// unchanged. Sequence 0x0102 alters only out[10] (by 0x01) and out[11] (by 0x02). A null argument
// leaves out unwritten.
void RecordNonce(const u8 iv[12], u64 sequence, u8 out[12]) {
  if (!iv || !out) return;
  memcpy(out, iv, 12);
  for (int i = 0; i < 8; ++i) out[4 + i] ^= static_cast<u8>(sequence >> (56 - 8 * i));
}

// Here the cipher follows from keyLength, and a length other than 16 or 32 is refused before the
// key is used.
bool AesGcmSealRecord(i32 keyLength, const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content,
                      i32 length, u8* out, i32* outLength) {
  if (keyLength != 16 && keyLength != 32) return false;
  return Seal(AesByLength(keyLength), key, iv, sequence, type, content, length, out, outLength);
}
bool AesGcmSealRecord128(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                         i32* outLength) {
  return Seal(kAead128, key, iv, sequence, type, content, length, out, outLength);
}
bool AesGcmSealRecord256(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                         i32* outLength) {
  return Seal(kAead256, key, iv, sequence, type, content, length, out, outLength);
}
bool ChaChaSealRecord(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                      i32* outLength) {
  return Seal(kAeadChaCha, key, iv, sequence, type, content, length, out, outLength);
}
bool AesGcmOpenRecord(i32 keyLength, const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength,
                      u8* content, i32* contentLength, u8* type) {
  if (keyLength != 16 && keyLength != 32) return false;
  return Open(AesByLength(keyLength), key, iv, sequence, record, recordLength, content, contentLength, type);
}
bool AesGcmOpenRecord128(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                         i32* contentLength, u8* type) {
  return Open(kAead128, key, iv, sequence, record, recordLength, content, contentLength, type);
}
bool AesGcmOpenRecord256(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                         i32* contentLength, u8* type) {
  return Open(kAead256, key, iv, sequence, record, recordLength, content, contentLength, type);
}
bool ChaChaOpenRecord(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                      i32* contentLength, u8* type) {
  return Open(kAeadChaCha, key, iv, sequence, record, recordLength, content, contentLength, type);
}

// Same checks as the copying open functions, but decryption overwrites the body. The type byte and
// padding remain behind the content, so the caller must go by contentLength. A record refused for
// its header or length is left as it was.
bool TlsOpenRecordInPlace(u16 suite, const u8* key, const u8 iv[12], u64 sequence, u8* record, i32 recordLength,
                          i32* contentLength, u8* type) {
  if (!key || !iv || !record || !contentLength || !type) return false;
  // Any suite other than 0x1303 and 0x1302 is taken as AES-128, so the caller must pass only
  // suites it has negotiated.
  RecordAead aead = suite == 0x1303 ? kAeadChaCha : suite == 0x1302 ? kAead256 : kAead128;
  i32 innerLength = InnerLengthOf(record, recordLength);
  if (innerLength < 0) return false;
  if (OpenInner(aead, key, iv, sequence, record, recordLength, innerLength, record + 5) &&
      InnerType(record + 5, innerLength, contentLength, type))
    return true;
  // Reached when the tag or the inner type is refused; the wipe keeps rejected plaintext from
  // staying in the caller's read buffer.
  WipeBytes(record + 5, static_cast<u64>(innerLength));
  return false;
}

bool FinishedVerifyDataSha256(const u8 baseKey[32], const u8 hash[32], u8 out[32]) {
  return FinishedVerifyData(FinishedKeySha256, HmacSha256, 32, baseKey, hash, out);
}
bool FinishedVerifyDataSha384(const u8 baseKey[48], const u8 hash[48], u8 out[48]) {
  return FinishedVerifyData(FinishedKeySha384, HmacSha384, 48, baseKey, hash, out);
}
bool FinishedCheckSha256(const u8 baseKey[32], const u8 hash[32], const u8* received, i32 length) {
  return FinishedCheck(FinishedSha256, 32, baseKey, hash, received, length);
}
bool FinishedCheckSha384(const u8 baseKey[48], const u8 hash[48], const u8* received, i32 length) {
  return FinishedCheck(FinishedSha384, 48, baseKey, hash, received, length);
}

// Lays out 64 spaces, the 33-byte context string, a zero byte and the hash. A 32-byte hash gives
// 130 bytes and the longest, 64, gives 162, which is why 256-byte buffers suffice for the callers.
// Returns the length, or -1 when an argument is refused.
i32 ServerCertVerifyContent(const u8* hash, i32 hashLength, u8* out, i32 capacity) {
  if (!hash || !out || hashLength < 1 || hashLength > 64 || capacity < 98 + hashLength) return -1;
  memset(out, 0x20, 64);
  memcpy(out + 64, "TLS 1.3, server CertificateVerify", 33);
  out[97] = 0;
  memcpy(out + 98, hash, static_cast<size_t>(hashLength));
  return 98 + hashLength;
}

// Unpacks the DER signature into r and s of 32 bytes each, then verifies it over the SHA-256 of
// the rebuilt content. The transcript hash may have another length than the digest, for example 48
// bytes under suite 0x1302.
bool VerifyCertVerifyP256(const u8 publicKey[64], const u8* hash, const u8* der, i32 derLength, i32 hashLength) {
  if (!publicKey || !hash || !der || derLength <= 0 || hashLength < 1 || hashLength > 64) return false;
  u8 rs[64];
  u8 content[256];
  u8 digest[32];
  if (!EcdsaSigFromDerP256(der, derLength, rs)) return false;
  i32 n = ServerCertVerifyContent(hash, hashLength, content, sizeof(content));
  if (n < 0) return false;
  Sha256Digest(content, n, digest);
  return P256Verify(publicKey, digest, rs);
}

bool VerifyCertVerifyP384(const u8 publicKey[96], const u8* hash, const u8* der, i32 derLength, i32 hashLength) {
  if (!publicKey || !hash || !der || derLength <= 0 || hashLength < 1 || hashLength > 64) return false;
  u8 rs[96];
  u8 content[256];
  u8 digest[48];
  // r and s go to the two 48-byte halves of rs, the layout P384Verify is given.
  if (!EcdsaSigFromDer(der, derLength, rs, rs + 48, 48)) return false;
  i32 n = ServerCertVerifyContent(hash, hashLength, content, sizeof(content));
  if (n < 0) return false;
  Sha384Bytes(content, n, digest);
  return P384Verify(publicKey, digest, rs);
}

bool VerifyCertVerifyP521(const u8 publicKey[132], const u8* hash, const u8* der, i32 derLength, i32 hashLength) {
  if (!publicKey || !hash || !der || derLength <= 0 || hashLength < 1 || hashLength > 64) return false;
  u8 rs[132];
  u8 content[256];
  // P-521 numbers take 66 bytes but SHA-512 yields 64, so the digest is written at offset 2 and
  // the two leading zeros keep its big-endian value.
  u8 digest[66] = {};
  if (!EcdsaSigFromDer(der, derLength, rs, rs + 66, 66)) return false;
  i32 n = ServerCertVerifyContent(hash, hashLength, content, sizeof(content));
  if (n < 0) return false;
  Sha512Bytes(content, n, digest + 2);
  return P521Verify(publicKey, digest, rs);
}

// Counts significant bits, so leading zero bytes cannot make a short modulus look long. An empty
// or all-zero modulus is refused.
bool TlsRsaModulusStrong(const u8* modulus, i32 modulusLength) {
  if (!modulus) return false;
  i32 i = 0;
  while (i < modulusLength && modulus[i] == 0) ++i;
  if (i == modulusLength) return false;
  // The bytes after the top one count 8 bits each, and the loop adds the bits of the top byte. For
  // 257 bytes starting 0x00 0x80 that is 255 * 8 + 8 = 2048; with 0x7f as the top byte it is 2047.
  i32 bits = (modulusLength - i - 1) * 8;
  for (u8 top = modulus[i]; top; top >>= 1) ++bits;
  return bits >= kCertRsaMinBits;
}

// In this and the next two checks the salt length equals the digest length, as TLS 1.3 demands of
// its PSS schemes: 32, 48 and 64.
bool VerifyCertVerifyPssSha256(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength) {
  return VerifyPss(RsaPssVerifySha256, 32, modulus, modulusLength, exponent, exponentLength, hash, signature,
                   signatureLength, hashLength);
}
bool VerifyCertVerifyPssSha384(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength) {
  return VerifyPss(RsaPssVerifySha384, 48, modulus, modulusLength, exponent, exponentLength, hash, signature,
                   signatureLength, hashLength);
}
bool VerifyCertVerifyPssSha512(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength) {
  return VerifyPss(RsaPssVerifySha512, 64, modulus, modulusLength, exponent, exponentLength, hash, signature,
                   signatureLength, hashLength);
}

// The digest arrives as six 64-bit words; storing each one big-endian gives the standard byte
// order whatever the byte order of the machine.
void Sha384Bytes(const void* data, i32 length, u8 out[48]) {
  u64 words[6];
  Sha384Digest(data, length, words);
  for (int i = 0; i < 6; ++i) DigestStoreBe64(out + 8 * i, words[i]);
  WipeBytes(words, sizeof(words));
}

void Sha512Bytes(const void* data, i32 length, u8 out[64]) {
  u64 words[8];
  Sha512Digest(data, length, words);
  for (int i = 0; i < 8; ++i) DigestStoreBe64(out + 8 * i, words[i]);
  WipeBytes(words, sizeof(words));
}

// The pure variant signs the message itself rather than a hash of it and takes no context, hence
// nullptr and 0.
bool Ed25519SignPure(const u8 keyPair[64], const u8* message, i32 length, u8 signature[64]) {
  return Ed25519Sign(keyPair, message, length, kEd25519Pure, nullptr, 0, signature);
}

// Must pass the same mode and empty context as Ed25519SignPure, or signatures made there would not
// verify.
bool Ed25519VerifyPure(const u8 publicKey[32], const u8* message, i32 length, const u8 signature[64]) {
  return Ed25519Verify(publicKey, message, length, kEd25519Pure, nullptr, 0, signature);
}
