// fuzz-option: link:crypto
// RSA verification with hostile encoded messages. Two fixed 1024-bit keys (e = 3 and 65537) come from
// OpenSSL; the input chooses the key, a digest and an encoded message, which OpenSSL raises to d to make
// the signature. Our PKCS#1 v1.5 and PSS verdicts must equal OpenSSL's, and our exponentiation must equal
// BN_mod_exp.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NRuntime.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaPss.h"

namespace {

const int kBytes = 128;

struct FuzzKey {
  RSA* rsa;
  NRsaKey pub;
  u8 n[kBytes];
};

FuzzKey* Keys() {
  static FuzzKey* keys = [] {
    RuntimeInitMainThread();
    static FuzzKey k[2];
    const unsigned long es[2] = {3, 65537};
    for (int i = 0; i < 2; ++i) {
      k[i].rsa = RSA_new();
      BIGNUM* e = BN_new();
      BN_set_word(e, es[i]);
      RSA_generate_key_ex(k[i].rsa, 8 * kBytes, e, nullptr);
      BN_free(e);
      const BIGNUM *n, *pe, *d;
      RSA_get0_key(k[i].rsa, &n, &pe, &d);
      BN_bn2binpad(n, k[i].n, kBytes);
      u8 eb[4];
      int el = BN_bn2bin(pe, eb);
      k[i].pub = {{nullptr, nullptr}, {nullptr, nullptr}};
      BigNumSetBytes(&k[i].pub.n, k[i].n, kBytes);
      BigNumSetBytes(&k[i].pub.exponent, eb, el);
    }
    return k;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 + 32) return 0;
  FuzzKey& key = Keys()[data[0] & 1];
  const u8* digest = data + 1;
  // The encoded message: the remaining bytes right-aligned, a zero first byte keeping it below n.
  u8 em[kBytes] = {0};
  size_t emBytes = size - 33 > kBytes - 1 ? kBytes - 1 : size - 33;
  memcpy(em + kBytes - emBytes, data + 33, emBytes);
  u8 sig[kBytes];
  if (RSA_private_encrypt(kBytes, em, sig, key.rsa, RSA_NO_PADDING) != kBytes) return 0;
  // PKCS#1 v1.5 verification of "message" whose SHA-256 we cannot choose: compare with the encoding
  // check on the digest directly through a hash function that returns the fuzzed digest.
  static const u8* fixedDigest;
  fixedDigest = digest;
  auto hash = [](const u8*, i32, u8* out) { memcpy(out, fixedDigest, 32); };
  static const u8 kPrefix[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                 0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  bool ours = RsaPkcs1Verify(&key.pub, nullptr, 0, sig, kBytes, kPrefix, 19, 32, hash);
  bool theirs = RSA_verify(NID_sha256, digest, 32, sig, kBytes, key.rsa) == 1;
  if (ours != theirs) abort();
  auto pssHash = [](const u8* d, i32 n, u8* out, i32 outLength) { PssHashSha256(d, n, out, outLength); };
  // PSS: the encoded message is checked for the fuzzed digest with automatic salt length.
  bool oursPss = EmsaPssVerify(pssHash, 32, digest, em, kBytes, 8 * kBytes - 1, kPssSaltAuto);
  bool theirsPss = RSA_verify_PKCS1_PSS_mgf1(key.rsa, digest, EVP_sha256(), EVP_sha256(), em, -2) == 1;
  if (oursPss != theirsPss) abort();
  // Exponentiation with the fuzzed bytes as base and exponent.
  u8 out[kBytes], want[kBytes];
  size_t half = (size - 1) / 2;
  if (!RsaModExpPublic(data + 1, static_cast<i32>(half), data + 1 + half, static_cast<i32>(size - 1 - half), key.n,
                       kBytes, out))
    abort();
  BIGNUM *b = BN_bin2bn(data + 1, static_cast<int>(half), nullptr), *e = BN_bin2bn(data + 1 + half, static_cast<int>(size - 1 - half), nullptr);
  BIGNUM *m = BN_bin2bn(key.n, kBytes, nullptr), *r = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  BN_mod_exp(r, b, e, m, ctx);
  BN_bn2binpad(r, want, kBytes);
  if (memcmp(out, want, kBytes)) abort();
  if (size < 200) {
    if (!RsaModExpPrivate(data + 1, static_cast<i32>(half), data + 1 + half, static_cast<i32>(size - 1 - half), key.n,
                          kBytes, out) ||
        memcmp(out, want, kBytes))
      abort();
  }
  BN_CTX_free(ctx);
  BN_free(b);
  BN_free(e);
  BN_free(m);
  BN_free(r);
  return 0;
}
