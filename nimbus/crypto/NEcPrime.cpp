/*
 * Computes ECDH and ECDSA on a curve described by an NEcCurve table, in layers: limb arithmetic
 * modulo p or n, projective point formulas, scalar multiplication, then the key, secret, signing
 * and verification steps. Keys and signature halves are loaded as plain limbs and range-checked,
 * values enter Montgomery form for the arithmetic, and results leave it before they are stored or
 * compared. The top layer reaches the point work through c->ops, so a curve can supply its own
 * code there. No state survives a call. Secret scalars go through fixed windows and masked
 * selects, while verification branches on its public digits.
 */
#include "crypto/NEcPrime.h"

#include <string.h>

#include "crypto/NRandomChecked.h"
#include "crypto/NEcdsaNonce.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NP256Field.h"
#include "crypto/NWnaf.h"
#include "NClasses/NDigestBytes.h"

// Wide enough for a limb product plus two more limbs: (2^64 - 1)^2 + 2 (2^64 - 1) is exactly 2^128
// - 1, so the multiply-and-carry steps below cannot overflow.
typedef unsigned __int128 u128;

namespace {

// The plain integer 1, not the Montgomery one: multiplying by it leaves a R^-1, which takes a
// value out of Montgomery form.
const u64 kPlainOne[kEcMaxLimbs] = {1};
const u64 kZeroLimbs[kEcMaxLimbs] = {0};

// Copies just the curve's own limbs; the words above c->limbs in a kEcMaxLimbs array stay as they
// were and must not be read.
inline void Copy(const NEcCurve* c, u64* out, const u64* a) { memcpy(out, a, sizeof(u64) * c->limbs); }

// out = flag ? a : b, with the flag as an all-ones or zero mask.
inline void Select(const NEcCurve* c, u64 mask, u64* out, const u64* a, const u64* b) {
  for (int i = 0; i < c->limbs; ++i) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

// Gives a mask rather than a bool: all ones when every limb is zero. The limbs are joined by OR,
// so the time does not show which of them was nonzero.
inline u64 IsZeroMask(const NEcCurve* c, const u64* a) {
  u64 acc = 0;
  for (int i = 0; i < c->limbs; ++i) acc |= a[i];
  return CtMask64(ValueBarrier64(acc) == 0);
}

inline bool EqualLimbs(const NEcCurve* c, const u64* a, const u64* b) {
  u64 acc = 0;
  for (int i = 0; i < c->limbs; ++i) acc |= a[i] ^ b[i];
  return ValueBarrier64(acc) == 0;
}

// Public comparison a < m from the most significant limb.
bool LessThanPublic(const NEcCurve* c, const u64* a, const u64* m) {
  for (int i = c->limbs - 1; i >= 0; --i) {
    if (a[i] != m[i]) return a[i] < m[i];
  }
  // Equality is not less, so a coordinate equal to p or a signature half equal to n is refused.
  return false;
}

// x - m when x >= m, else x; constant time.
void ReduceOnce(const NEcCurve* c, u64* out, const u64* x, const u64* m) {
  u64 d[kEcMaxLimbs];
  u64 borrow = 0;
  for (int i = 0; i < c->limbs; ++i) {
    u128 t = (u128)x[i] - m[i] - borrow;
    d[i] = static_cast<u64>(t);
    // On underflow the 128-bit difference wraps and its upper half becomes all ones, so one bit of
    // it is the borrow: 0 - 1 leaves 2^64 - 1 in the limb and a borrow of 1.
    borrow = static_cast<u64>(t >> 64) & 1;
  }
  // One subtraction is enough because callers pass x below p, and p is less than 2n on these
  // curves. Without a final borrow x was at least m and the difference is taken.
  Select(c, CtMask64(borrow == 0), out, d, x);
  DigestWipe(d, sizeof d);
}

inline void FromMont(const NEcCurve* c, u64* out, const u64* a, const u64* m, u64 k) {
  EcMontMul(c, out, a, kPlainOne, m, k);
}

// A z of R mod p is one in Montgomery form, so the affine pair is taken over unchanged.
inline void SetPoint(const NEcCurve* c, NEcPoint* p, const u64* x, const u64* y) {
  Copy(c, p->x, x);
  Copy(c, p->y, y);
  Copy(c, p->z, c->oneP);
}

inline void SetInfinity(const NEcCurve* c, NEcPoint* p) {
  memset(p, 0, sizeof *p);
  Copy(c, p->y, c->oneP);
}

// Brings the digest to exactly `bytes` bytes: a shorter one padded in front, of a longer one the first
// bytes (its leftmost bits); then into Montgomery form modulo n, which also reduces it.
void DigestToMontN(const NEcCurve* c, u64* eR, const u8* digest, i32 digestLength) {
  u8 buf[kEcMaxBytes];
  memset(buf, 0, sizeof buf);
  // For a 32-byte curve a 20-byte digest lands in buf[12..31] behind twelve zero bytes, which
  // keeps its integer value; a 48-byte digest gives its first 32 bytes.
  if (digestLength >= c->bytes)
    memcpy(buf, digest, c->bytes);
  else if (digestLength > 0)
    memcpy(buf + (c->bytes - digestLength), digest, digestLength);
  u64 e[kEcMaxLimbs];
  EcLoadBytes(c, e, buf);
  // e may be n or more here. The product still comes out below n, because rrN is below n and e
  // below R, which keeps the result under 2n before the last subtraction in MontMulN.
  EcMontMul(c, eR, e, c->rrN, c->n, c->kN);
  DigestWipe(buf, sizeof buf);
  DigestWipe(e, sizeof e);
}

}  // namespace

// The limb count is a template parameter so that the loops unroll for each curve.
template <int N>
void MontMulN(u64* out, const u64* a, const u64* b, const u64* m, u64 k) {
  // Each round adds one row a * b[i] and then one multiple of m that clears the lowest word, so
  // the running value never needs more than N + 2 words.
  u64 t[N + 2] = {0};
  for (int i = 0; i < N; ++i) {
    u64 bi = b[i];
    u64 carry = 0;
    for (int j = 0; j < N; ++j) {
      u128 cur = (u128)a[j] * bi + t[j] + carry;
      t[j] = static_cast<u64>(cur);
      carry = static_cast<u64>(cur >> 64);
    }
    u128 top = (u128)t[N] + carry;
    t[N] = static_cast<u64>(top);
    t[N + 1] = static_cast<u64>(top >> 64);
    // Since k is -m^-1 modulo the word size, q * m[0] cancels t[0]. With 4-bit words, m[0] = 7
    // gives k = 9; t[0] = 5 gives q = 45 mod 16 = 13, and 13 * 7 + 5 = 96 is 6 * 16: low word
    // zero, carry 6.
    u64 q = t[0] * k;
    u128 cur = (u128)q * m[0] + t[0];
    carry = static_cast<u64>(cur >> 64);
    for (int j = 1; j < N; ++j) {
      cur = (u128)q * m[j] + t[j] + carry;
      // Storing one place lower drops the cleared word, which is the division by 2^64; N rounds
      // together supply the factor R^-1.
      t[j - 1] = static_cast<u64>(cur);
      carry = static_cast<u64>(cur >> 64);
    }
    top = (u128)t[N] + carry;
    t[N - 1] = static_cast<u64>(top);
    t[N] = t[N + 1] + static_cast<u64>(top >> 64);
  }
  u64 d[N];
  u64 borrow = 0;
  for (int j = 0; j < N; ++j) {
    u128 s = (u128)t[j] - m[j] - borrow;
    d[j] = static_cast<u64>(s);
    borrow = static_cast<u64>(s >> 64) & 1;
  }
  // t - m unless t was already below m (no extra top word and a borrow).
  u64 useDiff = CtMask64((t[N] != 0) | (borrow == 0));
  // out is first written here, after the last read of a and b, which is what lets callers pass out
  // equal to either.
  for (int j = 0; j < N; ++j) out[j] = (d[j] & useDiff) | (t[j] & ~useDiff);
  DigestWipe(t, sizeof t);
  DigestWipe(d, sizeof d);
}

// a + b modulo m for inputs below m. The sum is under 2m, so a single masked subtraction brings it
// back into range.
template <int N>
void AddModN(u64* out, const u64* a, const u64* b, const u64* m) {
  u64 s[N], d[N];
  u64 carry = 0, borrow = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = (u128)a[i] + b[i] + carry;
    s[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  for (int i = 0; i < N; ++i) {
    u128 t = (u128)s[i] - m[i] - borrow;
    d[i] = static_cast<u64>(t);
    borrow = static_cast<u64>(t >> 64) & 1;
  }
  // The difference is right if the sum overflowed or the subtraction did not borrow. With 4-bit
  // words, m = 13 and 12 + 9 = 21: s is 5 with carry 1, 5 - 13 borrows and leaves 8, and the carry
  // selects that 8, which is 21 - 13.
  u64 mask = CtMask64(carry | (borrow ^ 1));
  for (int i = 0; i < N; ++i) out[i] = (d[i] & mask) | (s[i] & ~mask);
}

// a - b modulo m for inputs below m: m is added back under a mask when the subtraction borrows, so
// both cases do the same work.
template <int N>
void SubModN(u64* out, const u64* a, const u64* b, const u64* m) {
  u64 d[N];
  u64 borrow = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = (u128)a[i] - b[i] - borrow;
    d[i] = static_cast<u64>(t);
    borrow = static_cast<u64>(t >> 64) & 1;
  }
  u64 mask = CtMask64(borrow);
  u64 carry = 0;
  for (int i = 0; i < N; ++i) {
    u128 t = (u128)d[i] + (m[i] & mask) + carry;
    out[i] = static_cast<u64>(t);
    // The carry out of the top limb is dropped, as it cancels the earlier borrow. With 4-bit words
    // and m = 13, 3 - 5 leaves 14, and 14 + 13 = 27 keeps 11, which is -2 modulo 13.
    carry = static_cast<u64>(t >> 64);
  }
}

// Field multiplication for each limb count; P-256 is the only four-limb curve.
template <int N>
inline void FieldMul(const NEcCurve* c, u64* out, const u64* a, const u64* b) {
  MontMulN<N>(out, a, b, c->p, c->kP);
}

template <>
inline void FieldMul<4>(const NEcCurve*, u64* out, const u64* a, const u64* b) {
  P256FeMul(out, a, b);
}

template <int N>
inline void FieldAdd(const NEcCurve* c, u64* out, const u64* a, const u64* b) {
  AddModN<N>(out, a, b, c->p);
}

template <>
inline void FieldAdd<4>(const NEcCurve*, u64* out, const u64* a, const u64* b) {
  P256FeAdd(out, a, b);
}

template <int N>
inline void FieldSub(const NEcCurve* c, u64* out, const u64* a, const u64* b) {
  SubModN<N>(out, a, b, c->p);
}

template <>
inline void FieldSub<4>(const NEcCurve*, u64* out, const u64* a, const u64* b) {
  P256FeSub(out, a, b);
}

void EcMontMul(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m, u64 k) {
  switch (c->limbs) {
    case 4:
      // The test is on the pointer, not the digits: the P-256 field routine takes no modulus, so
      // it may stand in just for p, while work modulo n needs the general code.
      if (m == c->p)
        P256FeMul(out, a, b);
      else
        MontMulN<4>(out, a, b, m, k);
      break;
    case 6: MontMulN<6>(out, a, b, m, k); break;
    // Every limb count other than 4 and 6 lands here and is handled as nine limbs, so a curve of
    // another size needs its own case in each of these switches.
    default: MontMulN<9>(out, a, b, m, k); break;
  }
}

void EcAddMod(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m) {
  switch (c->limbs) {
    case 4: AddModN<4>(out, a, b, m); break;
    case 6: AddModN<6>(out, a, b, m); break;
    default: AddModN<9>(out, a, b, m); break;
  }
}

void EcSubMod(const NEcCurve* c, u64* out, const u64* a, const u64* b, const u64* m) {
  switch (c->limbs) {
    case 4: SubModN<4>(out, a, b, m); break;
    case 6: SubModN<6>(out, a, b, m); break;
    default: SubModN<9>(out, a, b, m); break;
  }
}

// Square-and-multiply from the lowest exponent bit, giving the inverse by Fermat's theorem when m
// is prime and exponent is m - 2. For exponent 5, binary 101, result takes in a and then a^4. one
// must be R mod m for the same m. An input of zero yields zero, so callers rule it out where it
// matters.
void EcInvMod(const NEcCurve* c, u64* out, const u64* a, const u64* m, u64 k, const u64* one, const u64* exponent) {
  u64 result[kEcMaxLimbs], power[kEcMaxLimbs];
  Copy(c, result, one);
  Copy(c, power, a);
  for (int i = 0; i < c->limbs; ++i) {
    for (int bit = 0; bit < 64; ++bit) {
      // This branch follows the exponent, which is a public curve constant; the secret base does
      // not influence it.
      if ((exponent[i] >> bit) & 1) EcMontMul(c, result, result, power, m, k);
      EcMontMul(c, power, power, power, m, k);
    }
  }
  // Written last, so out may be the same array as a, as the signing code uses it.
  Copy(c, out, result);
  DigestWipe(result, sizeof result);
  DigestWipe(power, sizeof power);
}

void EcLoadBytes(const NEcCurve* c, u64* out, const u8* in) {
  for (int i = 0; i < c->limbs; ++i) out[i] = 0;
  for (int i = 0; i < c->bytes; ++i) {
    int fromEnd = c->bytes - 1 - i;
    // The first byte is the most significant. For 66 bytes, in[0] has fromEnd 65 and goes to limb
    // 8 shifted by 8 bits, and in[65] becomes the low byte of limb 0.
    out[fromEnd / 8] |= static_cast<u64>(in[i]) << (8 * (fromEnd % 8));
  }
}

// The inverse of EcLoadBytes. It writes the limbs as they are, so a value must have left
// Montgomery form first.
void EcStoreBytes(const NEcCurve* c, u8* out, const u64* a) {
  for (int i = 0; i < c->bytes; ++i) {
    int fromEnd = c->bytes - 1 - i;
    out[i] = static_cast<u8>(a[fromEnd / 8] >> (8 * (fromEnd % 8)));
  }
}

// The verdict is published (CtDeclassify): callers refuse an out-of-range scalar.
u32 EcScalarInRange(const NEcCurve* c, const u64* s) {
  u64 borrow = 0, acc = 0;
  for (int i = 0; i < c->limbs; ++i) {
    u128 t = (u128)s[i] - c->n[i] - borrow;
    // The difference itself is thrown away; a borrow left after the top limb means s is below n.
    borrow = static_cast<u64>(t >> 64) & 1;
    acc |= s[i];
  }
  // Zero would pass the comparison with n, so it is excluded separately.
  u64 nonZero = ValueBarrier64(acc) != 0;
  u32 inRange = static_cast<u32>(ValueBarrier64(nonZero & borrow));
  CtDeclassify(&inRange, sizeof inRange);
  return inRange;
}

bool EcLoadPublicKey(const NEcCurve* c, const u8* key, u64* x, u64* y) {
  if (!key) return false;
  u64 rx[kEcMaxLimbs], ry[kEcMaxLimbs];
  EcLoadBytes(c, rx, key);
  EcLoadBytes(c, ry, key + c->bytes);
  // Coordinates of p or more are refused instead of reduced, so a point has a single accepted
  // encoding.
  if (!LessThanPublic(c, rx, c->p) || !LessThanPublic(c, ry, c->p)) return false;
  u64 mx[kEcMaxLimbs], my[kEcMaxLimbs], lhs[kEcMaxLimbs], rhs[kEcMaxLimbs], t[kEcMaxLimbs];
  EcMontMul(c, mx, rx, c->rrP, c->p, c->kP);
  EcMontMul(c, my, ry, c->rrP, c->p, c->kP);
  // From here lhs becomes y^2 and rhs becomes x^3 - 3x + b, with 3x built in t by two additions.
  // The curves have prime order, so a point that satisfies the equation needs no further subgroup
  // check. The pair (0, 0) fails, since b is not zero.
  EcMontMul(c, lhs, my, my, c->p, c->kP);
  EcMontMul(c, rhs, mx, mx, c->p, c->kP);
  EcMontMul(c, rhs, rhs, mx, c->p, c->kP);
  EcAddMod(c, t, mx, mx, c->p);
  EcAddMod(c, t, t, mx, c->p);
  EcSubMod(c, rhs, rhs, t, c->p);
  EcAddMod(c, rhs, rhs, c->bR, c->p);
  if (!EqualLimbs(c, lhs, rhs)) return false;
  // The outputs are written after every check has passed; on false they are left untouched.
  Copy(c, x, mx);
  Copy(c, y, my);
  return true;
}

// Complete addition for a = -3 (Renes, Costello and Batina, algorithm 4).
template <int N>
void EcPointAddN(const NEcCurve* c, NEcPoint* out, const NEcPoint* p, const NEcPoint* q) {
  // The same steps hold for equal points, opposite points and infinity, so no case needs a branch
  // that would reveal a secret. Results are built in locals and copied at the end, which lets out
  // be p or q.
  u64 t0[N], t1[N], t2[N], t3[N], t4[N];
  u64 x3[N], y3[N], z3[N];
  FieldMul<N>(c, t0, p->x, q->x);
  FieldMul<N>(c, t1, p->y, q->y);
  FieldMul<N>(c, t2, p->z, q->z);
  FieldAdd<N>(c, t3, p->x, p->y);
  FieldAdd<N>(c, t4, q->x, q->y);
  // The cross term X1 Y2 + X2 Y1 costs one multiplication here instead of two, by subtracting
  // products already at hand: (2 + 3)(5 + 7) - 2 * 5 - 3 * 7 = 29 = 2 * 7 + 3 * 5. The YZ and XZ
  // terms follow the same way.
  FieldMul<N>(c, t3, t3, t4);
  FieldAdd<N>(c, t4, t0, t1);
  FieldSub<N>(c, t3, t3, t4);
  FieldAdd<N>(c, t4, p->y, p->z);
  FieldAdd<N>(c, x3, q->y, q->z);
  FieldMul<N>(c, t4, t4, x3);
  FieldAdd<N>(c, x3, t1, t2);
  FieldSub<N>(c, t4, t4, x3);
  FieldAdd<N>(c, x3, p->x, p->z);
  FieldAdd<N>(c, y3, q->x, q->z);
  FieldMul<N>(c, x3, x3, y3);
  FieldAdd<N>(c, y3, t0, t2);
  FieldSub<N>(c, y3, x3, y3);
  FieldMul<N>(c, z3, c->bR, t2);
  FieldSub<N>(c, x3, y3, z3);
  // Multiplication by 3 is done as a doubling and an addition, here and in the later pairs of
  // FieldAdd.
  FieldAdd<N>(c, z3, x3, x3);
  FieldAdd<N>(c, x3, x3, z3);
  FieldSub<N>(c, z3, t1, x3);
  FieldAdd<N>(c, x3, t1, x3);
  FieldMul<N>(c, y3, c->bR, y3);
  FieldAdd<N>(c, t1, t2, t2);
  FieldAdd<N>(c, t2, t1, t2);
  FieldSub<N>(c, y3, y3, t2);
  FieldSub<N>(c, y3, y3, t0);
  FieldAdd<N>(c, t1, y3, y3);
  FieldAdd<N>(c, y3, t1, y3);
  FieldAdd<N>(c, t1, t0, t0);
  FieldAdd<N>(c, t0, t1, t0);
  FieldSub<N>(c, t0, t0, t2);
  FieldMul<N>(c, t1, t4, y3);
  FieldMul<N>(c, t2, t0, y3);
  FieldMul<N>(c, y3, x3, z3);
  FieldAdd<N>(c, y3, y3, t2);
  FieldMul<N>(c, x3, t3, x3);
  FieldSub<N>(c, x3, x3, t1);
  FieldMul<N>(c, z3, t4, z3);
  FieldMul<N>(c, t1, t3, t0);
  FieldAdd<N>(c, z3, z3, t1);
  Copy(c, out->x, x3);
  Copy(c, out->y, y3);
  Copy(c, out->z, z3);
  DigestWipe(t0, sizeof t0); DigestWipe(t1, sizeof t1); DigestWipe(t2, sizeof t2); DigestWipe(t3, sizeof t3);
  DigestWipe(t4, sizeof t4); DigestWipe(x3, sizeof x3); DigestWipe(y3, sizeof y3); DigestWipe(z3, sizeof z3);
}

void EcPointAdd(const NEcCurve* c, NEcPoint* out, const NEcPoint* p, const NEcPoint* q) {
  switch (c->limbs) {
    case 4: EcPointAddN<4>(c, out, p, q); break;
    case 6: EcPointAddN<6>(c, out, p, q); break;
    default: EcPointAddN<9>(c, out, p, q); break;
  }
}

// Doubling for a = -3 (Renes, Costello and Batina, algorithm 6).
template <int N>
void EcPointDoubleN(const NEcCurve* c, NEcPoint* out, const NEcPoint* p) {
  // Gives the same point as adding p to itself, with 13 field multiplications instead of 14. As in
  // the addition, out may be p.
  u64 t0[N], t1[N], t2[N], t3[N];
  u64 x3[N], y3[N], z3[N];
  FieldMul<N>(c, t0, p->x, p->x);
  FieldMul<N>(c, t1, p->y, p->y);
  FieldMul<N>(c, t2, p->z, p->z);
  FieldMul<N>(c, t3, p->x, p->y);
  FieldAdd<N>(c, t3, t3, t3);
  FieldMul<N>(c, z3, p->x, p->z);
  FieldAdd<N>(c, z3, z3, z3);
  FieldMul<N>(c, y3, c->bR, t2);
  FieldSub<N>(c, y3, y3, z3);
  FieldAdd<N>(c, x3, y3, y3);
  FieldAdd<N>(c, y3, x3, y3);
  FieldSub<N>(c, x3, t1, y3);
  FieldAdd<N>(c, y3, t1, y3);
  FieldMul<N>(c, y3, x3, y3);
  FieldMul<N>(c, x3, x3, t3);
  FieldAdd<N>(c, t3, t2, t2);
  FieldAdd<N>(c, t2, t2, t3);
  FieldMul<N>(c, z3, c->bR, z3);
  FieldSub<N>(c, z3, z3, t2);
  FieldSub<N>(c, z3, z3, t0);
  FieldAdd<N>(c, t3, z3, z3);
  FieldAdd<N>(c, z3, z3, t3);
  FieldAdd<N>(c, t3, t0, t0);
  FieldAdd<N>(c, t0, t3, t0);
  FieldSub<N>(c, t0, t0, t2);
  FieldMul<N>(c, t0, t0, z3);
  FieldAdd<N>(c, y3, y3, t0);
  FieldMul<N>(c, t0, p->y, p->z);
  FieldAdd<N>(c, t0, t0, t0);
  FieldMul<N>(c, z3, t0, z3);
  FieldSub<N>(c, x3, x3, z3);
  // t0 is 2YZ and t1 is Y^2, so after two more doublings z3 is 8 Y^3 Z; it is zero for infinity,
  // which thus doubles to itself.
  FieldMul<N>(c, z3, t0, t1);
  FieldAdd<N>(c, z3, z3, z3);
  FieldAdd<N>(c, z3, z3, z3);
  Copy(c, out->x, x3);
  Copy(c, out->y, y3);
  Copy(c, out->z, z3);
  DigestWipe(t0, sizeof t0); DigestWipe(t1, sizeof t1); DigestWipe(t2, sizeof t2); DigestWipe(t3, sizeof t3);
  DigestWipe(x3, sizeof x3); DigestWipe(y3, sizeof y3); DigestWipe(z3, sizeof z3);
}

void EcPointDouble(const NEcCurve* c, NEcPoint* out, const NEcPoint* p) {
  switch (c->limbs) {
    case 4: EcPointDoubleN<4>(c, out, p); break;
    case 6: EcPointDoubleN<6>(c, out, p); break;
    default: EcPointDoubleN<9>(c, out, p); break;
  }
}

// times doublings of p in place, in Jacobian coordinates (x = X/Z^2, y = Y/Z^3; Bernstein and Lange's
// dbl-2001-b for a = -3, 3M + 5S against the 13 multiplications of the complete doubling): the point is
// converted on entry (X Z, Y Z^2, Z) and back on exit (X Z, Y, Z^3). The curves have prime order, so
// only the point at infinity doubles to Z = 0; it enters as (0 : 1 : 0), passes as (0, 0, 0) and leaves
// with Y set back to R mod p by a masked select. Same work for every point.
template <int N>
void EcPointDoubleTimesN(const NEcCurve* c, NEcPoint* p, int times) {
  u64 x[N], y[N], z[N], delta[N], gamma[N], beta[N], alpha[N], t[N];
  // The homogeneous x is X/Z and the Jacobian one X/Z^2, so X is scaled by Z and Y by Z^2 to keep
  // the same affine point under the same Z.
  FieldMul<N>(c, x, p->x, p->z);
  FieldMul<N>(c, t, p->z, p->z);
  FieldMul<N>(c, y, p->y, t);
  memcpy(z, p->z, sizeof z);
  for (int i = 0; i < times; ++i) {
    FieldMul<N>(c, delta, z, z);
    FieldMul<N>(c, gamma, y, y);
    FieldMul<N>(c, beta, x, gamma);
    FieldSub<N>(c, t, x, delta);
    FieldAdd<N>(c, alpha, x, delta);
    FieldMul<N>(c, alpha, t, alpha);
    FieldAdd<N>(c, t, alpha, alpha);
    FieldAdd<N>(c, alpha, t, alpha);           // 3 (X - delta)(X + delta)
    // (Y + Z)^2 - Y^2 - Z^2 is 2YZ, the new Z. It has to be formed before y is overwritten further
    // down.
    FieldAdd<N>(c, z, y, z);
    FieldMul<N>(c, z, z, z);
    FieldSub<N>(c, z, z, gamma);
    FieldSub<N>(c, z, z, delta);               // (Y + Z)^2 - gamma - delta
    FieldAdd<N>(c, beta, beta, beta);
    FieldAdd<N>(c, beta, beta, beta);          // 4 beta
    FieldMul<N>(c, x, alpha, alpha);
    FieldAdd<N>(c, t, beta, beta);
    FieldSub<N>(c, x, x, t);                   // alpha^2 - 8 beta
    // x is already the new X here, while beta still holds 4 X Y^2 of the old point; the new Y
    // needs both.
    FieldSub<N>(c, beta, beta, x);
    FieldMul<N>(c, y, alpha, beta);
    FieldMul<N>(c, gamma, gamma, gamma);
    FieldAdd<N>(c, gamma, gamma, gamma);
    FieldAdd<N>(c, gamma, gamma, gamma);
    FieldAdd<N>(c, gamma, gamma, gamma);       // 8 gamma^2
    FieldSub<N>(c, y, y, gamma);
  }
  FieldMul<N>(c, p->x, x, z);
  memcpy(p->y, y, sizeof y);
  FieldMul<N>(c, t, z, z);
  FieldMul<N>(c, p->z, t, z);
  Select(c, IsZeroMask(c, p->z), p->y, c->oneP, p->y);
  DigestWipe(x, sizeof x); DigestWipe(y, sizeof y); DigestWipe(z, sizeof z); DigestWipe(delta, sizeof delta);
  DigestWipe(gamma, sizeof gamma); DigestWipe(beta, sizeof beta); DigestWipe(alpha, sizeof alpha); DigestWipe(t, sizeof t);
}

void EcPointDoubleTimes(const NEcCurve* c, NEcPoint* p, int times) {
  switch (c->limbs) {
    case 4: EcPointDoubleTimesN<4>(c, p, times); break;
    case 6: EcPointDoubleTimesN<6>(c, p, times); break;
    default: EcPointDoubleTimesN<9>(c, p, times); break;
  }
}

// Fixed 4-bit windows, one complete addition per window (a zero digit adds the point at infinity) and
// a table read that touches every row: the same work for every scalar.
void EcScalarMul(const NEcCurve* c, NEcPoint* out, const u64* scalar, const u64* x, const u64* y) {
  // Works through the scalar four bits at a time from the top. For 0x2B the digits are 2 and 11:
  // the accumulator becomes 2P, four doublings make it 32P, and adding row 11 gives 43P.
  const int n = c->limbs;
  const int row = 3 * n;
  // Row i holds i times the point as x, y, z packed by the curve's own limb count, so a row is 12,
  // 18 or 27 words. Row 0 is infinity, so a zero digit needs no special case.
  u64 table[16 * 3 * kEcMaxLimbs];
  NEcPoint base, acc, entry;
  SetPoint(c, &base, x, y);
  SetInfinity(c, &acc);
  NEcPoint cur;
  SetInfinity(c, &cur);
  for (int i = 0; i < 16; ++i) {
    if (i > 0) EcPointAdd(c, &cur, &cur, &base);
    memcpy(table + i * row, cur.x, 8 * n);
    memcpy(table + i * row + n, cur.y, 8 * n);
    memcpy(table + i * row + 2 * n, cur.z, 8 * n);
  }
  memset(&entry, 0, sizeof entry);
  u64 packed[3 * kEcMaxLimbs];
  // Two windows per byte, 64 for a 32-byte scalar. The count depends on the curve alone, not on
  // leading zeros of the scalar.
  for (int w = c->bytes * 2 - 1; w >= 0; --w) {
    // The first round doubles infinity. Skipping it until a nonzero digit appears would make the
    // time depend on the scalar.
    EcPointDoubleTimes(c, &acc, 4);
    u32 digit = static_cast<u32>(scalar[w / 16] >> (4 * (w % 16))) & 15;
    CtTableLookup64(table, row, digit, packed);
    memcpy(entry.x, packed, 8 * n);
    memcpy(entry.y, packed + n, 8 * n);
    memcpy(entry.z, packed + 2 * n, 8 * n);
    EcPointAdd(c, &acc, &acc, &entry);
  }
  *out = acc;
  DigestWipe(table, sizeof table);
  DigestWipe(packed, sizeof packed);
  DigestWipe(&base, sizeof base);
  DigestWipe(&acc, sizeof acc);
  DigestWipe(&entry, sizeof entry);
  DigestWipe(&cur, sizeof cur);
}

namespace {

// One more than the widest scalar's bits, as signed recoding can carry into a place above the top
// bit.
const int kWnafMaxDigits = 64 * kEcMaxLimbs + 1;

// table[i] = (2 i + 1) P for i = 0..7.
void OddMultiples(const NEcCurve* c, NEcPoint* table, const u64* x, const u64* y) {
  NEcPoint twice;
  SetPoint(c, &table[0], x, y);
  EcPointDouble(c, &twice, &table[0]);
  // Each entry adds 2P to the one before, giving P, 3P, 5P up to 15P.
  for (int i = 1; i < 8; ++i) EcPointAdd(c, &table[i], &table[i - 1], &twice);
}

// acc += digit x P from the odd multiples of P; a negative digit adds (x : -y : z).
void AddWnafDigit(const NEcCurve* c, NEcPoint* acc, const NEcPoint* table, int digit) {
  // Nonzero digits are odd, so halving with truncation finds the row: 5 reads table[2], which is
  // 5P, and -7 reads table[3], which is 7P, and negates it. A digit of 0 adds nothing. The
  // branches are acceptable because the digits are public.
  if (digit > 0) {
    EcPointAdd(c, acc, acc, &table[digit / 2]);
  } else if (digit < 0) {
    // The negation works on a copy, because the table entry serves later digits too.
    NEcPoint neg = table[-digit / 2];
    EcSubMod(c, neg.y, kZeroLimbs, neg.y, c->p);
    EcPointAdd(c, acc, acc, &neg);
  }
}

}  // namespace

// u1 G + u2 Q on public scalars: interleaved width-5 NAFs over the odd multiples of G and Q, the runs of
// doublings between additions done together.
void EcDoubleScalarMul(const NEcCurve* c, NEcPoint* out, const u64* u1, const u64* u2, const u64* qx, const u64* qy) {
  NEcPoint tg[8], tq[8];
  OddMultiples(c, tg, c->gx, c->gy);
  OddMultiples(c, tq, qx, qy);
  i8 d1[kWnafMaxDigits], d2[kWnafMaxDigits];
  int n1 = WnafDigits(u1, c->limbs, d1);
  int n2 = WnafDigits(u2, c->limbs, d2);
  NEcPoint acc;
  SetInfinity(c, &acc);
  bool started = false;
  int pending = 0;
  for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; --i) {
    // Counts the doublings owed since the last addition; places above the first nonzero digit owe
    // none, as the accumulator is still infinity. With nonzero digits at places 6 and 2, four
    // doublings run at place 2 and two are left for after the loop.
    if (started) ++pending;
    int a = i < n1 ? d1[i] : 0;
    int b = i < n2 ? d2[i] : 0;
    if (!a && !b) continue;
    // Converting to Jacobian form and back costs 6 multiplications on top of 8 per doubling: 14
    // against 13 for a single doubling, but 22 against 26 for two.
    if (pending == 1)
      EcPointDouble(c, &acc, &acc);
    else if (pending > 1)
      EcPointDoubleTimes(c, &acc, pending);
    pending = 0;
    AddWnafDigit(c, &acc, tg, a);
    AddWnafDigit(c, &acc, tq, b);
    started = true;
  }
  // Zero digits at the lowest places leave doublings still owed; dropping them would return a
  // fraction of the right multiple.
  if (pending == 1)
    EcPointDouble(c, &acc, &acc);
  else if (pending > 1)
    EcPointDoubleTimes(c, &acc, pending);
  *out = acc;
}

bool EcToAffine(const NEcCurve* c, u64* x, u64* y, const NEcPoint* p) {
  u64 atInfinity = IsZeroMask(c, p->z);
  CtDeclassify(&atInfinity, sizeof atInfinity);
  // Infinity has z = 0, which has no inverse and no affine form; x and y are left unwritten.
  if (atInfinity) return false;
  u64 zi[kEcMaxLimbs];
  // One inversion serves both coordinates, since x is X/Z and y is Y/Z in this form. The results
  // stay in Montgomery form.
  EcInvMod(c, zi, p->z, c->p, c->kP, c->oneP, c->pMinus2);
  EcMontMul(c, x, p->x, zi, c->p, c->kP);
  EcMontMul(c, y, p->y, zi, c->p, c->kP);
  DigestWipe(zi, sizeof zi);
  return true;
}

namespace {

bool GenericBaseMul(const NEcCurve* c, const u64* k, u64* x, u64* y) {
  NEcPoint pt;
  EcScalarMul(c, &pt, k, c->gx, c->gy);
  bool ok = EcToAffine(c, x, y, &pt);
  DigestWipe(&pt, sizeof pt);
  return ok;
}

bool GenericPointMul(const NEcCurve* c, const u64* k, const u64* qx, const u64* qy, u64* x, u64* y) {
  NEcPoint pt;
  EcScalarMul(c, &pt, k, qx, qy);
  bool ok = EcToAffine(c, x, y, &pt);
  DigestWipe(&pt, sizeof pt);
  return ok;
}

bool GenericVerifyX(const NEcCurve* c, const u64* u1, const u64* u2, const u64* qx, const u64* qy, const u64* r) {
  NEcPoint pt;
  EcDoubleScalarMul(c, &pt, u1, u2, qx, qy);
  u64 x[kEcMaxLimbs], y[kEcMaxLimbs];
  if (!EcToAffine(c, x, y, &pt)) return false;
  FromMont(c, x, x, c->p, c->kP);
  // r was reduced modulo n when signing, while x lies below p, which is slightly larger than n;
  // without this step a valid signature with x between n and p would be refused.
  ReduceOnce(c, x, x, c->n);
  return EqualLimbs(c, x, r);
}

// The exponent, the modulus and the Montgomery one all have to be those of n here, not of p.
void GenericScalarInvert(const NEcCurve* c, u64* out, const u64* a) {
  EcInvMod(c, out, a, c->n, c->kN, c->oneN, c->nMinus2);
}

}  // namespace

const NEcCurveOps kEcGenericOps = {GenericBaseMul, GenericPointMul, GenericVerifyX, GenericScalarInvert};

bool EcPublicKey(const NEcCurve* c, const u8* privateKey, u8* publicKeyOut) {
  if (!publicKeyOut) return false;
  if (!privateKey) {
    memset(publicKeyOut, 0, 2 * c->bytes);
    return false;
  }
  u64 d[kEcMaxLimbs], x[kEcMaxLimbs], y[kEcMaxLimbs];
  EcLoadBytes(c, d, privateKey);
  bool ok = false;
  // The range check comes first, so baseMul sees a scalar from 1 to n - 1, which cannot lead to
  // infinity.
  if (EcScalarInRange(c, d) && c->ops->baseMul(c, d, x, y)) {
    FromMont(c, x, x, c->p, c->kP);
    FromMont(c, y, y, c->p, c->kP);
    EcStoreBytes(c, publicKeyOut, x);
    EcStoreBytes(c, publicKeyOut + c->bytes, y);
    ok = true;
  }
  // Every failure with a usable output buffer leaves zeros in it, not old contents or a partial
  // key.
  if (!ok) memset(publicKeyOut, 0, 2 * c->bytes);
  DigestWipe(d, sizeof d); DigestWipe(x, sizeof x); DigestWipe(y, sizeof y);
  return ok;
}

bool EcSharedSecret(const NEcCurve* c, const u8* privateKey, const u8* peerPublicKey, u8* secretOut) {
  if (!secretOut) return false;
  if (!privateKey || !peerPublicKey) {
    memset(secretOut, 0, c->bytes);
    return false;
  }
  u64 d[kEcMaxLimbs], qx[kEcMaxLimbs], qy[kEcMaxLimbs], x[kEcMaxLimbs], y[kEcMaxLimbs];
  EcLoadBytes(c, d, privateKey);
  bool ok = false;
  // The order matters: each step relies on the one before, and the multiplication runs after the
  // peer's point has proved to be on the curve.
  if (EcScalarInRange(c, d) && EcLoadPublicKey(c, peerPublicKey, qx, qy) && c->ops->pointMul(c, d, qx, qy, x, y)) {
    FromMont(c, x, x, c->p, c->kP);
    // The secret is the x coordinate alone; y is computed but not returned.
    EcStoreBytes(c, secretOut, x);
    ok = true;
  }
  if (!ok) memset(secretOut, 0, c->bytes);
  DigestWipe(d, sizeof d); DigestWipe(qx, sizeof qx); DigestWipe(qy, sizeof qy); DigestWipe(x, sizeof x); DigestWipe(y, sizeof y);
  return ok;
}

bool EcSignCore(const NEcCurve* c, int selector, const u8* privateKey, const u8* digest, i32 digestLength, u8 hedged,
                u8* signatureOut) {
  if (!signatureOut) return false;
  const int bytes = c->bytes;
  if (!privateKey || digestLength < 0 || (!digest && digestLength > 0)) {
    memset(signatureOut, 0, 2 * bytes);
    return false;
  }
  u64 d[kEcMaxLimbs], dR[kEcMaxLimbs], eR[kEcMaxLimbs], k[kEcMaxLimbs], x[kEcMaxLimbs], y[kEcMaxLimbs];
  u64 r[kEcMaxLimbs], s[kEcMaxLimbs], t[kEcMaxLimbs], kInv[kEcMaxLimbs];
  u8 random[32], extra[36], kBytes[kEcMaxBytes];
  memset(random, 0, sizeof random);
  EcLoadBytes(c, d, privateKey);
  bool ok = false;
  if (EcScalarInRange(c, d)) {
    // e and d enter Montgomery form once, outside the loop, as they stay the same for each
    // attempt.
    DigestToMontN(c, eR, digest, digestLength);
    EcMontMul(c, dR, d, c->rrN, c->n, c->kN);
    bool randomOk = true;
    if (hedged) {
      // If the random source fails, the loop below does not run and the call returns false with a
      // zeroed signature; it does not fall back to an unhedged nonce.
      randomOk = RandomBytesChecked(random, 32);
      if (!randomOk) DigestWipe(random, sizeof random);
    }
    static const u8 kZeroByte = 0;
    // An empty digest may come with a null pointer, so the nonce generator is given the address of
    // a real byte instead.
    const u8* dg = digestLength > 0 ? digest : &kZeroByte;
    // A rejected nonce leads to another attempt, up to 32. The counter goes into the extra input,
    // since the same inputs would otherwise ask for the same nonce again.
    for (u32 attempt = 0; randomOk && attempt < 32 && !ok; ++attempt) {
      bool nonceOk;
      if (attempt == 0 && !hedged) {
        nonceOk = HmacDrbgNoncePlain(selector, c->orderBytes, bytes, privateKey, bytes, dg, digestLength, kBytes);
      } else {
        u8 counter[4] = {static_cast<u8>(attempt >> 24), static_cast<u8>(attempt >> 16), static_cast<u8>(attempt >> 8),
                         static_cast<u8>(attempt)};
        i32 extraLength;
        if (!hedged) {
          memcpy(extra, counter, 4);
          extraLength = 4;
        } else {
          memcpy(extra, random, 32);
          memcpy(extra + 32, counter, 4);
          // Hedged attempt 0 uses the 32 random bytes alone; attempt 1 uses 36, ending in 0, 0, 0,
          // 1. Unhedged attempt 1 passes just those four counter bytes.
          extraLength = attempt == 0 ? 32 : 36;
        }
        nonceOk = HmacDrbgNonceExtra(selector, c->orderBytes, bytes, privateKey, bytes, dg, digestLength, extra,
                                     extraLength, kBytes);
        DigestWipe(extra, sizeof extra);
      }
      // A generator failure ends the loop, while an unusable nonce moves on to the next attempt.
      if (!nonceOk) break;
      EcLoadBytes(c, k, kBytes);
      if (!EcScalarInRange(c, k)) continue;
      if (!c->ops->baseMul(c, k, x, y)) continue;
      FromMont(c, x, x, c->p, c->kP);
      ReduceOnce(c, r, x, c->n);
      u64 rZero = IsZeroMask(c, r);
      CtDeclassify(&rZero, sizeof rZero);
      if (rZero) continue;
      EcMontMul(c, t, r, c->rrN, c->n, c->kN);       // r R
      EcMontMul(c, t, t, dR, c->n, c->kN);           // r d R
      EcAddMod(c, t, eR, t, c->n);                   // (e + r d) R
      EcMontMul(c, kInv, k, c->rrN, c->n, c->kN);    // k R
      c->ops->scalarInvert(c, kInv, kInv);
      // Computes s = k^-1 (e + r d) modulo n. Both factors carry one R and the product removes
      // one, so FromMont has a single R left to strip.
      EcMontMul(c, s, kInv, t, c->n, c->kN);
      FromMont(c, s, s, c->n, c->kN);
      u64 sZero = IsZeroMask(c, s);
      CtDeclassify(&sZero, sizeof sZero);
      // A zero s has no inverse and the verifier refuses it, so another nonce is tried, as for a
      // zero r.
      if (sZero) continue;
      EcStoreBytes(c, signatureOut, r);
      EcStoreBytes(c, signatureOut + bytes, s);
      ok = true;
    }
  }
  if (!ok) memset(signatureOut, 0, 2 * bytes);
  DigestWipe(d, sizeof d); DigestWipe(dR, sizeof dR); DigestWipe(eR, sizeof eR); DigestWipe(k, sizeof k); DigestWipe(x, sizeof x);
  DigestWipe(y, sizeof y); DigestWipe(r, sizeof r); DigestWipe(s, sizeof s); DigestWipe(t, sizeof t); DigestWipe(kInv, sizeof kInv);
  DigestWipe(random, sizeof random); DigestWipe(kBytes, sizeof kBytes);
  return ok;
}

bool EcVerifyCore(const NEcCurve* c, const u8* publicKey, const u8* digest, i32 digestLength, const u8* signature) {
  if (!publicKey || !signature || digestLength < 0 || (!digest && digestLength > 0)) return false;
  const int bytes = c->bytes;
  u64 r[kEcMaxLimbs], s[kEcMaxLimbs];
  EcLoadBytes(c, r, signature);
  EcLoadBytes(c, s, signature + bytes);
  // Checked before any arithmetic: a zero s could not be inverted, and EcInvMod would return zero
  // without reporting it.
  if (IsZeroMask(c, r) || IsZeroMask(c, s)) return false;
  if (!LessThanPublic(c, r, c->n) || !LessThanPublic(c, s, c->n)) return false;
  u64 qx[kEcMaxLimbs], qy[kEcMaxLimbs];
  if (!EcLoadPublicKey(c, publicKey, qx, qy)) return false;
  u64 eR[kEcMaxLimbs], w[kEcMaxLimbs], u1[kEcMaxLimbs], u2[kEcMaxLimbs], t[kEcMaxLimbs];
  DigestToMontN(c, eR, digest, digestLength);
  EcMontMul(c, t, s, c->rrN, c->n, c->kN);
  // w is s^-1, from which u1 = e w and u2 = r w. With toy numbers n = 7, e = 3, r = 2, d = 4 and k
  // = 3, signing gives s = 5 * 11 mod 7 = 6. Here w = 6, u1 = 4 and u2 = 5, and u1 + u2 d = 24 is
  // 3 modulo 7: the signer's k, hence the same point.
  c->ops->scalarInvert(c, w, t);
  EcMontMul(c, u1, eR, w, c->n, c->kN);
  FromMont(c, u1, u1, c->n, c->kN);
  EcMontMul(c, t, r, c->rrN, c->n, c->kN);
  EcMontMul(c, u2, t, w, c->n, c->kN);
  FromMont(c, u2, u2, c->n, c->kN);
  // Both scalars have left Montgomery form by now, because the digit recoding reads their bits,
  // while qx and qy stay in it.
  return c->ops->verifyX(c, u1, u2, qx, qy, r);
}
