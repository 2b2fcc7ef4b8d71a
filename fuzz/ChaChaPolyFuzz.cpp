// Differential ChaCha20-Poly1305 against OpenSSL under each ChaCha20/Poly1305 path setting: the same
// ciphertext and tag, open of the sealed text succeeds, open with a changed tag refuses on both sides
// with our output zeroed.
// fuzz-option: link:crypto
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NCpuFeatures.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NConstantTime.h"

namespace {

// Runs one whole seal or open through EVP. Sealing writes the 16-byte tag, opening reads it, and a
// wrong tag makes the final step fail, so the result is false.
bool OpenSsl(bool seal, const u8* key, const u8* nonce, const u8* aad, int aadLen, const u8* in, int len, u8* out,
             u8* tag) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // The && chain fixes the order: the expected tag goes in before the final step, AAD before text,
  // and a new tag is read only after it. Empty parts are skipped.
  bool ok = EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, key, nonce, seal ? 1 : 0) &&
            (seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag)) &&
            (aadLen == 0 || EVP_CipherUpdate(ctx, nullptr, &n, aad, aadLen)) &&
            (len == 0 || EVP_CipherUpdate(ctx, out, &n, in, len)) && EVP_CipherFinal_ex(ctx, out + len, &n) &&
            (!seal || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag));
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 + 32 + 12) return 0;
  const u32 masks[3] = {0xFFFFFFFFu, ~(1u << kCpuAvx2), ~((1u << kCpuAvx2) | (1u << kCpuSsse3))};
  SetCpuFeatureMask(masks[data[0] % 3]);
  const u8* key = data + 3;
  const u8* nonce = key + 32;
  int aadLen = data[1] % 64;
  if (size < static_cast<size_t>(3 + 32 + 12 + aadLen)) {
    // The mask is already narrowed here, so this return must restore it too.
    SetCpuFeatureMask(0xFFFFFFFFu);
    return 0;
  }
  const u8* aad = nonce + 12;
  const u8* pt = aad + aadLen;
  // With size 100 and data[1] = 70, aadLen is 6 and 47 bytes of text remain.
  int len = static_cast<int>(size - (3 + 32 + 12 + aadLen));
  // The extra byte keeps data() a real pointer when len is 0.
  std::vector<u8> ours(static_cast<size_t>(len) + 1), theirs(static_cast<size_t>(len) + 16);
  u8 tag[16], theirTag[16];
  if (ChaChaPolySeal(key, nonce, aadLen ? aad : nullptr, aadLen, len ? pt : nullptr, len, ours.data(), tag) != 1) abort();
  if (!OpenSsl(true, key, nonce, aad, aadLen, pt, len, theirs.data(), theirTag)) abort();
  if (memcmp(ours.data(), theirs.data(), static_cast<size_t>(len)) != 0 || memcmp(tag, theirTag, 16) != 0) abort();
  std::vector<u8> plain(static_cast<size_t>(len) + 1, 0xEE);
  if (!ChaChaPolyOpen(key, nonce, aadLen ? aad : nullptr, aadLen, len ? ours.data() : nullptr, len, tag, plain.data()) ||
      memcmp(plain.data(), pt, static_cast<size_t>(len)) != 0)
    abort();
  // The XOR value runs from 1 to 16, so the tag always changes: 0xF3 flips byte 3 with 16.
  tag[data[2] & 15] ^= static_cast<u8>(1 + (data[2] >> 4));
  // plain still holds the text from the good open, so finding zeros afterwards proves this call
  // cleared it.
  bool oursOpened =
      ChaChaPolyOpen(key, nonce, aadLen ? aad : nullptr, aadLen, len ? ours.data() : nullptr, len, tag, plain.data());
  bool theirsOpened = OpenSsl(false, key, nonce, aad, aadLen, ours.data(), len, theirs.data(), tag);
  if (oursOpened || theirsOpened || CtIsZero(plain.data(), len) != 1) abort();
  SetCpuFeatureMask(0xFFFFFFFFu);
  return 0;
}
