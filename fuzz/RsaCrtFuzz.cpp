// fuzz-option: link:crypto
// RSA signing by CRT against the exponentiation with d. Three keys from OpenSSL (1024 bits with e = 3,
// 1536 and 2048 bits with e = 65537) are loaded with their factors recovered; the input picks a key and
// an encoded message, whose CRT signature must equal OpenSSL's raw private operation. In the second
// mode the input also damages n or d before loading: whatever is recovered, a signature given must equal
// the one d gives for the damaged key, and a key loaded without factors must sign exactly as d does (one
// loaded with them may refuse: its result must pass the check against e).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/rsa.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NRuntime.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NRsaCrt.h"

namespace {

struct FuzzKey {
  RSA* rsa;
  int bytes;
  std::vector<u8> n, d;
  NRsaKey crt;
};

FuzzKey* Keys() {
  static FuzzKey* keys = [] {
    RuntimeInitMainThread();
    static FuzzKey k[3];
    const int bits[3] = {1024, 1536, 2048};
    const unsigned long es[3] = {3, 65537, 65537};
    for (int i = 0; i < 3; ++i) {
      k[i].rsa = RSA_new();
      BIGNUM* e = BN_new();
      BN_set_word(e, es[i]);
      RSA_generate_key_ex(k[i].rsa, bits[i], e, nullptr);
      BN_free(e);
      const BIGNUM *n, *pe, *d;
      RSA_get0_key(k[i].rsa, &n, &pe, &d);
      k[i].bytes = bits[i] / 8;
      k[i].n.resize(k[i].bytes);
      k[i].d.resize(k[i].bytes);
      BN_bn2binpad(n, k[i].n.data(), k[i].bytes);
      BN_bn2binpad(d, k[i].d.data(), k[i].bytes);
      k[i].crt = {{nullptr, nullptr}, {nullptr, nullptr}};
      if (!RsaKeyLoadPrivate(&k[i].crt, k[i].n.data(), k[i].bytes, k[i].d.data(), k[i].bytes) ||
          !RsaKeyHasCrt(&k[i].crt))
        abort();
    }
    return k;
  }();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  FuzzKey& key = Keys()[data[0] % 3];
  const int k = key.bytes;
  bool damage = (data[0] & 0x80) != 0;
  data += 1;
  size -= 1;
  // The encoded message: the input's bytes right-aligned, kept below n.
  std::vector<u8> em(k, 0);
  size_t take = size < static_cast<size_t>(k) ? size : static_cast<size_t>(k);
  memcpy(em.data() + (k - take), data, take);
  em[0] = 0;
  std::vector<u8> ours(k), want(k);
  if (!damage) {
    if (!RsaPrivateOperation(&key.crt, em.data(), key.n.data(), k, key.d.data(), k, ours.data())) abort();
    if (RSA_private_encrypt(k, em.data(), want.data(), key.rsa, RSA_NO_PADDING) != k) abort();
    if (ours != want) abort();
    return 0;
  }
  // Damage: pairs of (position, xor) bytes after the message applied to n (odd positions kept odd) or d.
  std::vector<u8> n = key.n, d = key.d;
  for (size_t i = take; i + 2 <= size && i < take + 8; i += 2) {
    std::vector<u8>& target = (data[i] & 1) ? n : d;
    target[data[i] % k] ^= data[i + 1];
  }
  n[k - 1] |= 1;
  n[0] |= 0x80;
  NRsaKey damaged = {{nullptr, nullptr}, {nullptr, nullptr}};
  if (!RsaKeyLoadPrivate(&damaged, n.data(), k, d.data(), k)) abort();
  bool okCrt = RsaPrivateOperation(&damaged, em.data(), n.data(), k, d.data(), k, ours.data());
  bool okPlain = RsaModExpPrivate(em.data(), k, d.data(), k, n.data(), k, want.data());
  if ((okCrt && (!okPlain || ours != want)) || (!okCrt && okPlain && !RsaKeyHasCrt(&damaged))) abort();
  BigNumFree(&damaged.n);
  BigNumFree(&damaged.exponent);
  return 0;
}
