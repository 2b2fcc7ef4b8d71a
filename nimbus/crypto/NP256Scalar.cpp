#include "crypto/NP256Scalar.h"

#include "crypto/NModInverse.h"
#include "crypto/NP256Field.h"
#include "crypto/NWipe.h"

namespace {

const u64 kN[4] = {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull, 0xffffffff00000000ull};
const u64 kNPrime = 0xccd1c8aaee00bc4full;  // -n^-1 mod 2^64

// R^3 mod n.
const u64 kR3[4] = {0xac8ebec90b65a624ull, 0x111f28ae0c0555c9ull, 0x2543b9246ba5e93full, 0x503a54e76407be65ull};

// One Montgomery round: x0..x4 += q n with q = x0 (-n^-1), clearing x0; `top`, the previous round's carry
// out of its top limb, enters x4 and is replaced by this round's.
inline void ReduceRoundN(u64 x0, u64& x1, u64& x2, u64& x3, u64& x4, u64& top) {
  using namespace p256;
  u64 q = x0 * kNPrime;
  u64 c4 = 0;
  MulRow(kN[0], kN[1], kN[2], kN[3], q, x0, x1, x2, x3, c4);
  unsigned char c = 0;
  x4 = Adc(x4, c4, c);
  u64 carry = c;
  c = 0;
  x4 = Adc(x4, top, c);
  top = carry + c;
}

}  // namespace

void P256ScalarMul(u64* out, const u64* a, const u64* b) {
  using namespace p256;
  u64 r0, r1, r2, r3, r4, r5, r6, r7;
  Product(a, b, r0, r1, r2, r3, r4, r5, r6, r7);
  u64 top = 0;
  ReduceRoundN(r0, r1, r2, r3, r4, top);
  ReduceRoundN(r1, r2, r3, r4, r5, top);
  ReduceRoundN(r2, r3, r4, r5, r6, top);
  ReduceRoundN(r3, r4, r5, r6, r7, top);
  unsigned char borrow = 0;
  u64 d0 = Sbb(r4, kN[0], borrow);
  u64 d1 = Sbb(r5, kN[1], borrow);
  u64 d2 = Sbb(r6, kN[2], borrow);
  u64 d3 = Sbb(r7, kN[3], borrow);
  Sbb(top, 0, borrow);
  u64 keep = CtMask64(borrow);
  out[0] = (r4 & keep) | (d0 & ~keep);
  out[1] = (r5 & keep) | (d1 & ~keep);
  out[2] = (r6 & keep) | (d2 & ~keep);
  out[3] = (r7 & keep) | (d3 & ~keep);
}

// The inverse of the integer a R is a^-1 R^-1; one Montgomery product with R^3 brings it to a^-1 R.
void P256ScalarInvert(u64* out, const u64* a) {
  u64 inv[4];
  ModInverse(inv, a, kN, 4);
  P256ScalarMul(out, inv, kR3);
  WipeBytes(inv, sizeof inv);
}
