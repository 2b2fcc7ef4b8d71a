// Signature checks selected by the signature-algorithm OID that travels with the signature: certificate
// signatures, OCSP responses and the ECDSA step of the TLS 1.2 key exchange. Only ECDSA with SHA-2,
// RSASSA-PKCS1-v1_5 with SHA-2 and pure Ed25519 are accepted; SHA-1, RSA-PSS and everything else are not.
// Every check answers true only for a valid signature and keeps nothing between calls.
#pragma once
#include "NCertParse.h"

// sig over data under key, with the algorithm named by the OID content bytes.
bool VerifySignatureByOid(const NCertKey* key, const u8* oid, i32 oidLen, const u8* data, i32 dataLen, const u8* sig,
                          i32 sigLen);
// The certificate's own signature (outer algorithm identical to the signed one) under the issuer's key.
bool VerifyCertSignature(const u8* cert, i32 certLen, const NCertKey* issuerKey);
// A DER ECDSA-Sig-Value over an already computed digest, with a P-256, P-384 or P-521 key. The digest is
// cut to the curve's width from the left, or right-aligned behind zero bytes when shorter.
bool VerifyEcdsaDigest(const NCertKey* key, const u8* digest, i32 digestLen, const u8* derSig, i32 derSigLen);
// The certificate's Ed25519 signature under a raw 32-byte public key.
bool VerifyCertWithRawEd25519(const u8* cert, i32 certLen, const u8* rawKey32);
