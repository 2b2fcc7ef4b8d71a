// ML-KEM-768 key generation with secret seeds and decapsulation with a secret key (s-hat and z): the
// noise sampling, NTT arithmetic, re-encryption, ciphertext comparison and implicit-rejection selection.
// The encapsulation key and its hash inside dk are public.
#include <string.h>

#include "CtDeclassifyHook.h"
#include "crypto/NMlKem.h"

int main() {
  static u8 ek[1184], dk[2400], ct[1088];
  u8 d[32], z[32], secret[32];
  for (int i = 0; i < 32; ++i) {
    d[i] = static_cast<u8>(i * 3 + 1);
    z[i] = static_cast<u8>(i * 5 + 2);
  }
  CT_SECRET(d, 32);
  CT_SECRET(z, 32);
  MlKemKeyGen(d, z, ek, dk);
  CT_PUBLIC(ek, sizeof ek);
  CT_PUBLIC(dk + 1152, 1184 + 32);
  memset(ct, 0x5A, sizeof ct);
  CT_SECRET(dk, 1152);
  CT_SECRET(dk + 2368, 32);
  MlKemDecaps(dk, ct, secret);
  return CtCheckDone("MlKem");
}
