// ML-KEM-768 decapsulation of mutated ciphertexts and keys. A fixed key pair comes from two seeds; the
// input is XORed into the ciphertext of a real encapsulation, or (first byte odd) into the decapsulation
// key. Never a crash; a key whose embedded ek or H(ek) no longer holds is refused; otherwise a changed
// ciphertext gives the implicit-rejection key SHAKE256(z || c).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/NKeccak.h"
#include "crypto/NMlKem.h"
#include "crypto/NMlKemInternal.h"

namespace {

struct Fixture {
  u8 ek[1184], dk[2400], c[1088], k[32];
};

const Fixture& Fixed() {
  static Fixture f = [] {
    Fixture x;
    u8 d[32], z[32], m[32], input[64], kr[64];
    for (int i = 0; i < 32; ++i) {
      d[i] = static_cast<u8>(i);
      z[i] = static_cast<u8>(100 + i);
      m[i] = static_cast<u8>(200 + i);
    }
    MlKemKeyGen(d, z, x.ek, x.dk);
    memcpy(input, m, 32);
    Sha3_256(x.ek, 1184, input + 32);
    Sha3_512(input, 64, kr);
    KpkeEncrypt(x.ek, m, kr + 32, x.c);
    memcpy(x.k, kr, 32);
    return x;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const Fixture& f = Fixed();
  u8 dk[2400], c[1088], k[32];
  memcpy(dk, f.dk, sizeof dk);
  memcpy(c, f.c, sizeof c);
  bool mutateKey = data[0] & 1;
  u8* target = mutateKey ? dk : c;
  size_t limit = mutateKey ? sizeof dk : sizeof c;
  for (size_t i = 1; i < size && i - 1 < limit; ++i) target[i - 1] ^= data[i];
  bool ok = MlKemDecaps(dk, c, k);
  bool keyIntact = memcmp(dk + 1152, f.dk + 1152, 1248) == 0;  // ek, H(ek)
  if (keyIntact && !ok) abort();
  if (!mutateKey && memcmp(c, f.c, sizeof c) != 0) {
    u8 input[32 + 1088], want[32];
    memcpy(input, dk + 2368, 32);
    memcpy(input + 32, c, 1088);
    Shake256(input, sizeof input, want, 32);
    if (!ok || memcmp(k, want, 32)) abort();
  }
  if (!mutateKey && memcmp(c, f.c, sizeof c) == 0 && (!ok || memcmp(k, f.k, 32))) abort();
  return 0;
}
