// Arithmetic modulo p256 = 2^256 - 2^224 + 2^192 + 2^96 - 1 on four 64-bit limbs (least significant
// first) in Montgomery form with R = 2^256, the values fully reduced below p. Written for the inner loops
// of the P-256 point code: inline, operands loaded into locals first (the outputs may alias the inputs),
// no branches and no table reads, so the timing never depends on the values. -p^-1 mod 2^64 is 1, so a
// reduction round's quotient is the low limb itself.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NCtMask.h"

#include <immintrin.h>

typedef u64 NP256Fe[4];

// The point formulas are chains of these operations; left to itself the compiler calls the multiplication
// out of line, which costs more than its body's spare cycles.
#define P256_FE_INLINE inline __attribute__((always_inline))

namespace p256 {

typedef unsigned long long Limb;  // the carry intrinsics' operand type, which is not u64 on every target

const u64 kP0 = 0xffffffffffffffffull;
const u64 kP1 = 0x00000000ffffffffull;
const u64 kP3 = 0xffffffff00000001ull;

// The carries go through the add-with-carry intrinsics: the compiler keeps the chains in flags, where
// 128-bit sums made it shuffle and spill every partial product.
inline u64 Adc(u64 a, u64 b, unsigned char& carry) {
  Limb r;
  carry = _addcarry_u64(carry, a, b, &r);
  return r;
}

inline u64 Sbb(u64 a, u64 b, unsigned char& borrow) {
  Limb r;
  borrow = _subborrow_u64(borrow, a, b, &r);
  return r;
}

inline u64 Mul(u64 a, u64 b, u64* hi) {
  unsigned __int128 t = static_cast<unsigned __int128>(a) * b;
  *hi = static_cast<u64>(t >> 64);
  return static_cast<u64>(t);
}

// out = (t0..t3 + top 2^256) - p when that is not negative, else t0..t3; the value is below 2p.
inline void FinalSubtract(u64* out, u64 t0, u64 t1, u64 t2, u64 t3, u64 top) {
  unsigned char b = 0;
  u64 d0 = Sbb(t0, kP0, b);
  u64 d1 = Sbb(t1, kP1, b);
  u64 d2 = Sbb(t2, 0, b);
  u64 d3 = Sbb(t3, kP3, b);
  Sbb(top, 0, b);
  u64 keep = CtMask64(b);  // a borrow out: the value was already below p
  out[0] = (t0 & keep) | (d0 & ~keep);
  out[1] = (t1 & keep) | (d1 & ~keep);
  out[2] = (t2 & keep) | (d2 & ~keep);
  out[3] = (t3 & keep) | (d3 & ~keep);
}

// r0..r4 += (a0..a3) b, r4 starting empty.
inline void MulRow(u64 a0, u64 a1, u64 a2, u64 a3, u64 b, u64& r0, u64& r1, u64& r2, u64& r3, u64& r4) {
  u64 h0, h1, h2, h3;
  u64 l0 = Mul(a0, b, &h0), l1 = Mul(a1, b, &h1), l2 = Mul(a2, b, &h2), l3 = Mul(a3, b, &h3);
  unsigned char c = 0;
  r0 = Adc(r0, l0, c);
  r1 = Adc(r1, l1, c);
  r2 = Adc(r2, l2, c);
  r3 = Adc(r3, l3, c);
  r4 = c;
  c = 0;
  r1 = Adc(r1, h0, c);
  r2 = Adc(r2, h1, c);
  r3 = Adc(r3, h2, c);
  r4 = Adc(r4, h3, c);
}

// Adds q p to x0 (== q, so the low limb clears) and up, carrying through to `top`: q p0 + x0 carries
// exactly q into limb 1, q p1 = q 2^32 - q joins it as q 2^32, limb 2 of p is zero and limb 3 is one
// product. One carry chain per round: splitting it into a round part and a carry word made the compiler
// materialise every carry flag.
template <int Above>
P256_FE_INLINE void ReduceRound(u64 q, u64& x1, u64& x2, u64& x3, u64& x4, u64& x5, u64& x6, u64& x7, u64& top) {
  u64 hi;
  u64 lo = Mul(q, kP3, &hi);
  unsigned char c = 0;
  x1 = Adc(x1, q << 32, c);
  x2 = Adc(x2, q >> 32, c);
  x3 = Adc(x3, lo, c);
  x4 = Adc(x4, hi, c);
  if (Above >= 1) x5 = Adc(x5, 0, c);
  if (Above >= 2) x6 = Adc(x6, 0, c);
  if (Above >= 3) x7 = Adc(x7, 0, c);
  top = Adc(top, 0, c);
}

// Montgomery reduction of the 512-bit r0..r7 into out.
P256_FE_INLINE void Reduce(u64* out, u64 r0, u64 r1, u64 r2, u64 r3, u64 r4, u64 r5, u64 r6, u64 r7) {
  u64 top = 0, none = 0;
  ReduceRound<3>(r0, r1, r2, r3, r4, r5, r6, r7, top);
  ReduceRound<2>(r1, r2, r3, r4, r5, r6, r7, none, top);
  ReduceRound<1>(r2, r3, r4, r5, r6, r7, none, none, top);
  ReduceRound<0>(r3, r4, r5, r6, r7, none, none, none, top);
  FinalSubtract(out, r4, r5, r6, r7, top);
}

}  // namespace p256

namespace p256 {

// (c0, c1, c2) += a b: one column step of the product.
P256_FE_INLINE void Column(u64 a, u64 b, u64& c0, u64& c1, u64& c2) {
  u64 hi;
  u64 lo = Mul(a, b, &hi);
  unsigned char c = 0;
  c0 = Adc(c0, lo, c);
  c1 = Adc(c1, hi, c);
  c2 = Adc(c2, 0, c);
}

// Moves the finished column out and shifts the accumulator down one limb.
P256_FE_INLINE u64 NextColumn(u64& c0, u64& c1, u64& c2) {
  u64 done = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  return done;
}

// The 512-bit product a b into r0..r7, column by column: each partial product is added as it is made,
// which keeps the live values in registers.
P256_FE_INLINE void Product(const u64* a, const u64* b, u64& r0, u64& r1, u64& r2, u64& r3, u64& r4, u64& r5,
                            u64& r6, u64& r7) {
  const u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  const u64 b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3];
  u64 c0 = 0, c1 = 0, c2 = 0;
  Column(a0, b0, c0, c1, c2);
  r0 = NextColumn(c0, c1, c2);
  Column(a0, b1, c0, c1, c2);
  Column(a1, b0, c0, c1, c2);
  r1 = NextColumn(c0, c1, c2);
  Column(a0, b2, c0, c1, c2);
  Column(a1, b1, c0, c1, c2);
  Column(a2, b0, c0, c1, c2);
  r2 = NextColumn(c0, c1, c2);
  Column(a0, b3, c0, c1, c2);
  Column(a1, b2, c0, c1, c2);
  Column(a2, b1, c0, c1, c2);
  Column(a3, b0, c0, c1, c2);
  r3 = NextColumn(c0, c1, c2);
  Column(a1, b3, c0, c1, c2);
  Column(a2, b2, c0, c1, c2);
  Column(a3, b1, c0, c1, c2);
  r4 = NextColumn(c0, c1, c2);
  Column(a2, b3, c0, c1, c2);
  Column(a3, b2, c0, c1, c2);
  r5 = NextColumn(c0, c1, c2);
  Column(a3, b3, c0, c1, c2);
  r6 = c0;
  r7 = c1;
}

}  // namespace p256

P256_FE_INLINE void P256FeMul(u64* out, const u64* a, const u64* b) {
  u64 r0, r1, r2, r3, r4, r5, r6, r7;
  p256::Product(a, b, r0, r1, r2, r3, r4, r5, r6, r7);
  p256::Reduce(out, r0, r1, r2, r3, r4, r5, r6, r7);
}

// The square with the cross products computed once and doubled: ten multiplications instead of sixteen.
P256_FE_INLINE void P256FeSqr(u64* out, const u64* a) {
  using namespace p256;
  const u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
  u64 c0 = 0, c1 = 0, c2 = 0, r1, r2, r3, r4, r5, r6, r7, h;
  Column(a0, a1, c0, c1, c2);
  r1 = NextColumn(c0, c1, c2);
  Column(a0, a2, c0, c1, c2);
  r2 = NextColumn(c0, c1, c2);
  Column(a0, a3, c0, c1, c2);
  Column(a1, a2, c0, c1, c2);
  r3 = NextColumn(c0, c1, c2);
  Column(a1, a3, c0, c1, c2);
  r4 = NextColumn(c0, c1, c2);
  Column(a2, a3, c0, c1, c2);
  r5 = c0;
  r6 = c1;
  unsigned char c = 0;
  r1 = Adc(r1, r1, c);
  r2 = Adc(r2, r2, c);
  r3 = Adc(r3, r3, c);
  r4 = Adc(r4, r4, c);
  r5 = Adc(r5, r5, c);
  r6 = Adc(r6, r6, c);
  r7 = c;
  u64 r0 = Mul(a0, a0, &h);
  c = 0;
  r1 = Adc(r1, h, c);
  u64 l = Mul(a1, a1, &h);
  r2 = Adc(r2, l, c);
  r3 = Adc(r3, h, c);
  l = Mul(a2, a2, &h);
  r4 = Adc(r4, l, c);
  r5 = Adc(r5, h, c);
  l = Mul(a3, a3, &h);
  r6 = Adc(r6, l, c);
  r7 = Adc(r7, h, c);
  Reduce(out, r0, r1, r2, r3, r4, r5, r6, r7);
}

P256_FE_INLINE void P256FeAdd(u64* out, const u64* a, const u64* b) {
  using namespace p256;
  unsigned char c = 0;
  u64 s0 = Adc(a[0], b[0], c);
  u64 s1 = Adc(a[1], b[1], c);
  u64 s2 = Adc(a[2], b[2], c);
  u64 s3 = Adc(a[3], b[3], c);
  FinalSubtract(out, s0, s1, s2, s3, c);
}

P256_FE_INLINE void P256FeSub(u64* out, const u64* a, const u64* b) {
  using namespace p256;
  unsigned char borrow = 0;
  u64 d0 = Sbb(a[0], b[0], borrow);
  u64 d1 = Sbb(a[1], b[1], borrow);
  u64 d2 = Sbb(a[2], b[2], borrow);
  u64 d3 = Sbb(a[3], b[3], borrow);
  u64 mask = CtMask64(borrow);  // a < b: add p back
  unsigned char c = 0;
  out[0] = Adc(d0, mask, c);
  out[1] = Adc(d1, mask & kP1, c);
  out[2] = Adc(d2, 0, c);
  out[3] = Adc(d3, mask & kP3, c);
}

// a / 2: p is added to an odd a first, so the sum is even, then everything shifts down one bit.
P256_FE_INLINE void P256FeHalf(u64* out, const u64* a) {
  using namespace p256;
  u64 mask = CtMask64(a[0] & 1);
  unsigned char c = 0;
  u64 t0 = Adc(a[0], mask, c);
  u64 t1 = Adc(a[1], mask & kP1, c);
  u64 t2 = Adc(a[2], 0, c);
  u64 t3 = Adc(a[3], mask & kP3, c);
  out[0] = (t0 >> 1) | (t1 << 63);
  out[1] = (t1 >> 1) | (t2 << 63);
  out[2] = (t2 >> 1) | (t3 << 63);
  out[3] = (t3 >> 1) | (static_cast<u64>(c) << 63);
}

inline void P256FeNeg(u64* out, const u64* a) {
  static const u64 kZero[4] = {0, 0, 0, 0};
  P256FeSub(out, kZero, a);
}

// out = mask ? a : b for an all-ones or zero mask.
inline void P256FeSelect(u64* out, u64 mask, const u64* a, const u64* b) {
  for (int i = 0; i < 4; ++i) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

inline u64 P256FeIsZeroMask(const u64* a) {
  u64 acc = a[0] | a[1] | a[2] | a[3];
  return CtMask64(acc == 0);
}

// a^-1 in Montgomery form (zero stays zero), constant time.
void P256FeInvert(u64* out, const u64* a);
