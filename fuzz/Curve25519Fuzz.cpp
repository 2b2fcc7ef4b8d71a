// fuzz-option: link:crypto
// X25519 and Ed25519 against OpenSSL. The input holds a private key or seed, a peer value, a message and
// a signature to check. X25519 results must agree (OpenSSL also refuses an all-zero secret); our Ed25519
// signatures must equal OpenSSL's; any signature we accept OpenSSL must accept too (ours is the stricter
// check: canonical S, no small-order keys or R).
#include <openssl/evp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/NEd25519.h"
#include "crypto/NX25519.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 128) return 0;
  const u8* priv = data;
  const u8* peer = data + 32;
  const u8* sig = data + 64;
  const u8* msg = data + 128;
  size_t msgLen = size - 128;
  u8 ours[32], theirs[32];
  bool okOurs = X25519(priv, peer, ours);
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, priv, 32);
  EVP_PKEY* p = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer, 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(k, nullptr);
  size_t n = 32;
  bool okTheirs = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, p) == 1 &&
                  EVP_PKEY_derive(ctx, theirs, &n) == 1;
  if (okOurs != okTheirs || (okOurs && memcmp(ours, theirs, 32))) abort();
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(k);
  EVP_PKEY_free(p);

  EVP_PKEY* ed = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, priv, 32);
  u8 kp[64], s1[64], s2[64];
  memcpy(kp, priv, 32);
  n = 32;
  EVP_PKEY_get_raw_public_key(ed, kp + 32, &n);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestSignInit(md, nullptr, nullptr, nullptr, ed);
  n = 64;
  EVP_DigestSign(md, s2, &n, msg, msgLen);
  if (!Ed25519Sign(kp, msg, static_cast<i32>(msgLen), kEd25519Pure, nullptr, 0, s1) || memcmp(s1, s2, 64)) abort();
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(ed);
  // The fuzzed signature under the public value taken as an Ed25519 key.
  if (Ed25519Verify(peer, msg, static_cast<i32>(msgLen), kEd25519Pure, nullptr, 0, sig)) {
    EVP_PKEY* pk = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, peer, 32);
    EVP_MD_CTX* v = EVP_MD_CTX_new();
    bool accepted = pk && EVP_DigestVerifyInit(v, nullptr, nullptr, nullptr, pk) == 1 &&
                    EVP_DigestVerify(v, sig, 64, msg, msgLen) == 1;
    if (!accepted) abort();
    EVP_MD_CTX_free(v);
    EVP_PKEY_free(pk);
  }
  return 0;
}
