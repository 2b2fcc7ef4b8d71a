/*
 * Verifies signatures by looking up the algorithm OID in a fixed table and sending the data down
 * one of three paths. For ECDSA the data is hashed here and the digest fitted to the curve, while
 * RSA and Ed25519 verifiers receive the data itself. The OID travels with the signature and is not
 * trusted to fit the key, so each path also checks the key's type. The certificate functions
 * extract the signed part, OID and signature, then use the same primitives.
 */
#include "NSigVerify.h"

#include <string.h>

#include "NClasses/NSha256.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NEd25519.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"
#include "crypto/NRsa.h"

namespace {

typedef bool (*NRsaVerifyFunction)(const NRsaKey*, const u8*, i32, const u8*, i32);
typedef void (*NSigHashFunction)(const u8* data, i32 dataLen, u8* out);

enum NSigFamily { kSigEcdsa, kSigRsa, kSigEd25519 };

// The family decides which fields count: hash and hashLen for ECDSA, rsaVerify for RSA, neither
// for Ed25519.
struct NSigAlgorithm {
  u8 oid[9];
  i32 oidLen;
  NSigFamily family;
  i32 hashLen;
  NSigHashFunction hash;  // ECDSA: the digest handed to the curve
  NRsaVerifyFunction rsaVerify;
};

void HashSha256(const u8* data, i32 dataLen, u8* out) { Sha256Digest(data, dataLen, out); }

// An OID not listed here is refused. A new ECDSA entry needs a digest of at most 64 bytes, the
// size of the buffer in VerifySignatureByOid.
const NSigAlgorithm kAlgorithms[] = {
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}, 8, kSigEcdsa, 32, HashSha256, nullptr},
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03}, 8, kSigEcdsa, 48, RsaHashSha384, nullptr},
    {{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04}, 8, kSigEcdsa, 64, RsaHashSha512, nullptr},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}, 9, kSigRsa, 0, nullptr, RsaPkcs1VerifySha256},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C}, 9, kSigRsa, 0, nullptr, RsaPkcs1VerifySha384},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D}, 9, kSigRsa, 0, nullptr, RsaPkcs1VerifySha512},
    {{0x2B, 0x65, 0x70}, 3, kSigEd25519, 0, nullptr, nullptr},
};

const NSigAlgorithm* FindAlgorithm(const u8* oid, i32 oidLen) {
  for (const NSigAlgorithm& a : kAlgorithms)
    if (a.oidLen == oidLen && memcmp(a.oid, oid, static_cast<size_t>(oidLen)) == 0) return &a;
  return nullptr;
}

bool VerifyRsa(const NCertKey* key, NRsaVerifyFunction verify, const u8* data, i32 dataLen, const u8* sig,
               i32 sigLen) {
  if (key->keyType != CertKeyRsa) return false;
  // Both numbers start out null because both are freed below, even when setting the modulus fails
  // and the exponent is never reached.
  NRsaKey rsa = {{nullptr, nullptr}, {nullptr, nullptr}};
  bool ok = BigNumSetBytes(&rsa.n, key->rsaModulus, key->rsaModulusLength) &&
            BigNumSetBytes(&rsa.exponent, key->rsaExponent, key->rsaExponentLength) &&
            verify(&rsa, data, dataLen, sig, sigLen);
  BigNumFree(&rsa.n);
  BigNumFree(&rsa.exponent);
  return ok;
}

// The digest fitted to the curve's width: its leftmost bytes, or right-aligned behind zeros.
void FitDigest(const u8* digest, i32 digestLen, u8* out, i32 width) {
  // A 64-byte digest on P-256 keeps its first 32 bytes. A 32-byte digest on P-521 gets 34 zero
  // bytes in front, making 66.
  if (digestLen >= width) {
    memcpy(out, digest, static_cast<size_t>(width));
    return;
  }
  memset(out, 0, static_cast<size_t>(width - digestLen));
  memcpy(out + width - digestLen, digest, static_cast<size_t>(digestLen));
}

}  // namespace

bool VerifyEcdsaDigest(const NCertKey* key, const u8* digest, i32 digestLen, const u8* derSig, i32 derSigLen) {
  if (!key || !digest || !derSig || digestLen <= 0 || derSigLen <= 0) return false;
  // Sized for P-521, the widest curve: 66 bytes for the digest, and twice that for r followed
  // directly by s.
  u8 fitted[66];
  u8 rs[132];
  // The key alone selects the curve, independently of the hash, so P-384 with SHA-256 is accepted.
  // A key of another type ends in default.
  switch (key->keyType) {
    case CertKeyP256:
      FitDigest(digest, digestLen, fitted, 32);
      return EcdsaSigFromDerP256(derSig, derSigLen, rs) && P256Verify(key->p256Key, fitted, rs);
    case CertKeyP384:
      FitDigest(digest, digestLen, fitted, 48);
      return EcdsaSigFromDer(derSig, derSigLen, rs, rs + 48, 48) && P384Verify(key->p384Key, fitted, rs);
    case CertKeyP521:
      FitDigest(digest, digestLen, fitted, 66);
      return EcdsaSigFromDer(derSig, derSigLen, rs, rs + 66, 66) && P521Verify(key->p521Key, fitted, rs);
    default:
      return false;
  }
}

bool VerifySignatureByOid(const NCertKey* key, const u8* oid, i32 oidLen, const u8* data, i32 dataLen, const u8* sig,
                          i32 sigLen) {
  if (!key || !oid || !data || !sig || oidLen <= 0 || dataLen <= 0 || sigLen <= 0) return false;
  const NSigAlgorithm* alg = FindAlgorithm(oid, oidLen);
  if (!alg) return false;
  switch (alg->family) {
    case kSigEcdsa: {
      u8 digest[64];
      alg->hash(data, dataLen, digest);
      return VerifyEcdsaDigest(key, digest, alg->hashLen, sig, sigLen);
    }
    case kSigRsa:
      return VerifyRsa(key, alg->rsaVerify, data, dataLen, sig, sigLen);
    case kSigEd25519:
      // Ed25519Verify is given no signature length, so the 64 bytes must be ensured here.
      return key->keyType == CertKeyEd25519 && sigLen == 64 &&
             Ed25519Verify(key->ed25519Key, data, dataLen, kEd25519Pure, nullptr, 0, sig);
  }
  return false;
}

bool VerifyCertSignature(const u8* cert, i32 certLen, const NCertKey* issuerKey) {
  const u8 *tbs, *oid, *sig;
  i32 tbsLen, oidLen, sigLen;
  if (!issuerKey || !CertGetTbs(cert, certLen, &tbs, &tbsLen)) return false;
  if (!CertGetSignature(cert, certLen, &oid, &oidLen, &sig, &sigLen)) return false;
  // The OID comes from the certificate and the key from the caller, so a mismatch between them
  // gives false.
  return VerifySignatureByOid(issuerKey, oid, oidLen, tbs, tbsLen, sig, sigLen);
}

bool VerifyCertWithRawEd25519(const u8* cert, i32 certLen, const u8* rawKey32) {
  static const u8 kEd25519Oid[] = {0x2B, 0x65, 0x70};
  const u8 *tbs, *oid, *sig;
  i32 tbsLen, oidLen, sigLen;
  if (!cert || !rawKey32 || !CertGetTbs(cert, certLen, &tbs, &tbsLen)) return false;
  if (!CertGetSignature(cert, certLen, &oid, &oidLen, &sig, &sigLen)) return false;
  // The raw key has no type of its own, so the certificate must name Ed25519 itself before the key
  // is used.
  if (oidLen != 3 || memcmp(oid, kEd25519Oid, 3) != 0 || sigLen != 64) return false;
  return Ed25519Verify(rawKey32, tbs, tbsLen, kEd25519Pure, nullptr, 0, sig);
}
