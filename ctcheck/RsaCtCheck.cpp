// RSA private exponentiation with a secret exponent, through PKCS#1 v1.5 and PSS signing: every nibble
// of d costs the same work and reads every table row.
#include <string.h>

#include "CtDeclassifyHook.h"
#include "NClasses/NRuntime.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"

int main() {
  RuntimeInitMainThread();
  u8 n[128], d[128], msg[50], sig[128];
  for (int i = 0; i < 128; ++i) {
    n[i] = static_cast<u8>(i * 71 + 3);
    d[i] = static_cast<u8>(i * 19 + 5);
  }
  n[0] = 0xC1;
  n[127] |= 1;
  d[0] = 0x21;
  memset(msg, 0x61, sizeof msg);
  NRsaKey key = {{nullptr, nullptr}, {nullptr, nullptr}};
  BigNumSetBytes(&key.n, n, 128);
  BigNumSetBytes(&key.exponent, d, 128);
  CT_SECRET(key.exponent.data, 128);
  RsaPkcs1SignSha256(&key, msg, sizeof msg, sig);
  RsaPssSignSha256(&key, msg, sizeof msg, sig, 0);
  u8 base[128];
  memset(base, 0x17, sizeof base);
  CT_SECRET(d, 128);
  RsaModExpPrivate(base, 128, d, 128, n, 128, sig);
  BigNumFree(&key.n);
  BigNumFree(&key.exponent);
  return CtCheckDone("Rsa");
}
