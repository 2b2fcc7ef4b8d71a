// Readers over the raw DER bytes of one X.509 certificate. There is no parsed form: every reader walks
// the bytes again under the strict rules of NDer.h and answers with a pointer into them or a fixed-size
// copy of a key. Every reader is false for null pointers, inputs under two bytes, and any trailing byte.
#pragma once
#include "NDer.h"

enum {
  CertKeyEd25519 = 0,
  CertKeyP256 = 1,
  CertKeyRsa = 2,
  CertKeyP384 = 3,
  CertKeyP521 = 4,
};

// The public key of a certificate with the SHA-256 of its whole subject Name: the form of every trust
// anchor and of every issuer key. Only the fields of keyType's form mean anything; ParseCertKey never
// clears the others, so callers zero the record first.
struct NCertKey {
  i32 keyType;
  u8 ed25519Key[32];
  u8 p256Key[64];
  u8 rsaModulus[600];
  i32 rsaModulusLength;
  u8 rsaExponent[8];
  i32 rsaExponentLength;
  u8 p384Key[96];
  u8 p521Key[132];
  u8 hasSubjectHash;
  u8 subjectHash[32];
};

// RSA keys with a shorter modulus are not read from certificates: they are too weak to sign for anyone.
constexpr i32 kCertRsaMinBits = 2048;

// The TBSCertificate of a certificate that fills `length` exactly (at least two content bytes), and the
// position of its first field after the optional version [0]. Shared by every walk over the fields.
bool CertOpenTbs(const u8* cert, i32 length, NDerElement* tbs, const u8** firstField);

// TBSCertificate field by index after the version: 0 serialNumber .. 5 subjectPublicKeyInfo, then
// whatever follows. The tag is not checked.
bool DerGetField(const u8* cert, i32 length, i32 index, const u8** out, i32* outLength, u8* outTag);
bool CertGetIssuer(const u8* cert, i32 length, const u8** out, i32* outLength);
bool CertGetTbs(const u8* der, i32 length, const u8** out, i32* outLength);
bool CertGetSpki(const u8* cert, i32 length, const u8** out, i32* outLength);
// The signature algorithm's OID content and the signature bytes (possibly empty).
bool CertGetSignature(const u8* cert, i32 length, const u8** oid, i32* oidLength, const u8** signature,
                      i32* signatureLength);

// The serialNumber's contents (at least one byte), the subject Name element whole, and the
// subjectPublicKey bits after the unused-bit byte, which must be 0.
bool CertGetSerial(const u8* cert, i32 certLen, const u8** out, i32* outLen);
bool CertGetSubject(const u8* cert, i32 certLen, const u8** out, i32* outLen);
bool CertGetPublicKeyBits(const u8* cert, i32 certLen, const u8** out, i32* outLen);
// Whether the issuer and subject Names are the same bytes (a root, or a CA re-keying itself).
bool CertIsSelfIssued(const u8* cert, i32 certLen);

// Keys of a SubjectPublicKeyInfo that fills its buffer exactly.
bool SpkiGetEd25519Key(const u8* spki, i32 length, u8* out32);
bool SpkiGetP256Key(const u8* spki, i32 length, u8* out64);
bool SpkiGetP384Key(const u8* spki, i32 length, u8* out96);
bool SpkiGetP521Key(const u8* spki, i32 length, u8* out132);
bool SpkiGetRsaKey(const u8* spki, i32 length, u8* modulus, i32 modulusCapacity, i32* modulusLength,
                   u8* exponent, i32 exponentCapacity, i32* exponentLength);

bool CertGetEd25519Key(const u8* cert, i32 length, u8* out32);
bool CertGetP256Key(const u8* cert, i32 length, u8* out64);
bool CertGetP384Key(const u8* cert, i32 length, u8* out96);
bool CertGetP521Key(const u8* cert, i32 length, u8* out132);
bool CertGetRsaKey(const u8* cert, i32 length, u8* modulus, i32 modulusCapacity, i32* modulusLength,
                   u8* exponent, i32 exponentCapacity, i32* exponentLength);

// Fills the key fields, keyType and the subject digest; false when no supported key reads.
bool ParseCertKey(const u8* cert, i32 length, NCertKey* key);
