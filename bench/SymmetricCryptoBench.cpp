// bench-option: link:crypto
// The symmetric cryptography against OpenSSL's EVP on one core: SHA-256, HMAC-SHA-256, AES-128/256-GCM,
// ChaCha20-Poly1305, SHA3-256 and SHAKE256 over 1 KiB and 16 KiB messages. Outputs are compared first;
// contenders alternate over several rounds and the medians, spreads and ratios are printed. Every row
// runs at each processor level (BenchCpuLevels.h), its name ending in the level. OpenSSL picks its code
// from the processor once, when it loads: its AES-GCM and digests have no AVX-512 code, but its ChaCha20
// and Poly1305 use AVX-512 at every level unless OPENSSL_ia32cap=":~0x210000" is set in the environment
// (then both sides of the avx2 rows run without AVX-512).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "BenchCpuLevels.h"
#include "BenchTimer.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NSha256.h"
#include "crypto/NAesGcm.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NHmac.h"
#include "crypto/NKeccak.h"

namespace {

int g_failures;
const BenchOptions* g_options;
const char* g_level;

// Times the row when the filter wants it: "<what>, <n> bytes [<level>]".
template <typename Ours, typename Peer>
void Row(const char* what, int n, Ours ours, Peer peer) {
  char name[80];
  snprintf(name, sizeof(name), "%s, %d bytes [%s]", what, n, g_level);
  if (BenchWanted(*g_options, name)) PrintRow(name, BenchCompare(*g_options, n, ours, peer));
}

void Check(const char* name, const void* a, const void* b, size_t n) {
  if (memcmp(a, b, n) != 0) {
    fprintf(stderr, "%s: result differs from OpenSSL\n", name);
    ++g_failures;
  }
}

void EvpDigest(const EVP_MD* md, const u8* p, size_t n, u8* out, size_t outLen) {
  EVP_MD_CTX* c = EVP_MD_CTX_new();
  EVP_DigestInit_ex(c, md, nullptr);
  EVP_DigestUpdate(c, p, n);
  if (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) {
    EVP_DigestFinalXOF(c, out, outLen);
  } else {
    unsigned len = 0;
    EVP_DigestFinal_ex(c, out, &len);
  }
  EVP_MD_CTX_free(c);
}

// Seal with a context allocated once and kept across calls. With a key, EVP_EncryptInit_ex keys the
// context again (key expansion and GHASH table, as our one-shot seal does on every call); with a null
// key it takes only the new IV, the peer's best case, as a TLS record layer keyed once would run it.
void EvpSeal(EVP_CIPHER_CTX* c, const u8* key, const u8* iv, const u8* aad, int aadLen, const u8* p, int n, u8* out,
             u8* tag, bool chacha) {
  int len = 0;
  EVP_EncryptInit_ex(c, nullptr, nullptr, key, iv);
  EVP_EncryptUpdate(c, nullptr, &len, aad, aadLen);
  EVP_EncryptUpdate(c, out, &len, p, n);
  EVP_EncryptFinal_ex(c, out + n, &len);
  EVP_CIPHER_CTX_ctrl(c, chacha ? EVP_CTRL_AEAD_GET_TAG : EVP_CTRL_GCM_GET_TAG, 16, tag);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  g_options = &o;
  printf("one core; AES-NI %s, PCLMULQDQ %s, AVX2 %s, AVX-512 %s, VAES seal %s, SHA extensions %s\n",
         HasCpuFeature(kCpuAesNi) ? "yes" : "no", HasCpuFeature(kCpuPclmul) ? "yes" : "no",
         HasCpuFeature(kCpuAvx2) ? "yes" : "no", CpuHasAvx512() ? "yes" : "no", CpuHasVaesGcm() ? "yes" : "no",
         CpuHasShaExtensions() ? "yes" : "no");
  printf("AEAD seals: ours is one call that keys AES (or ChaCha20) and derives the GHASH powers (or the\n"
         "Poly1305 key) every time, allocating nothing; the peer's EVP context is allocated once and re-keyed\n"
         "per call with the key and IV (the like-for-like rows), or keyed once and given only the IV per call\n"
         "(rows marked \"peer keyed once\"). Both sides seal 13 bytes of AAD and write the tag.\n");
  if (CpuHasAvx512() && !getenv("OPENSSL_ia32cap"))
    printf("OpenSSL's ChaCha20-Poly1305 runs on AVX-512 at every level here; OPENSSL_ia32cap=\":~0x210000\"\n"
           "in the environment holds it to its AVX2 code.\n");
  PrintHeader("symmetric cryptography vs OpenSSL EVP");
  u8 key[32], iv[12], aad[13];
  for (int i = 0; i < 32; ++i) key[i] = static_cast<u8>(i * 7 + 3);
  for (int i = 0; i < 12; ++i) iv[i] = static_cast<u8>(i);
  for (int i = 0; i < 13; ++i) aad[i] = static_cast<u8>(0x17 + i);
  EVP_CIPHER_CTX* gcm128 = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* gcm256 = EVP_CIPHER_CTX_new();
  EVP_CIPHER_CTX* chacha = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(gcm128, EVP_aes_128_gcm(), nullptr, nullptr, nullptr);
  EVP_EncryptInit_ex(gcm256, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_EncryptInit_ex(chacha, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr);

  BenchForEachCpuLevel([&](const BenchCpuLevel& level) {
    g_level = level.name;
    for (int n : {1024, 16384}) {
      std::vector<u8> msg(static_cast<size_t>(n)), a(static_cast<size_t>(n) + 16), b(static_cast<size_t>(n) + 16);
      for (int i = 0; i < n; ++i) msg[static_cast<size_t>(i)] = static_cast<u8>(i * 31 + 5);
      const u8* p = msg.data();
      u8 ta[64], tb[64];
      unsigned hl = 0;

      Sha256Digest(p, n, ta);
      EvpDigest(EVP_sha256(), p, static_cast<size_t>(n), tb, 32);
      Check("SHA-256", ta, tb, 32);
      Row("SHA-256", n, [&] { Sha256Digest(p, n, ta); },
          [&] { EvpDigest(EVP_sha256(), p, static_cast<size_t>(n), tb, 32); });

      HmacSha256(key, 32, p, n, ta);
      HMAC(EVP_sha256(), key, 32, p, static_cast<size_t>(n), tb, &hl);
      Check("HMAC-SHA-256", ta, tb, 32);
      Row("HMAC-SHA-256", n, [&] { HmacSha256(key, 32, p, n, ta); },
          [&] { HMAC(EVP_sha256(), key, 32, p, static_cast<size_t>(n), tb, &hl); });

      AesGcmSeal128(key, iv, aad, 13, p, n, a.data(), ta);
      EvpSeal(gcm128, key, iv, aad, 13, p, n, b.data(), tb, false);
      Check("AES-128-GCM", a.data(), b.data(), static_cast<size_t>(n));
      Check("AES-128-GCM tag", ta, tb, 16);
      Row("AES-128-GCM seal", n, [&] { AesGcmSeal128(key, iv, aad, 13, p, n, a.data(), ta); },
          [&] { EvpSeal(gcm128, key, iv, aad, 13, p, n, b.data(), tb, false); });

      EvpSeal(gcm128, key, iv, aad, 13, p, n, b.data(), tb, false);
      Row("AES-128-GCM seal, peer keyed once", n, [&] { AesGcmSeal128(key, iv, aad, 13, p, n, a.data(), ta); },
          [&] { EvpSeal(gcm128, nullptr, iv, aad, 13, p, n, b.data(), tb, false); });

      AesGcmSeal256(key, iv, aad, 13, p, n, a.data(), ta);
      EvpSeal(gcm256, key, iv, aad, 13, p, n, b.data(), tb, false);
      Check("AES-256-GCM", a.data(), b.data(), static_cast<size_t>(n));
      Check("AES-256-GCM tag", ta, tb, 16);
      Row("AES-256-GCM seal", n, [&] { AesGcmSeal256(key, iv, aad, 13, p, n, a.data(), ta); },
          [&] { EvpSeal(gcm256, key, iv, aad, 13, p, n, b.data(), tb, false); });

      ChaChaPolySeal(key, iv, aad, 13, p, n, a.data(), ta);
      EvpSeal(chacha, key, iv, aad, 13, p, n, b.data(), tb, true);
      Check("ChaCha20-Poly1305", a.data(), b.data(), static_cast<size_t>(n));
      Check("ChaCha20-Poly1305 tag", ta, tb, 16);
      Row("ChaCha20-Poly1305 seal", n, [&] { ChaChaPolySeal(key, iv, aad, 13, p, n, a.data(), ta); },
          [&] { EvpSeal(chacha, key, iv, aad, 13, p, n, b.data(), tb, true); });
      Row("ChaCha20-Poly1305 seal, peer keyed once", n,
          [&] { ChaChaPolySeal(key, iv, aad, 13, p, n, a.data(), ta); },
          [&] { EvpSeal(chacha, nullptr, iv, aad, 13, p, n, b.data(), tb, true); });

      Sha3_256(p, n, ta);
      EvpDigest(EVP_sha3_256(), p, static_cast<size_t>(n), tb, 32);
      Check("SHA3-256", ta, tb, 32);
      Row("SHA3-256", n, [&] { Sha3_256(p, n, ta); },
          [&] { EvpDigest(EVP_sha3_256(), p, static_cast<size_t>(n), tb, 32); });

      Shake256(p, n, ta, 64);
      EvpDigest(EVP_shake256(), p, static_cast<size_t>(n), tb, 64);
      Check("SHAKE256", ta, tb, 64);
      Row("SHAKE256 (64-byte output)", n, [&] { Shake256(p, n, ta, 64); },
          [&] { EvpDigest(EVP_shake256(), p, static_cast<size_t>(n), tb, 64); });
    }
  });
  EVP_CIPHER_CTX_free(gcm128);
  EVP_CIPHER_CTX_free(gcm256);
  EVP_CIPHER_CTX_free(chacha);
  if (g_failures) printf("FAILED: %d results differ from OpenSSL\n", g_failures);
  return g_failures ? 1 : 0;
}
