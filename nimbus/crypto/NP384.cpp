/*
 * Binds the shared prime-curve routines to the P-384 table and its 48-byte fields. The fixed-size
 * sign and verify calls pass a 48-byte digest on to the Core calls, which take any length.
 */
#include "crypto/NP384.h"

#include <string.h>

#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"

bool P384PublicKey(const u8 privateKey[48], u8 publicKeyOut[96]) {
  return EcPublicKey(&kP384Curve, privateKey, publicKeyOut);
}

bool P384SharedSecret(const u8 privateKey[48], const u8 peerPublicKey[96], u8 secretOut[48]) {
  return EcSharedSecret(&kP384Curve, privateKey, peerPublicKey, secretOut);
}

bool P384SignCore(const u8 privateKey[48], const u8* digest, i32 digestLength, u8 hedged, u8 signatureOut[96]) {
  return EcSignCore(&kP384Curve, 1, privateKey, digest, digestLength, hedged, signatureOut);
}

bool P384VerifyCore(const u8 publicKey[96], const u8* digest, i32 digestLength, const u8 signature[96]) {
  return EcVerifyCore(&kP384Curve, publicKey, digest, digestLength, signature);
}

bool P384Sign(const u8 privateKey[48], const u8 digest[48], u8 signatureOut[96]) {
  if (!signatureOut) return false;
  // A null digest clears the signature here, before any signing starts.
  if (!digest) {
    memset(signatureOut, 0, 96);
    return false;
  }
  // With hedged at 0, the same key and digest give the same signature.
  return P384SignCore(privateKey, digest, 48, 0, signatureOut);
}

bool P384Verify(const u8 publicKey[96], const u8 digest[48], const u8 signature[96]) {
  if (!digest) return false;
  return P384VerifyCore(publicKey, digest, 48, signature);
}
