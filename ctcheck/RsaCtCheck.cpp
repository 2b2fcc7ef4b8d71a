// RSA private exponentiation with a secret exponent, through PKCS#1 v1.5 and PSS signing: every window
// of d costs the same work and reads every table row. Then a real key loaded with its factors recovered
// from a secret d (the recovery, the factor check, the CRT record) and signing by CRT with blinding, and
// the same key loaded again with the CRT values kept from the first load. Valgrind hides ADX from the
// processor's feature bits, so the BMI2/ADX products (both of their sizes) run in an exponentiation of
// their own, switched on directly, with the base and the exponent secret.
#include <string.h>

#include "CtDeclassifyHook.h"
#include "NClasses/NRuntime.h"
#include "crypto/NBigNum.h"
#include "crypto/NMontgomery.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NRsaPss.h"

namespace {

// A 1024-bit key made by OpenSSL for this check (e = 65537).
static const u8 kN[128] = {
    0xd8, 0xd9, 0xfa, 0x70, 0x65, 0x86, 0x6d, 0xf6, 0x43, 0xd3, 0x18, 0xc4, 0x7a, 0xac, 0x02, 0x1b,
    0xbf, 0xcb, 0xb7, 0x63, 0x6b, 0x0c, 0xda, 0x02, 0xc4, 0x1e, 0x27, 0xd4, 0x09, 0xd2, 0xc4, 0xf6,
    0x32, 0x53, 0xa6, 0x61, 0x49, 0x46, 0xa6, 0x6b, 0x06, 0x60, 0xc9, 0xa6, 0x9a, 0xaf, 0x86, 0x00,
    0x17, 0x81, 0x30, 0x2a, 0xd8, 0x07, 0x5d, 0x11, 0xb5, 0x6e, 0x76, 0x9f, 0xbe, 0x80, 0x73, 0xb2,
    0xbb, 0x40, 0xe2, 0x59, 0xd7, 0xca, 0x4f, 0xa2, 0xfe, 0xee, 0x0b, 0xf6, 0x52, 0xc4, 0x00, 0xcd,
    0xcd, 0x41, 0xb4, 0xe9, 0x42, 0x0a, 0xd6, 0xaa, 0xac, 0x21, 0x09, 0x00, 0x66, 0x95, 0x25, 0xf5,
    0xa3, 0x91, 0x70, 0xb0, 0x0b, 0xbd, 0x22, 0xb4, 0x79, 0x2e, 0x43, 0x4d, 0x1d, 0xd2, 0x6e, 0xb9,
    0x47, 0x6a, 0xa5, 0x75, 0x54, 0xb1, 0xa0, 0xe1, 0x8a, 0x62, 0xab, 0x85, 0x3b, 0xb3, 0x87, 0x7b};
static const u8 kD[128] = {
    0x9c, 0xae, 0x22, 0x7d, 0x43, 0x5d, 0xb5, 0xe5, 0xd1, 0x6b, 0x9c, 0xe1, 0x99, 0xa0, 0xde, 0x85,
    0x1e, 0x37, 0x1a, 0xf2, 0x02, 0x4e, 0xee, 0xd6, 0x40, 0xcd, 0x69, 0x09, 0x93, 0x6f, 0x6e, 0x50,
    0x54, 0x5c, 0x8c, 0x42, 0x8e, 0xa7, 0x35, 0x66, 0xee, 0xdc, 0xcf, 0xd6, 0x48, 0xbd, 0xb9, 0x9c,
    0x27, 0x5f, 0x78, 0x65, 0xfc, 0x60, 0x95, 0xa6, 0x4d, 0xe8, 0xda, 0x5c, 0xe1, 0x4f, 0xfe, 0x47,
    0x38, 0xea, 0x3e, 0xa3, 0x17, 0x35, 0x20, 0x82, 0x71, 0x50, 0x40, 0xd5, 0x64, 0xb3, 0x76, 0x74,
    0xf1, 0x4c, 0x09, 0x82, 0xfc, 0xf8, 0x76, 0x9d, 0xa1, 0xda, 0x0b, 0xad, 0xa1, 0x39, 0x57, 0x7b,
    0x27, 0xaa, 0xc3, 0x7e, 0x89, 0x69, 0xcb, 0x3f, 0x5b, 0x5d, 0xe5, 0x48, 0x4d, 0xdf, 0x7e, 0x41,
    0x80, 0xcb, 0xd2, 0x66, 0x6d, 0xa7, 0xff, 0xe9, 0x79, 0x20, 0xee, 0x19, 0x04, 0x02, 0x32, 0x41};

// base^exponent modulo the first `limbs` limbs of kN (made odd) on the BMI2/ADX kernels, everything
// but the modulus secret.
bool ExpOnAdx(int limbs) {
  static u64 m[32], scratch[65], one[32], rr[32], base[32], out[32], table[32 << kMontWindow], row[32];
  static u8 exponent[256];
  LimbsFromBytes(m, limbs, kN, sizeof kN);
  m[0] |= 1;
  m[limbs - 1] |= 1ull << 63;
  NMont mt;
  MontInit(&mt, m, limbs, scratch);
  if (!MontUseAdx(&mt)) return false;
  MontSetup(&mt, one, rr);
  for (int i = 0; i < limbs; ++i) base[i] = m[i] >> 1;
  for (int i = 0; i < 8 * limbs; ++i) exponent[i] = kD[i % sizeof kD];
  CT_SECRET(base, 8 * limbs);
  CT_SECRET(exponent, 8 * limbs);
  MontMul(&mt, base, base, rr);
  MontExpSecret(&mt, out, base, exponent, 8 * limbs, one, table, row);
  return true;
}

}  // namespace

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
  // The number of leading zero bytes of d is public by design (it sets the exponent's length).
  u8 secretD[sizeof kD];
  memcpy(secretD, kD, sizeof kD);
  CT_SECRET(secretD + 1, sizeof kD - 1);
  NRsaKey crt = {{nullptr, nullptr}, {nullptr, nullptr}};
  RsaKeyLoadPrivate(&crt, kN, sizeof kN, secretD, sizeof kD);
  bool hasCrt = RsaKeyHasCrt(&crt);
  RsaPkcs1SignSha256(&crt, msg, sizeof msg, sig);
  RsaPssSignSha256(&crt, msg, sizeof msg, sig, 32);
  // The TLS client's path: the CRT values recovered once with the known e, kept, and the key loaded
  // with them again for a signature.
  static u8 values[kRsaCrtValuesMaxBytes];
  u64 e = 0;
  i32 valuesLength = 0;
  bool kept = RsaKeyLoadPrivateExponent(&crt, kN, sizeof kN, secretD, sizeof kD, 65537) &&
              RsaKeyCrtValues(&crt, values, sizeof values, &valuesLength, &e) &&
              RsaKeyLoadWithCrt(&crt, kN, sizeof kN, e, secretD, sizeof kD, values, valuesLength);
  hasCrt = hasCrt && kept && RsaKeyHasCrt(&crt);
  RsaPkcs1SignSha256(&crt, msg, sizeof msg, sig);
  BigNumFree(&crt.n);
  BigNumFree(&crt.exponent);
  if (!ExpOnAdx(16) || !ExpOnAdx(32)) {
    printf("ctcheck Rsa: no BMI2/ADX kernels at 16 and 32 limbs\n");
    return 1;
  }
  if (!hasCrt) {
    printf("ctcheck Rsa: the key did not load with its factors\n");
    return 1;
  }
  return CtCheckDone("Rsa");
}
