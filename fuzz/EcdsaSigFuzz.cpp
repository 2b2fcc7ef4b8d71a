// fuzz-option: link:crypto
// ECDSA DER signatures: the first byte picks the width (32, 48 or 66), the rest is the encoding. Every
// encoding we accept must re-encode to the same bytes, and OpenSSL must read the same r and s from it.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "crypto/NEcdsaSig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 400) return 0;
  static const int kWidths[] = {32, 48, 66};
  int width = kWidths[data[0] % 3];
  const u8* der = data + 1;
  i32 n = static_cast<i32>(size - 1);
  u8 r[66], s[66], again[160];
  if (!EcdsaSigFromDer(der, n, r, s, width)) return 0;
  i32 m = EcdsaSigToDer(r, s, width, again);
  if (m != n || memcmp(again, der, n) != 0) abort();
  const unsigned char* p = der;
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, n);
  if (!sig) abort();
  const BIGNUM *br, *bs;
  ECDSA_SIG_get0(sig, &br, &bs);
  u8 r2[66], s2[66];
  if (BN_bn2binpad(br, r2, width) != width || BN_bn2binpad(bs, s2, width) != width) abort();
  if (memcmp(r, r2, width) || memcmp(s, s2, width)) abort();
  ECDSA_SIG_free(sig);
  return 0;
}
