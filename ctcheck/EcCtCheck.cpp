// P-256 and P-384 with a secret private scalar: public-key derivation, ECDH and deterministic and hedged
// signing (the nonce generator, the fixed-window multiplication and the scalar inversion).
#include <string.h>

#include "CtDeclassifyHook.h"
#include "crypto/NP256.h"
#include "crypto/NP384.h"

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
  return CtCheckDone("Ec");
}
