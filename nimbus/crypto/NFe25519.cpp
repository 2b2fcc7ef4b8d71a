/*
 * Converts field elements between 32-byte strings and five 51-bit limbs, and builds comparison,
 * parity and inversion on that. Since one value can have several limb forms, equality and parity
 * first go through the canonical bytes. The power functions hand the inline product and square to
 * a shared addition chain.
 */
#include "crypto/NFe25519.h"

#include "crypto/NFe25519Chain.h"

#include "crypto/NConstantTime.h"
#include "crypto/NCtMask.h"
#include "NClasses/NDigestBytes.h"

static inline u64 FeLoad64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Limb i starts at bit 51 * i: limb 1 takes the top 13 bits of w0 and 38 bits of w1. The last mask
// drops bit 255.
void FeFromBytes(NFe25519 out, const u8 in[32]) {
  u64 w0 = FeLoad64(in), w1 = FeLoad64(in + 8), w2 = FeLoad64(in + 16), w3 = FeLoad64(in + 24);
  out[0] = w0 & kFeMask51;
  out[1] = ((w0 >> 51) | (w1 << 13)) & kFeMask51;
  out[2] = ((w1 >> 38) | (w2 << 26)) & kFeMask51;
  out[3] = ((w2 >> 25) | (w3 << 39)) & kFeMask51;
  out[4] = (w3 >> 12) & kFeMask51;
}

void FeToBytes(u8 out[32], const NFe25519 a) {
  NFe25519 t;
  FeCopy(t, a);
  // Two passes bring the value low enough that subtracting p at most once completes the reduction.
  FeCarry(t);
  FeCarry(t);
  // q = 1 exactly when t + 19 reaches 2^255, that is when t >= p.
  u64 q = (t[0] + 19) >> 51;
  q = (t[1] + q) >> 51;
  q = (t[2] + q) >> 51;
  q = (t[3] + q) >> 51;
  q = (t[4] + q) >> 51;
  q = ValueBarrier64(q);
  // Adding 19 and then dropping bit 255 in the last mask subtracts p. For t = p the sum is 2^255,
  // which becomes 0.
  t[0] += 19 * q;
  u64 c;
  c = t[0] >> 51; t[0] &= kFeMask51; t[1] += c;
  c = t[1] >> 51; t[1] &= kFeMask51; t[2] += c;
  c = t[2] >> 51; t[2] &= kFeMask51; t[3] += c;
  c = t[3] >> 51; t[3] &= kFeMask51; t[4] += c;
  t[4] &= kFeMask51;
  u64 w[4];
  w[0] = t[0] | (t[1] << 51);
  w[1] = (t[1] >> 13) | (t[2] << 38);
  w[2] = (t[2] >> 26) | (t[3] << 25);
  w[3] = (t[3] >> 39) | (t[4] << 12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<u8>(w[i] >> (8 * j));
  DigestWipe(t, sizeof t);
  DigestWipe(w, sizeof w);
}

int FeEqual(const NFe25519 a, const NFe25519 b) {
  u8 x[32], y[32];
  FeToBytes(x, a);
  FeToBytes(y, b);
  int r = CtMemEqual(x, y, 32);
  DigestWipe(x, 32);
  DigestWipe(y, 32);
  return r;
}

// Negative means that the canonical value is odd, the parity used as sign bit in point encodings.
int FeIsNegative(const NFe25519 a) {
  u8 x[32];
  FeToBytes(x, a);
  int r = x[0] & 1;
  DigestWipe(x, 32);
  return r;
}

// The chain on the five-limb element (an array, reached by reference); lambdas, so the product and square
// inline into it.
static const auto kFe5Mul = [](NFe25519& r, const NFe25519& a, const NFe25519& b) { FeMul(r, a, b); };
static const auto kFe5Square = [](NFe25519& r, const NFe25519& a) { FeSquare(r, a); };

// Array parameters arrive as pointers; the casts restore the array type that the chain's lambdas
// take by reference.
void FePow2250(NFe25519 out, NFe25519 out11, const NFe25519 z) {
  FeChainPow2250(*reinterpret_cast<NFe25519*>(out), *reinterpret_cast<NFe25519*>(out11),
                 *reinterpret_cast<const NFe25519*>(z), kFe5Mul, kFe5Square);
}

void FeInvert(NFe25519 out, const NFe25519 z) {
  FeChainInvert(*reinterpret_cast<NFe25519*>(out), *reinterpret_cast<const NFe25519*>(z), kFe5Mul, kFe5Square);
}
