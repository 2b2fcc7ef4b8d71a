// P-256 points in Jacobian coordinates (x = X/Z^2, y = Y/Z^3) over the Montgomery field of NP256Field.h,
// and the three scalar multiplications of the curve's operations: k G from a precomputed comb of affine
// multiples of G (signing, key generation), k Q with signed 5-bit windows (ECDH), both constant time for
// a secret k, and u1 G + u2 Q on public scalars for verification. Z = 0 is the point at infinity.
#pragma once
#include "NClasses/NTypes.h"

struct NP256Point {
  u64 x[4], y[4], z[4];
};

void P256PointDouble(NP256Point* out, const NP256Point* p);
// k G for 1 <= k <= n - 1 (plain limbs, least significant first).
void P256BaseMul(NP256Point* out, const u64* scalar);
// k Q for 1 <= k <= n - 1 and Q = (qx, qy) an affine point of the curve in Montgomery form.
void P256PointMul(NP256Point* out, const u64* scalar, const u64* qx, const u64* qy);
// u1 G + u2 Q for public u1, u2 below n; variable time.
void P256DoubleMulPublic(NP256Point* out, const u64* u1, const u64* u2, const u64* qx, const u64* qy);
// The affine coordinates in Montgomery form (y skipped when null); false at infinity.
bool P256PointToAffine(u64* x, u64* y, const NP256Point* p);
