// P-256 and P-384 with a secret private scalar: public-key derivation, ECDH and deterministic and hedged
// signing (the nonce generator, the fixed-window multiplication and the scalar inversion). Valgrind hides
// ADX from the processor's feature bits, so the P-256 point code takes its portable field operations
// here; those of the BMI2/ADX path run directly on secret operands.
#include <string.h>

#include "CtDeclassifyHook.h"
#include "crypto/NP256.h"
#include "crypto/NP256FieldAdx.h"
#include "crypto/NP384.h"

// The field statements are plain ones the optimiser may drop when nothing reads their results.
volatile u64 g_sink;

int main() {
  u8 d[48], peer[96], pub[96], secret[48], digest[48], sig[96];
  for (int i = 0; i < 48; ++i) d[i] = static_cast<u8>(i * 37 + 11);
  d[0] = 0x3A;
  memset(digest, 0x5C, sizeof digest);
  u8 other[48];
  for (int i = 0; i < 48; ++i) other[i] = static_cast<u8>(i * 13 + 7);
  P256PublicKey(other, peer);
  CT_SECRET(d, sizeof d);
  P256PublicKey(d, pub);
  P256SharedSecret(d, peer, secret);
  P256Sign(d, digest, sig);
  P256SignCore(d, digest, 32, 1, sig);
  P384PublicKey(other, peer);
  P384PublicKey(d, pub);
  P384SharedSecret(d, peer, secret);
  P384Sign(d, digest, sig);
  u64 a[4], b[4];
  memcpy(a, d, 32);
  memcpy(b, d + 16, 32);
  a[3] &= 0x7fffffffffffffffull;  // below p
  b[3] &= 0x7fffffffffffffffull;
  for (int i = 0; i < 4; ++i) {
    P256FeMulAdx(a, a, b);
    P256FeSqrAdx(b, a);
    P256FeAddAdx(a, a, b);
    P256FeSubAdx(b, b, a);
    P256FeHalfAdx(a, a);
  }
  for (int i = 0; i < 4; ++i) g_sink = a[i] ^ b[i];
  return CtCheckDone("Ec");
}
