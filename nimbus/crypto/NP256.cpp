#include "crypto/NP256.h"

#include <string.h>

#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"

bool P256PublicKey(const u8 privateKey[32], u8 publicKeyOut[64]) {
  return EcPublicKey(&kP256Curve, privateKey, publicKeyOut);
}

bool P256SharedSecret(const u8 privateKey[32], const u8 peerPublicKey[64], u8 secretOut[32]) {
  return EcSharedSecret(&kP256Curve, privateKey, peerPublicKey, secretOut);
}

bool P256SignCore(const u8 privateKey[32], const u8* digest, i32 digestLength, u8 hedged, u8 signatureOut[64]) {
  return EcSignCore(&kP256Curve, 0, privateKey, digest, digestLength, hedged, signatureOut);
}

bool P256VerifyCore(const u8 publicKey[64], const u8* digest, i32 digestLength, const u8 signature[64]) {
  return EcVerifyCore(&kP256Curve, publicKey, digest, digestLength, signature);
}

bool P256Sign(const u8 privateKey[32], const u8 digest[32], u8 signatureOut[64]) {
  if (!signatureOut) return false;
  if (!digest) {
    memset(signatureOut, 0, 64);
    return false;
  }
  return P256SignCore(privateKey, digest, 32, 0, signatureOut);
}

bool P256Verify(const u8 publicKey[64], const u8 digest[32], const u8 signature[64]) {
  if (!digest) return false;
  return P256VerifyCore(publicKey, digest, 32, signature);
}
