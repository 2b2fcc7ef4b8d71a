#include "crypto/NP256Point.h"

#include <string.h>

#include "crypto/NCryptoCpu.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NP256BaseTable.h"
#include "crypto/NP256Field.h"
#include "crypto/NP256FieldAdx.h"
#include "crypto/NWipe.h"
#include "crypto/NWnaf.h"

namespace {

// The field products the point formulas are built on: every routine below is compiled for both, and
// the processor picks one per call.
struct NPortableField {
  static P256_FE_INLINE void Mul(u64* out, const u64* a, const u64* b) { P256FeMul(out, a, b); }
  static P256_FE_INLINE void Sqr(u64* out, const u64* a) { P256FeSqr(out, a); }
  static P256_FE_INLINE void Add(u64* out, const u64* a, const u64* b) { P256FeAdd(out, a, b); }
  static P256_FE_INLINE void Sub(u64* out, const u64* a, const u64* b) { P256FeSub(out, a, b); }
  static P256_FE_INLINE void Half(u64* out, const u64* a) { P256FeHalf(out, a); }
};

struct NAdxField {
  static P256_FE_INLINE void Mul(u64* out, const u64* a, const u64* b) { P256FeMulAdx(out, a, b); }
  static P256_FE_INLINE void Sqr(u64* out, const u64* a) { P256FeSqrAdx(out, a); }
  static P256_FE_INLINE void Add(u64* out, const u64* a, const u64* b) { P256FeAddAdx(out, a, b); }
  static P256_FE_INLINE void Sub(u64* out, const u64* a, const u64* b) { P256FeSubAdx(out, a, b); }
  static P256_FE_INLINE void Half(u64* out, const u64* a) { P256FeHalfAdx(out, a); }
};

template <class F>
void PointDouble(NP256Point* out, const NP256Point* p);

const u64 kOne[4] = {0x0000000000000001ull, 0xffffffff00000000ull, 0xffffffffffffffffull, 0x00000000fffffffeull};
const u64 kN[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull, 0xffffffff00000000ull};
// (n - 1) / 2: a scalar above it is replaced by n - k and the result negated, so that every scalar the
// windows see is below 2^255.
const u64 kHalfN[4] = {0x79dce5617e3192a8ull, 0xde737d56d38bcf42ull, 0x7fffffffffffffffull, 0x7fffffff80000000ull};

void SetInfinity(NP256Point* p) { memset(p, 0, sizeof *p); }

void SelectPoint(NP256Point* out, u64 mask, const NP256Point* a, const NP256Point* b) {
  P256FeSelect(out->x, mask, a->x, b->x);
  P256FeSelect(out->y, mask, a->y, b->y);
  P256FeSelect(out->z, mask, a->z, b->z);
}

// p + q by the Jacobian formulas (12M + 4S). Not defined when p or q is at infinity or p == q: the
// wrappers below deal with those. h and r, whose zeros mark p == +-q, are returned for them.
template <class F>
void AddCore(NP256Point* out, const NP256Point* p, const NP256Point* q, u64* h, u64* r) {
  u64 z1z1[4], z2z2[4], u1[4], u2[4], s1[4], s2[4], hh[4], hhh[4], v[4], t[4], w[4];
  F::Sqr(z1z1, p->z);
  F::Sqr(z2z2, q->z);
  F::Mul(t, q->z, z2z2);
  F::Mul(w, p->z, z1z1);
  F::Mul(u1, p->x, z2z2);
  F::Mul(u2, q->x, z1z1);
  F::Mul(s1, p->y, t);
  F::Mul(s2, q->y, w);
  F::Sub(h, u2, u1);
  F::Sub(r, s2, s1);
  F::Sqr(hh, h);
  F::Sqr(out->x, r);
  F::Mul(t, p->z, q->z);
  F::Mul(hhh, h, hh);
  F::Mul(v, u1, hh);
  F::Mul(out->z, t, h);
  F::Mul(s1, s1, hhh);
  F::Sub(out->x, out->x, hhh);
  F::Sub(out->x, out->x, v);
  F::Sub(out->x, out->x, v);
  F::Sub(t, v, out->x);
  F::Mul(t, r, t);
  F::Sub(out->y, t, s1);
}

// p + (qx, qy, 1) (8M + 3S), with the same limits as AddCore.
template <class F>
void AddAffineCore(NP256Point* out, const NP256Point* p, const u64* qx, const u64* qy, u64* h, u64* r) {
  u64 z1z1[4], u2[4], s2[4], hh[4], hhh[4], v[4], t[4];
  F::Sqr(z1z1, p->z);
  F::Mul(u2, qx, z1z1);
  F::Mul(t, p->z, z1z1);
  F::Mul(s2, qy, t);
  F::Sub(h, u2, p->x);
  F::Sub(r, s2, p->y);
  F::Sqr(hh, h);
  F::Mul(hhh, h, hh);
  F::Mul(v, p->x, hh);
  F::Mul(out->z, p->z, h);
  F::Sqr(out->x, r);
  F::Sub(out->x, out->x, hhh);
  F::Sub(out->x, out->x, v);
  F::Sub(out->x, out->x, v);
  F::Sub(t, v, out->x);
  F::Mul(t, r, t);
  F::Mul(hhh, p->y, hhh);
  F::Sub(out->y, t, hhh);
}

// Constant-time p + q with either at infinity. The windowed multiplications below never add a point to
// itself: with the scalar below 2^255 the running multiple always exceeds the window's digit (see
// P256PointMul).
template <class F>
void AddCt(NP256Point* out, const NP256Point* p, const NP256Point* q) {
  NP256Point sum;
  u64 h[4], r[4];
  AddCore<F>(&sum, p, q, h, r);
  u64 pInf = P256FeIsZeroMask(p->z), qInf = P256FeIsZeroMask(q->z);
  SelectPoint(&sum, pInf, q, &sum);
  SelectPoint(out, qInf, p, &sum);
}

// Constant-time p + q for an affine q; `absent` (all ones) adds nothing, p at infinity gives q.
template <class F>
void AddAffineCt(NP256Point* out, const NP256Point* p, const u64* qx, const u64* qy, u64 absent) {
  NP256Point sum, lifted;
  u64 h[4], r[4];
  AddAffineCore<F>(&sum, p, qx, qy, h, r);
  memcpy(lifted.x, qx, 32);
  memcpy(lifted.y, qy, 32);
  memcpy(lifted.z, kOne, 32);
  SelectPoint(&sum, P256FeIsZeroMask(p->z), &lifted, &sum);
  SelectPoint(out, absent, p, &sum);
}

bool IsZero(const u64* a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }

// The public additions branch on their special cases, doubling included.
template <class F>
void AddPublic(NP256Point* out, const NP256Point* p, const NP256Point* q) {
  if (IsZero(p->z)) {
    *out = *q;
    return;
  }
  if (IsZero(q->z)) {
    *out = *p;
    return;
  }
  NP256Point sum;
  u64 h[4], r[4];
  AddCore<F>(&sum, p, q, h, r);
  if (IsZero(h)) {
    if (IsZero(r))
      PointDouble<F>(out, p);
    else
      SetInfinity(out);
    return;
  }
  *out = sum;
}

template <class F>
void AddAffinePublic(NP256Point* out, const NP256Point* p, const u64* qx, const u64* qy) {
  if (IsZero(p->z)) {
    memcpy(out->x, qx, 32);
    memcpy(out->y, qy, 32);
    memcpy(out->z, kOne, 32);
    return;
  }
  NP256Point sum;
  u64 h[4], r[4];
  AddAffineCore<F>(&sum, p, qx, qy, h, r);
  if (IsZero(h)) {
    if (IsZero(r))
      PointDouble<F>(out, p);
    else
      SetInfinity(out);
    return;
  }
  *out = sum;
}

// k or n - k, whichever is below 2^255, and an all-ones mask when it is n - k (the result is then
// negated). Constant time.
u64 FoldScalar(u64* out, const u64* k) {
  using namespace p256;
  unsigned char borrow = 0;
  u64 t[4], d[4];
  for (int i = 0; i < 4; ++i) t[i] = Sbb(kHalfN[i], k[i], borrow);
  u64 above = CtMask64(borrow);
  borrow = 0;
  for (int i = 0; i < 4; ++i) d[i] = Sbb(kN[i], k[i], borrow);
  for (int i = 0; i < 4; ++i) out[i] = (d[i] & above) | (k[i] & ~above);
  WipeBytes(t, sizeof t);
  WipeBytes(d, sizeof d);
  return above;
}

void NegateYIf(NP256Point* p, u64 mask) {
  u64 neg[4];
  P256FeNeg(neg, p->y);
  P256FeSelect(p->y, mask, neg, p->y);
  WipeBytes(neg, sizeof neg);
}

// count (at most 8) bits of k from bit `start`, which may be negative (bits below 0 read as zero).
u32 ScalarBits(const u64* k, int start, int count) {
  u32 mask = (1u << count) - 1;
  if (start < 0) return static_cast<u32>(k[0] << -start) & mask;
  if (start >= 256) return 0;
  int limb = start / 64, shift = start % 64;
  u64 v = k[limb] >> shift;
  if (shift > 64 - count && limb < 3) v |= k[limb + 1] << (64 - shift);
  return static_cast<u32>(v) & mask;
}

// Digits of k < 2^255 in radix 16, each in [-8, 8]: k = sum d[i] 16^i.
void CombDigits(const u64* k, i32 digits[64]) {
  for (int i = 0; i < 64; ++i) digits[i] = static_cast<i32>(ScalarBits(k, 4 * i, 4));
  for (int i = 0; i < 63; ++i) {
    i32 carry = (digits[i] + 8) >> 4;
    digits[i] -= carry * 16;
    digits[i + 1] += carry;
  }
}

// The sign as a mask and the magnitude of a small digit, without a branch.
u64 DigitSplit(i32 digit, u32* magnitude) {
  u32 neg = static_cast<u32>(digit) >> 31;
  *magnitude = (static_cast<u32>(digit) ^ (0u - neg)) + neg;
  return CtMask64(neg);
}

// Entry |digit| of one comb row (nothing matches 0), read by scanning all eight.
void CombLookup(const u64 row[8][8], u32 magnitude, u64* x, u64* y) {
  u64 e[8] = {};
  for (u32 j = 0; j < 8; ++j) {
    u64 m = CtMask64(magnitude == j + 1);
    for (int w = 0; w < 8; ++w) e[w] |= row[j][w] & m;
  }
  memcpy(x, e, 32);
  memcpy(y, e + 4, 32);
  WipeBytes(e, sizeof e);
}

// The signed 5-bit window digit of the 6 bits in (the window's bits and the top bit of the one below).
u32 BoothDigit(u32 in, u64* negative) {
  u32 s = ~((in >> 5) - 1);
  u32 d = (1u << 6) - in - 1;
  d = (d & s) | (in & ~s);
  d = (d >> 1) + (d & 1);
  *negative = CtMask64(s & 1);
  return d;
}

void TableLookup(const NP256Point table[16], u32 digit, NP256Point* out) {
  SetInfinity(out);
  for (u32 j = 0; j < 16; ++j) {
    u64 m = CtMask64(digit == j + 1);
    for (int w = 0; w < 4; ++w) {
      out->x[w] |= table[j].x[w] & m;
      out->y[w] |= table[j].y[w] & m;
      out->z[w] |= table[j].z[w] & m;
    }
  }
}

// 4M + 4S for a = -3: with S = 2Y, M = 3 (X + Z^2)(X - Z^2): X3 = M^2 - 2 X S^2, Y3 = M (X S^2 - X3) -
// S^4 / 2, Z3 = 2 Y Z. Infinity (Z = 0) stays at infinity.
template <class F>
void PointDouble(NP256Point* out, const NP256Point* p) {
  u64 s[4], zz[4], m[4], t[4], y3[4], xs[4];
  F::Sqr(zz, p->z);
  F::Add(s, p->y, p->y);
  F::Add(m, p->x, zz);
  F::Sub(zz, p->x, zz);
  F::Sqr(s, s);
  F::Mul(m, m, zz);
  F::Mul(xs, s, p->x);
  F::Mul(t, p->z, p->y);
  F::Add(zz, m, m);
  F::Add(m, zz, m);
  F::Add(out->z, t, t);
  F::Sqr(out->x, m);
  F::Sqr(y3, s);
  F::Add(t, xs, xs);
  F::Sub(out->x, out->x, t);
  F::Half(y3, y3);
  F::Sub(xs, xs, out->x);
  F::Mul(xs, xs, m);
  F::Sub(out->y, xs, y3);
}

template <class F>
void BaseMul(NP256Point* out, const u64* scalar) {
  u64 k[4], x[4], y[4], negY[4];
  i32 digits[64];
  u64 negate = FoldScalar(k, scalar);
  CombDigits(k, digits);
  NP256Point acc;
  SetInfinity(&acc);
  for (int i = 0; i < 64; ++i) {
    u32 magnitude;
    u64 negative = DigitSplit(digits[i], &magnitude);
    CombLookup(kP256BaseTable[i], magnitude, x, y);
    P256FeNeg(negY, y);
    P256FeSelect(y, negative, negY, y);
    AddAffineCt<F>(&acc, &acc, x, y, CtMask64(magnitude == 0));
  }
  NegateYIf(&acc, negate);
  *out = acc;
  WipeBytes(k, sizeof k); WipeBytes(x, sizeof x); WipeBytes(y, sizeof y); WipeBytes(negY, sizeof negY);
  WipeBytes(digits, sizeof digits); WipeBytes(&acc, sizeof acc);
}

// Signed 5-bit windows from the top over k < 2^255: five doublings, then the table entry of the digit.
// Before window i the accumulator holds m P with m the value of the windows above, a multiple of 32
// that is either 0 (infinity, handled) or larger than any digit and below n - 16: it never equals the
// entry or its negative, so the addition never meets the doubling case.
template <class F>
void PointMul(NP256Point* out, const u64* scalar, const u64* qx, const u64* qy) {
  NP256Point table[16], acc, entry;
  memcpy(table[0].x, qx, 32);
  memcpy(table[0].y, qy, 32);
  memcpy(table[0].z, kOne, 32);
  for (int j = 2; j <= 16; ++j) {
    if (j % 2 == 0)
      PointDouble<F>(&table[j - 1], &table[j / 2 - 1]);
    else
      AddCt<F>(&table[j - 1], &table[j - 2], &table[0]);
  }
  u64 k[4];
  u64 negate = FoldScalar(k, scalar);
  SetInfinity(&acc);
  for (int i = 51; i >= 0; --i) {
    if (i != 51) {
      for (int d = 0; d < 5; ++d) PointDouble<F>(&acc, &acc);
    }
    u64 negative;
    u32 digit = BoothDigit(ScalarBits(k, 5 * i - 1, 6), &negative);
    TableLookup(table, digit, &entry);
    NegateYIf(&entry, negative);
    AddCt<F>(&acc, &acc, &entry);
  }
  NegateYIf(&acc, negate);
  *out = acc;
  WipeBytes(table, sizeof table);
  WipeBytes(&acc, sizeof acc);
  WipeBytes(&entry, sizeof entry);
  WipeBytes(k, sizeof k);
}

template <class F>
void DoubleMulPublic(NP256Point* out, const u64* u1, const u64* u2, const u64* qx, const u64* qy) {
  // u1 G from the comb rows, one affine addition per non-zero digit.
  u64 k[4], negY[4];
  i32 digits[64];
  bool negateG = FoldScalar(k, u1) != 0;
  CombDigits(k, digits);
  NP256Point accG;
  SetInfinity(&accG);
  for (int i = 0; i < 64; ++i) {
    if (!digits[i]) continue;
    const u64* e = kP256BaseTable[i][(digits[i] < 0 ? -digits[i] : digits[i]) - 1];
    if (digits[i] < 0) {
      P256FeNeg(negY, e + 4);
      AddAffinePublic<F>(&accG, &accG, e, negY);
    } else {
      AddAffinePublic<F>(&accG, &accG, e, e + 4);
    }
  }
  if (negateG) P256FeNeg(accG.y, accG.y);
  // u2 Q by a width-5 NAF over the odd multiples Q, 3Q, ..., 15Q.
  NP256Point odd[8], twice, accQ;
  memcpy(odd[0].x, qx, 32);
  memcpy(odd[0].y, qy, 32);
  memcpy(odd[0].z, kOne, 32);
  PointDouble<F>(&twice, &odd[0]);
  for (int j = 1; j < 8; ++j) AddPublic<F>(&odd[j], &odd[j - 1], &twice);
  i8 naf[257];
  int count = WnafDigits(u2, 4, naf);
  SetInfinity(&accQ);
  for (int i = count - 1; i >= 0; --i) {
    if (!IsZero(accQ.z)) PointDouble<F>(&accQ, &accQ);
    int d = naf[i];
    if (d > 0) {
      AddPublic<F>(&accQ, &accQ, &odd[d / 2]);
    } else if (d < 0) {
      NP256Point neg = odd[-d / 2];
      P256FeNeg(neg.y, neg.y);
      AddPublic<F>(&accQ, &accQ, &neg);
    }
  }
  AddPublic<F>(out, &accQ, &accG);
}

template <class F>
bool PointToAffine(u64* x, u64* y, const NP256Point* p) {
  u64 zi[4], zi2[4];
  u64 atInfinity = P256FeIsZeroMask(p->z);
  // Whether the point is at infinity decides a refusal the caller publishes anyway.
  CtDeclassify(&atInfinity, sizeof atInfinity);
  if (atInfinity) return false;
  P256FeInvert(zi, p->z);
  F::Sqr(zi2, zi);
  F::Mul(x, p->x, zi2);
  if (y) {
    F::Mul(zi2, zi2, zi);
    F::Mul(y, p->y, zi2);
  }
  WipeBytes(zi, sizeof zi);
  WipeBytes(zi2, sizeof zi2);
  return true;
}

}  // namespace

void P256PointDouble(NP256Point* out, const NP256Point* p) {
  if (CpuHasAdx())
    PointDouble<NAdxField>(out, p);
  else
    PointDouble<NPortableField>(out, p);
}

void P256BaseMul(NP256Point* out, const u64* scalar) {
  if (CpuHasAdx())
    BaseMul<NAdxField>(out, scalar);
  else
    BaseMul<NPortableField>(out, scalar);
}

void P256PointMul(NP256Point* out, const u64* scalar, const u64* qx, const u64* qy) {
  if (CpuHasAdx())
    PointMul<NAdxField>(out, scalar, qx, qy);
  else
    PointMul<NPortableField>(out, scalar, qx, qy);
}

void P256DoubleMulPublic(NP256Point* out, const u64* u1, const u64* u2, const u64* qx, const u64* qy) {
  if (CpuHasAdx())
    DoubleMulPublic<NAdxField>(out, u1, u2, qx, qy);
  else
    DoubleMulPublic<NPortableField>(out, u1, u2, qx, qy);
}

bool P256PointToAffine(u64* x, u64* y, const NP256Point* p) {
  return CpuHasAdx() ? PointToAffine<NAdxField>(x, y, p) : PointToAffine<NPortableField>(x, y, p);
}
