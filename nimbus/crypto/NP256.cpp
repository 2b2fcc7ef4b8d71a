/*
 * Ties the P-256 arithmetic to the curve-generic routines in both directions. The public functions
 * hand those routines the curve description kP256Curve, and kP256Ops offers this curve's own
 * operations as function pointers. Both multiplications convert their projective result to affine
 * coordinates and wipe it, while the signature check compares in projective form.
 */
#include "crypto/NP256.h"

#include <string.h>

#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"
#include "crypto/NP256Field.h"
#include "crypto/NP256Point.h"
#include "crypto/NP256Scalar.h"
#include "crypto/NWipe.h"

namespace {

bool BaseMul(const NEcCurve*, const u64* k, u64* x, u64* y) {
  NP256Point pt;
  P256BaseMul(&pt, k);
  bool ok = P256PointToAffine(x, y, &pt);
  WipeBytes(&pt, sizeof pt);
  return ok;
}

bool PointMul(const NEcCurve*, const u64* k, const u64* qx, const u64* qy, u64* x, u64* y) {
  NP256Point pt;
  P256PointMul(&pt, k, qx, qy);
  bool ok = P256PointToAffine(x, y, &pt);
  WipeBytes(&pt, sizeof pt);
  return ok;
}

// Limbs are compared from the most significant down, and equal values give false. It returns at
// the first difference, so its timing depends on the values.
bool BelowPublic(const u64* a, const u64* b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i];
  }
  return false;
}

// x = X / Z^2 reduced modulo n equals r when X = r Z^2, or X = (r + n) Z^2 with r + n still below p:
// the comparison needs no inversion.
bool VerifyX(const NEcCurve* c, const u64* u1, const u64* u2, const u64* qx, const u64* qy, const u64* r) {
  NP256Point pt;
  P256DoubleMulPublic(&pt, u1, u2, qx, qy);
  // Z = 0 is the point at infinity, which has no x to compare.
  if ((pt.z[0] | pt.z[1] | pt.z[2] | pt.z[3]) == 0) return false;
  u64 zz[4], candidate[4], rPlusN[4];
  P256FeSqr(zz, pt.z);
  P256FeMul(candidate, r, c->rrP);  // r into Montgomery form
  P256FeMul(candidate, candidate, zz);
  // Field values are fully reduced, so equal residues have equal bytes.
  if (memcmp(candidate, pt.x, 32) == 0) return true;
  unsigned char carry = 0;
  for (int i = 0; i < 4; ++i) rPlusN[i] = p256::Adc(r[i], c->n[i], carry);
  // A carry means r + n reached 2^256, already above p. Since p - n is below 2^127, nearly every r
  // stops here.
  if (carry || !BelowPublic(rPlusN, c->p)) return false;
  P256FeMul(candidate, rPlusN, c->rrP);
  P256FeMul(candidate, candidate, zz);
  return memcmp(candidate, pt.x, 32) == 0;
}

void ScalarInvert(const NEcCurve*, u64* out, const u64* a) { P256ScalarInvert(out, a); }

}  // namespace

// Positional initialisers: keep them in NEcCurveOps's member order.
const NEcCurveOps kP256Ops = {BaseMul, PointMul, VerifyX, ScalarInvert};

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
  // Tested first, because the null digest path below writes to signatureOut.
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
