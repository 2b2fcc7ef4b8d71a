#include "crypto/NP521.h"

#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"

bool P521Verify(const u8 publicKey[132], const u8 digest[66], const u8 signature[132]) {
  if (!publicKey || !digest || !signature) return false;
  // A first byte above 1 lies beyond 521 bits: refused before any arithmetic.
  if (signature[0] > 1 || signature[66] > 1 || publicKey[0] > 1 || publicKey[66] > 1) return false;
  return EcVerifyCore(&kP521Curve, publicKey, digest, 66, signature);
}
