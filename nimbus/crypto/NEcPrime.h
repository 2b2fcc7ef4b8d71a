// Arithmetic on the NIST prime curves (a = -3) shared by P-256, P-384 and P-521: Montgomery arithmetic
// over 64-bit limbs (least significant first) for the field and the scalars, homogeneous projective points
// with the complete formulas of Renes, Costello and Batina, and the ECDH and ECDSA steps. Each curve is a
// constant table whose operations record picks the point multiplications and the inversion modulo n
// (P-256 has its own, NP256Point.h); nothing is allocated and every secret temporary is wiped.
// Everything that touches a private scalar or a nonce runs in constant time; verification and key
// loading work on public data.
#pragma once
#include "NClasses/NTypes.h"

static const int kEcMaxLimbs = 9;
static const int kEcMaxBytes = 66;

struct NEcCurve;

// What differs between the curves beyond their constants: the point multiplications and the inversion
// modulo n. Coordinates are affine and in Montgomery form; scalars are plain limbs below n.
struct NEcCurveOps {
  // k G for a secret k; false at infinity.
  bool (*baseMul)(const NEcCurve* c, const u64* k, u64* x, u64* y);
  // k Q for a secret k and a checked point Q; false at infinity.
  bool (*pointMul)(const NEcCurve* c, const u64* k, const u64* qx, const u64* qy, u64* x, u64* y);
  // Whether the x coordinate of u1 G + u2 Q, reduced modulo n, is r; every value public.
  bool (*verifyX)(const NEcCurve* c, const u64* u1, const u64* u2, const u64* qx, const u64* qy, const u64* r);
  // a^-1 modulo n, both in Montgomery form; constant time.
  void (*scalarInvert)(const NEcCurve* c, u64* out, const u64* a);
};

extern const NEcCurveOps kEcGenericOps;  // the arithmetic of this file, for any of the curves
extern const NEcCurveOps kP256Ops;       // the dedicated P-256 code

struct NEcCurve {
  const NEcCurveOps* ops;
  int limbs;       // 64-bit limbs per element: 4, 6 or 9
  int bytes;       // bytes of a coordinate, scalar or signature half
  int orderBits;   // bit length of n
  u64 p[kEcMaxLimbs];
  u64 n[kEcMaxLimbs];
  u64 rrP[kEcMaxLimbs];     // R^2 mod p
  u64 oneP[kEcMaxLimbs];    // R mod p, the field's Montgomery one
  u64 bR[kEcMaxLimbs];      // b R mod p
  u64 gx[kEcMaxLimbs];      // base point, Montgomery form
  u64 gy[kEcMaxLimbs];
  u64 rrN[kEcMaxLimbs];     // R^2 mod n
  u64 oneN[kEcMaxLimbs];    // R mod n
  u64 pMinus2[kEcMaxLimbs];
  u64 nMinus2[kEcMaxLimbs];
  u64 kP;                   // -p^-1 mod 2^64
  u64 kN;                   // -n^-1 mod 2^64
  u8 orderBytes[kEcMaxBytes];  // n big-endian over `bytes` bytes, for the nonce generator
};

struct NEcPoint {
  u64 x[kEcMaxLimbs], y[kEcMaxLimbs], z[kEcMaxLimbs];
};

// Montgomery product a b R^-1 mod m; out may equal a or b.
void EcMontMul(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m, u64 k);
void EcAddMod(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m);
void EcSubMod(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m);
// a^(m - 2) in Montgomery form, the exponent being public.
void EcInvMod(const NEcCurve* c, u64* out, const u64* a, const u64* m, u64 k, const u64* one, const u64* exponent);
void EcLoadBytes(const NEcCurve* c, u64* out, const u8* in);  // `bytes` big-endian bytes
void EcStoreBytes(const NEcCurve* c, u8* out, const u64* a);
// 1 when 1 <= s <= n - 1, constant time.
u32 EcScalarInRange(const NEcCurve* c, const u64* s);
// Range and curve checks of X||Y; Montgomery coordinates out.
bool EcLoadPublicKey(const NEcCurve* c, const u8* key, u64* x, u64* y);
void EcPointAdd(const NEcCurve* c, NEcPoint* out, const NEcPoint* p, const NEcPoint* q);
void EcPointDouble(const NEcCurve* c, NEcPoint* out, const NEcPoint* p);
void EcScalarMul(const NEcCurve* c, NEcPoint* out, const u64* scalar, const u64* x, const u64* y);
void EcDoubleScalarMul(const NEcCurve* c, NEcPoint* out, const u64* u1, const u64* u2, const u64* qx, const u64* qy);
bool EcToAffine(const NEcCurve* c, u64* x, u64* y, const NEcPoint* p);

// The entry points of the curve files, over `bytes`-sized big-endian strings. selector picks the nonce
// generator's HMAC (0 SHA-256, 1 SHA-384).
bool EcPublicKey(const NEcCurve* c, const u8* privateKey, u8* publicKeyOut);
bool EcSharedSecret(const NEcCurve* c, const u8* privateKey, const u8* peerPublicKey, u8* secretOut);
bool EcSignCore(const NEcCurve* c, int selector, const u8* privateKey, const u8* digest, i32 digestLength, u8 hedged,
                u8* signatureOut);
bool EcVerifyCore(const NEcCurve* c, const u8* publicKey, const u8* digest, i32 digestLength, const u8* signature);
