/*
 * Computes X25519 shared secrets and public keys through one Montgomery ladder that both entry
 * points call. The ladder clamps its own copy of the scalar, hands it to the ADX form when the
 * processor has the instructions, and otherwise runs 255 fixed steps on projective pairs, so a
 * single inversion at the end gives the result. Scalar bits steer conditional swaps, not branches.
 */
#include "crypto/NX25519.h"

#include <string.h>

#include "crypto/NFe25519.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "NClasses/NDigestBytes.h"

void X25519Ladder(const u8 scalar[32], const u8 u[32], u8 out[32]) {
  if (!out) return;
  if (!scalar || !u) {
    memset(out, 0, 32);
    return;
  }
  u8 e[32];
  memcpy(e, scalar, 32);
  // Clamping makes the scalar a multiple of 8, drops bit 255 and sets bit 254, so the loop can
  // start at 254 for every key.
  e[0] &= 248;
  e[31] &= 127;
  e[31] |= 64;
  if (CpuHasAdx()) {
    X25519LadderAdx(e, u, out);
    DigestWipe(e, sizeof e);
    return;
  }
  // (x2, z2) and (x3, z3) each in one block of ten words, so one conditional swap exchanges both pairs.
  u64 p2[10], p3[10];
  NFe25519 x1, tmp0, tmp1;
  u64 *x2 = p2, *z2 = p2 + 5, *x3 = p3, *z3 = p3 + 5;
  FeFromBytes(x1, u);
  FeSetSmall(x2, 1);
  FeSetSmall(z2, 0);
  FeCopy(x3, x1);
  FeSetSmall(z3, 1);
  u64 swap = 0;
  for (int t = 254; t >= 0; --t) {
    u64 b = (e[t >> 3] >> (t & 7)) & 1;
    // Swaps only where this bit differs from the one before: for bits 1, 1 the second step finds
    // the pairs already exchanged.
    swap ^= b;
    CtSwapWords64(static_cast<u32>(swap), p2, p3, 10);
    swap = b;
    // Every sum and difference is only a factor of the product after it: left uncarried.
    FeSubLoose(tmp0, x3, z3);
    FeSubLoose(tmp1, x2, z2);
    FeAddLoose(x2, x2, z2);
    FeAddLoose(z2, x3, z3);
    FeMul(z3, tmp0, x2);
    FeMul(z2, z2, tmp1);
    FeSquare(tmp0, tmp1);
    FeSquare(tmp1, x2);
    FeAddLoose(x3, z3, z2);
    FeSubLoose(z2, z3, z2);
    FeMul(x2, tmp1, tmp0);
    FeSubLoose(tmp1, tmp1, tmp0);
    FeSquare(z2, z2);
    FeMulSmall(z3, tmp1, 121666);
    FeSquare(x3, x3);
    FeAddLoose(tmp0, tmp0, z3);
    FeMul(z3, x1, z2);
    FeMul(z2, tmp1, tmp0);
  }
  CtSwapWords64(static_cast<u32>(swap), p2, p3, 10);
  FeInvert(z2, z2);
  FeMul(x2, x2, z2);
  FeToBytes(out, x2);
  DigestWipe(e, sizeof e);
  DigestWipe(x1, sizeof x1); DigestWipe(p2, sizeof p2); DigestWipe(p3, sizeof p3);
  DigestWipe(tmp0, sizeof tmp0); DigestWipe(tmp1, sizeof tmp1);
}

bool X25519(const u8 privateKey[32], const u8 peerPublic[32], u8 out[32]) {
  if (!out) return false;
  if (!privateKey || !peerPublic) {
    memset(out, 0, 32);
    return false;
  }
  X25519Ladder(privateKey, peerPublic, out);
  // An all-zero result does not depend on the private key in any useful way, so it is refused; the
  // branch sees only this yes or no.
  u8 zero = CtIsZero(out, 32);
  CtDeclassify(&zero, 1);
  if (zero) {
    DigestWipe(out, 32);
    return false;
  }
  return true;
}

void X25519PublicKey(const u8 privateKey[32], u8 out[32]) {
  if (!out) return;
  if (!privateKey) {
    memset(out, 0, 32);
    return;
  }
  u8 base[32] = {9};
  X25519Ladder(privateKey, base, out);
  DigestWipe(base, sizeof base);
}
