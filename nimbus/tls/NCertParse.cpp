/*
 * Finds the parts of one DER certificate and extracts its public key, keeping no state between
 * calls. Most field readers go through DerGetField, which opens the TBSCertificate with
 * CertOpenTbs and steps over fields up to an index; CertGetSignature continues past the
 * TBSCertificate to the outer algorithm and signature. Key readers first take the
 * SubjectPublicKeyInfo, then match its algorithm against one of the fixed byte strings below
 * before touching the key bits. ParseCertKey ties both halves together by trying the key forms in
 * turn. Returned pointers lead into the caller's buffer, so that buffer must outlive them.
 */
#include "NCertParse.h"

#include <string.h>

#include "NClasses/NSha256.h"

namespace {

// AlgorithmIdentifier contents, compared whole: the OIDs and parameters each key form must carry.
const u8 kAlgEd25519[] = {0x06, 0x03, 0x2B, 0x65, 0x70};
const u8 kAlgP256[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                       0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
const u8 kAlgP384[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22};
const u8 kAlgP521[] = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};
const u8 kAlgRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};

// The BIT STRING content (unused-bit byte included) of a SubjectPublicKeyInfo whose AlgorithmIdentifier
// content is exactly alg; the unused-bit count must be 0.
bool SpkiBits(const u8* spki, i32 length, const u8* alg, i32 algLength, const u8** bits, i32* bitsLength) {
  NDerElement outer, id, bs;
  if (!spki || length < 2 || !DerReadWhole(spki, length, 0x30, &outer)) return false;
  const u8* p = DerContent(&outer);
  i32 left = outer.contentLength;
  if (!DerReadHeader(p, left, &id) || id.tag != 0x30) return false;
  // The lengths are compared first, so memcmp stays inside both buffers. A whole comparison also
  // rejects the right OID with different or missing parameters.
  if (id.contentLength != algLength || memcmp(DerContent(&id), alg, static_cast<size_t>(algLength)) != 0) return false;
  p += DerTotal(&id);
  left -= DerTotal(&id);
  // The BIT STRING has to fill all that remains of the outer SEQUENCE, so nothing may follow the
  // key. The length test comes before the read of the unused-bit byte.
  if (!DerReadWhole(p, left, 0x03, &bs) || bs.contentLength < 1 || DerContent(&bs)[0] != 0) return false;
  *bits = DerContent(&bs);
  *bitsLength = bs.contentLength;
  return true;
}

// Copies an elliptic curve point as X followed by Y, without the form byte. The bits hold the
// unused-bit byte, the form byte and the coordinates, so for P-256 n must be 64 + 2 = 66 and the
// copy starts at offset 2. No check is made here that the point lies on the curve.
bool SpkiPoint(const u8* spki, i32 length, const u8* alg, i32 algLength, i32 pointBytes, u8* out) {
  const u8* bits;
  i32 n;
  if (!out || !SpkiBits(spki, length, alg, algLength, &bits, &n)) return false;
  if (n != pointBytes + 2 || bits[1] != 0x04) return false;  // uncompressed points only
  memcpy(out, bits + 2, static_cast<size_t>(pointBytes));
  return true;
}

// Counts significant bits, ignoring leading zero bytes, so padding cannot make a modulus look
// longer. For 256 bytes with a top byte of 0x80 this gives 255 * 8 + 8 = 2048; with 0x7F it gives
// 2047. An all-zero or empty number gives 0.
i32 ModulusBits(const u8* m, i32 n) {
  i32 i = 0;
  while (i < n && m[i] == 0) ++i;
  if (i == n) return 0;
  i32 bits = (n - i - 1) * 8;
  for (u8 top = m[i]; top; top >>= 1) ++bits;
  return bits;
}

bool SpkiOfCert(const u8* cert, i32 length, const u8** spki, i32* spkiLength) {
  return CertGetSpki(cert, length, spki, spkiLength);
}

}  // namespace

// DerReadWhole ties the outer SEQUENCE to exactly length bytes, which lets CertGetSignature use
// cert + length as the end of the certificate. On success tbs describes the element itself, while
// firstField skips the version if there is one.
bool CertOpenTbs(const u8* cert, i32 length, NDerElement* tbs, const u8** firstField) {
  NDerElement outer, version;
  if (!cert || length < 2 || !DerReadWhole(cert, length, 0x30, &outer)) return false;
  if (!DerReadHeader(DerContent(&outer), outer.contentLength, tbs) || tbs->tag != 0x30) return false;
  if (tbs->contentLength < 2) return false;
  const u8* p = DerContent(tbs);
  // An absent version tag is accepted, and field indexes then start at the same serialNumber
  // either way.
  if (p[0] == 0xA0) {
    if (!DerReadHeader(p, tbs->contentLength, &version)) return false;
    p += DerTotal(&version);
  }
  *firstField = p;
  return true;
}

// Returns the element whole, header included, which suits hashing and byte comparison of Names.
// The loop has no count limit: it ends at the wanted index or at the first header that does not
// read, so an index past the last field is refused.
bool DerGetField(const u8* cert, i32 length, i32 index, const u8** out, i32* outLength, u8* outTag) {
  NDerElement tbs, field;
  const u8* p;
  if (!out || !outLength || index < 0 || !CertOpenTbs(cert, length, &tbs, &p)) return false;
  const u8* end = DerContent(&tbs) + tbs.contentLength;
  for (i32 i = 0;; ++i) {
    if (!DerReadHeader(p, static_cast<i32>(end - p), &field)) return false;
    if (i == index) break;
    p += DerTotal(&field);
  }
  *out = field.start;
  *outLength = DerTotal(&field);
  if (outTag) *outTag = static_cast<u8>(field.tag);
  return true;
}

// Index 2 follows serialNumber (0) and the signature algorithm (1). The outputs are already set
// when the tag is tested, so they mean nothing unless the result is true.
bool CertGetIssuer(const u8* cert, i32 length, const u8** out, i32* outLength) {
  u8 tag;
  return DerGetField(cert, length, 2, out, outLength, &tag) && tag == 0x30;
}

// Gives the TBSCertificate with its header, the exact bytes an X.509 signature covers. The content
// alone would give a different digest.
bool CertGetTbs(const u8* der, i32 length, const u8** out, i32* outLength) {
  NDerElement outer, first;
  if (!der || !out || !outLength || length < 2 || !DerReadWhole(der, length, 0x30, &outer)) return false;
  if (!DerReadHeader(DerContent(&outer), outer.contentLength, &first) || first.tag != 0x30) return false;
  *out = first.start;
  *outLength = DerTotal(&first);
  return true;
}

bool CertGetSpki(const u8* cert, i32 length, const u8** out, i32* outLength) {
  u8 tag;
  return DerGetField(cert, length, 5, out, outLength, &tag) && tag == 0x30;
}

bool CertGetSignature(const u8* cert, i32 length, const u8** oid, i32* oidLength, const u8** signature,
                      i32* signatureLength) {
  NDerElement tbs, serial, inner, alg, id, bits;
  const u8* p;
  if (!oid || !oidLength || !signature || !signatureLength) return false;
  if (!CertOpenTbs(cert, length, &tbs, &p)) return false;
  // The end of the TBSCertificate is also where the outer signatureAlgorithm starts, so one
  // pointer bounds the inner walk and begins the outer one.
  const u8* tbsEnd = DerContent(&tbs) + tbs.contentLength;
  if (!DerReadHeader(p, static_cast<i32>(tbsEnd - p), &serial) || serial.tag != 0x02) return false;
  p += DerTotal(&serial);
  if (!DerReadHeader(p, static_cast<i32>(tbsEnd - p), &inner) || inner.tag != 0x30) return false;
  // The outer algorithm must repeat the signed one exactly, or an attacker could swap the algorithm
  // without touching the signed bytes.
  const u8* end = cert + length;
  if (!DerReadHeader(tbsEnd, static_cast<i32>(end - tbsEnd), &alg) || alg.tag != 0x30) return false;
  if (DerTotal(&alg) != DerTotal(&inner) || memcmp(alg.start, inner.start, static_cast<size_t>(DerTotal(&alg))) != 0)
    return false;
  if (!DerReadHeader(DerContent(&alg), alg.contentLength, &id) || id.tag != 0x06) return false;
  const u8* q = tbsEnd + DerTotal(&alg);
  // The signature must reach the last byte of the certificate. The content needs its unused-bit
  // byte, but a signature of zero bytes still passes here with signatureLength 0.
  if (!DerReadWhole(q, static_cast<i32>(end - q), 0x03, &bits) || bits.contentLength < 1) return false;
  if (DerContent(&bits)[0] != 0) return false;
  *oid = DerContent(&id);
  *oidLength = id.contentLength;
  *signature = DerContent(&bits) + 1;
  *signatureLength = bits.contentLength - 1;
  return true;
}

bool CertGetSerial(const u8* cert, i32 certLen, const u8** out, i32* outLen) {
  const u8* field;
  i32 fieldLen;
  u8 tag;
  NDerElement serial;
  if (!out || !outLen || !DerGetField(cert, certLen, 0, &field, &fieldLen, &tag) || tag != 0x02) return false;
  // DerGetField returned the element with its header, so it is opened again to give only the
  // INTEGER's contents. A leading sign byte, if present, stays in them.
  if (!DerReadWhole(field, fieldLen, 0x02, &serial) || serial.contentLength < 1) return false;
  *out = DerContent(&serial);
  *outLen = serial.contentLength;
  return true;
}

bool CertGetSubject(const u8* cert, i32 certLen, const u8** out, i32* outLen) {
  u8 tag;
  return out && outLen && DerGetField(cert, certLen, 4, out, outLen, &tag) && tag == 0x30;
}

// Compares the Names as encoded, headers included, so equal names in different string encodings
// count as different. A certificate whose Names do not read also answers false.
bool CertIsSelfIssued(const u8* cert, i32 certLen) {
  const u8 *issuer, *subject;
  i32 issuerLen, subjectLen;
  if (!CertGetIssuer(cert, certLen, &issuer, &issuerLen) || !CertGetSubject(cert, certLen, &subject, &subjectLen))
    return false;
  return issuerLen == subjectLen && memcmp(issuer, subject, static_cast<size_t>(issuerLen)) == 0;
}

// Unlike SpkiBits, this accepts any algorithm and leaves its OID unexamined. At least two content
// bytes are needed: the unused-bit byte and one byte of key.
bool CertGetPublicKeyBits(const u8* cert, i32 certLen, const u8** out, i32* outLen) {
  const u8* spki;
  i32 spkiLen;
  NDerElement outer, alg, bits;
  if (!out || !outLen || !CertGetSpki(cert, certLen, &spki, &spkiLen)) return false;
  if (!DerReadWhole(spki, spkiLen, 0x30, &outer)) return false;
  if (!DerReadHeader(DerContent(&outer), outer.contentLength, &alg) || alg.tag != 0x30) return false;
  const u8* p = DerContent(&outer) + DerTotal(&alg);
  if (!DerReadWhole(p, outer.contentLength - DerTotal(&alg), 0x03, &bits) || bits.contentLength < 2) return false;
  if (DerContent(&bits)[0] != 0) return false;
  *out = DerContent(&bits) + 1;
  *outLen = bits.contentLength - 1;
  return true;
}

bool SpkiGetEd25519Key(const u8* spki, i32 length, u8* out32) {
  const u8* bits;
  i32 n;
  // 33 is the unused-bit byte plus the 32 key bytes; Ed25519 keys have no form byte, hence the
  // copy from offset 1 and not 2.
  if (!out32 || !SpkiBits(spki, length, kAlgEd25519, sizeof kAlgEd25519, &bits, &n) || n != 33) return false;
  memcpy(out32, bits + 1, 32);
  return true;
}

bool SpkiGetP256Key(const u8* spki, i32 length, u8* out64) {
  return SpkiPoint(spki, length, kAlgP256, sizeof kAlgP256, 64, out64);
}

bool SpkiGetP384Key(const u8* spki, i32 length, u8* out96) {
  return SpkiPoint(spki, length, kAlgP384, sizeof kAlgP384, 96, out96);
}

// A 521-bit coordinate rounds up to 66 bytes, so the two take 132.
bool SpkiGetP521Key(const u8* spki, i32 length, u8* out132) {
  return SpkiPoint(spki, length, kAlgP521, sizeof kAlgP521, 132, out132);
}

// Reads the two INTEGERs of an RSAPublicKey into the caller's buffers. Those buffers may already
// have been written when the result is false, for instance when the modulus turns out too short.
bool SpkiGetRsaKey(const u8* spki, i32 length, u8* modulus, i32 modulusCapacity, i32* modulusLength,
                   u8* exponent, i32 exponentCapacity, i32* exponentLength) {
  const u8* bits;
  i32 n;
  NDerElement seq;
  if (!modulus || !modulusLength || !exponent || !exponentLength || modulusCapacity < 1 || exponentCapacity < 1)
    return false;
  if (!SpkiBits(spki, length, kAlgRsa, sizeof kAlgRsa, &bits, &n)) return false;
  // Skips the unused-bit byte; the RSA key is a SEQUENCE of its own inside the BIT STRING.
  if (!DerReadWhole(bits + 1, n - 1, 0x30, &seq)) return false;
  const u8* p = DerContent(&seq);
  i32 a = DerReadUnsignedInt(p, seq.contentLength, modulus, modulusCapacity, modulusLength);
  if (a < 0) return false;
  i32 b = DerReadUnsignedInt(p + a, seq.contentLength - a, exponent, exponentCapacity, exponentLength);
  // The two sizes consumed must add up to the whole content, so a third element after the exponent
  // is refused.
  if (b < 0 || a + b != seq.contentLength) return false;
  return ModulusBits(modulus, *modulusLength) >= kCertRsaMinBits;
}

bool CertGetEd25519Key(const u8* cert, i32 length, u8* out32) {
  const u8* s;
  i32 n;
  return SpkiOfCert(cert, length, &s, &n) && SpkiGetEd25519Key(s, n, out32);
}

bool CertGetP256Key(const u8* cert, i32 length, u8* out64) {
  const u8* s;
  i32 n;
  return SpkiOfCert(cert, length, &s, &n) && SpkiGetP256Key(s, n, out64);
}

bool CertGetP384Key(const u8* cert, i32 length, u8* out96) {
  const u8* s;
  i32 n;
  return SpkiOfCert(cert, length, &s, &n) && SpkiGetP384Key(s, n, out96);
}

bool CertGetP521Key(const u8* cert, i32 length, u8* out132) {
  const u8* s;
  i32 n;
  return SpkiOfCert(cert, length, &s, &n) && SpkiGetP521Key(s, n, out132);
}

bool CertGetRsaKey(const u8* cert, i32 length, u8* modulus, i32 modulusCapacity, i32* modulusLength,
                   u8* exponent, i32 exponentCapacity, i32* exponentLength) {
  const u8* s;
  i32 n;
  return SpkiOfCert(cert, length, &s, &n) &&
         SpkiGetRsaKey(s, n, modulus, modulusCapacity, modulusLength, exponent, exponentCapacity, exponentLength);
}

// Each key form demands a different algorithm identifier, so at most one branch can match and
// their order does not change the result. On false, hasSubjectHash may still be 1, so the record
// is usable only after true.
bool ParseCertKey(const u8* cert, i32 length, NCertKey* key) {
  if (!cert || length < 1 || !key) return false;
  key->hasSubjectHash = 0;
  const u8* subject;
  i32 subjectLength;
  u8 tag;
  // An empty Name is just a two-byte header. It gets no digest, as otherwise all certificates with
  // empty subjects would share one.
  if (DerGetField(cert, length, 4, &subject, &subjectLength, &tag) && tag == 0x30 && subjectLength > 2) {
    Sha256Digest(subject, subjectLength, key->subjectHash);
    key->hasSubjectHash = 1;
  }
  if (CertGetEd25519Key(cert, length, key->ed25519Key)) {
    key->keyType = CertKeyEd25519;
  } else if (CertGetP256Key(cert, length, key->p256Key)) {
    key->keyType = CertKeyP256;
  } else if (CertGetP384Key(cert, length, key->p384Key)) {
    key->keyType = CertKeyP384;
  } else if (CertGetP521Key(cert, length, key->p521Key)) {
    key->keyType = CertKeyP521;
  } else if (CertGetRsaKey(cert, length, key->rsaModulus, 600, &key->rsaModulusLength, key->rsaExponent, 8,
                           &key->rsaExponentLength)) {
    key->keyType = CertKeyRsa;
  } else {
    return false;
  }
  return true;
}
