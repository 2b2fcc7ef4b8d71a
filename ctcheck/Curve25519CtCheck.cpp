// X25519 with a secret scalar (both ladders and the zero-result test) and Ed25519 signing with a secret seed:
// key expansion, the fixed-base multiplication, the nonce and the scalar arithmetic.
#include <string.h>

#include "CtDeclassifyHook.h"
#include "crypto/NEd25519.h"
#include "crypto/NX25519.h"

int main() {
  u8 scalar[32], peer[32] = {9}, out[32], seed[32], keyPair[64], msg[100], sig[64];
  for (int i = 0; i < 32; ++i) scalar[i] = static_cast<u8>(i * 29 + 5);
  for (int i = 0; i < 32; ++i) seed[i] = static_cast<u8>(i * 17 + 1);
  memset(msg, 0x33, sizeof msg);
  memcpy(keyPair, seed, 32);
  Ed25519PublicFromSeed(seed, keyPair + 32);
  CT_SECRET(scalar, 32);
  X25519(scalar, peer, out);
  X25519PublicKey(scalar, out);
  // The ladder on 64-bit limbs, called directly on a clamped copy: valgrind runs BMI2 and ADX but does
  // not report ADX, so the switch would pick the 51-bit ladder here.
  u8 clamped[32];
  memcpy(clamped, scalar, 32);
  clamped[0] &= 248;
  clamped[31] = static_cast<u8>((clamped[31] & 127) | 64);
  X25519LadderAdx(clamped, peer, out);
  CT_SECRET(keyPair, 32);  // the seed; the public half is public
  Ed25519Sign(keyPair, msg, sizeof msg, kEd25519Pure, nullptr, 0, sig);
  Ed25519Sign(keyPair, msg, sizeof msg, 0, msg, 10, sig);
  return CtCheckDone("Curve25519");
}
