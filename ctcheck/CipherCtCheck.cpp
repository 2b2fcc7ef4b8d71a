// The symmetric ciphers on secret keys, nonces and texts: bitsliced AES and the portable GHASH (the
// AES-NI and PCLMUL paths are constant time by construction and checked too where valgrind runs them,
// the one-pass AES-GCM seal in both its encodings), ChaCha20 on each path, Poly1305 and both AEAD seals.
#include <string.h>

#include <initializer_list>

#include "CtCheck.h"
#include "NClasses/NCpuFeatures.h"
#include "crypto/NAes.h"
#include "crypto/NAesGcm.h"
#include "crypto/NChaCha20.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NGhash.h"
#include "crypto/NPoly1305.h"

int main() {
  static u8 key[32], nonce[16], aad[40], text[1100], out[1100], tag[16];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<u8>(i * 29 + 1);
  for (int i = 0; i < 16; ++i) nonce[i] = static_cast<u8>(i * 3);
  for (int i = 0; i < 1100; ++i) text[i] = static_cast<u8>(i * 11);
  CT_SECRET(key, sizeof key);
  CT_SECRET(nonce, sizeof nonce);
  CT_SECRET(aad, sizeof aad);
  CT_SECRET(text, sizeof text);
  const u32 all = 0xFFFFFFFFu;
  const u32 noAes = ~((1u << kCpuAesNi) | (1u << kCpuPclmul));
  const u32 noVaes = ~((1u << kCpuVaes) | (1u << kCpuVpclmul));
  for (u32 mask : {all, noVaes, noVaes & ~(1u << kCpuAvx), noAes}) {
    SetCpuFeatureMask(mask);
    for (i32 keyLength : {16, 24, 32}) {
      NAesContext ctx;
      AesSetKey(&ctx, key, keyLength);
      AesEncryptBlock(&ctx, text, out);
      u8 counter[16];
      memcpy(counter, nonce, 16);
      AesCtrXor(&ctx, counter, text, 100, out);
      AesCtxDestroy(&ctx);
    }
    AesGcmSeal(key, 16, nonce, 12, aad, 40, text, 300, out, tag);
    AesGcmSeal(key, 32, nonce, 16, aad, 33, text, 77, out, tag);  // J0 through GHASH
  }
  u8 acc[16], h[16];
  memcpy(acc, text, 16);
  memcpy(h, key, 16);
  GhashMultiply(acc, h, acc);
  const u32 noVector = ~((1u << kCpuSsse3) | (1u << kCpuAvx2));
  for (u32 mask : {all, ~(1u << kCpuAvx2), noVector}) {
    SetCpuFeatureMask(mask);
    ChaCha20Xor(key, nonce, 1, text, 1100, out);
    ChaCha20Xor(key, nonce, 1, text, 300, out);
    NPoly1305 poly;
    Poly1305Init(&poly, key);
    Poly1305Update(&poly, text, 1037);
    Poly1305Final(&poly, tag);
    ChaChaPolySeal(key, nonce, aad, 13, text, 700, out, tag);
    ChaChaPolySeal(key, nonce, aad, 13, text, 1100, out, tag);  // one pass: cipher and MAC interleaved
  }
  SetCpuFeatureMask(all);
  return CtCheckDone("Cipher");
}
