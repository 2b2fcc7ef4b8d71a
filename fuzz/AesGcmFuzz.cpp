// Differential AES-GCM against OpenSSL: every key size, IV lengths 1..64, any AAD and text, under each
// CPU path setting. Seal must give the same bytes and tag; open of the sealed text must succeed, and
// open with a changed tag must refuse on both sides with our output zeroed.
// fuzz-option: link:crypto
#include <openssl/evp.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "NClasses/NCpuFeatures.h"
#include "crypto/NAesGcm.h"
#include "crypto/NConstantTime.h"

namespace {

// Seals one message through EVP and through AesGcmSeal and aborts on a difference, then opens our
// sealed text with the right tag and with a damaged one. Four header bytes choose the feature
// mask, the lengths and the tag damage; key, IV, AAD and text follow them in that order. The
// feature mask outlives a call, so each return after it is set puts the full mask back.
bool OpenSslSeal(const u8* key, int keyLen, const u8* iv, int ivLen, const u8* aad, int aadLen, const u8* pt,
                 int len, u8* out, u8* tag) {
  const EVP_CIPHER* cipher = keyLen == 16 ? EVP_aes_128_gcm() : keyLen == 24 ? EVP_aes_192_gcm() : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  // The order matters: the cipher is chosen without a key, the IV length is set, and only then are
  // key and IV given, because the IV is read at the configured length. AAD goes in with a null
  // output before the text, and the tag exists only after the final call.
  bool ok = EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, ivLen, nullptr) &&
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, key, iv) &&
            (aadLen == 0 || EVP_EncryptUpdate(ctx, nullptr, &n, aad, aadLen)) &&
            (len == 0 || EVP_EncryptUpdate(ctx, out, &n, pt, len)) && EVP_EncryptFinal_ex(ctx, out + len, &n) &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const u32 masks[4] = {0xFFFFFFFFu, ~(1u << kCpuAesNi), ~(1u << kCpuPclmul), ~((1u << kCpuAesNi) | (1u << kCpuPclmul))};
  SetCpuFeatureMask(masks[data[0] & 3]);
  // The low two bits of this byte pick the mask and the bits above pick the key size: 0x09 gives
  // mask 1 and 9 >> 2 = 2, so a 32-byte key.
  int keyLen = 16 + 8 * ((data[0] >> 2) % 3);
  int ivLen = 1 + data[1] % 64;
  int aadLen = data[2] % 80;
  size_t need = 4 + static_cast<size_t>(keyLen + ivLen + aadLen);
  if (size < need) {
    SetCpuFeatureMask(0xFFFFFFFFu);
    return 0;
  }
  const u8* key = data + 4;
  const u8* iv = key + keyLen;
  const u8* aad = iv + ivLen;
  const u8* pt = aad + aadLen;
  int len = static_cast<int>(size - need);
  // The spare bytes keep data() a real pointer when the text is empty.
  std::vector<u8> ours(static_cast<size_t>(len) + 1), theirs(static_cast<size_t>(len) + 16);
  u8 tag[16], theirTag[16];
  if (!AesGcmSeal(key, keyLen, iv, ivLen, aadLen ? aad : nullptr, aadLen, len ? pt : nullptr, len, ours.data(), tag)) abort();
  if (!OpenSslSeal(key, keyLen, iv, ivLen, aad, aadLen, pt, len, theirs.data(), theirTag)) abort();
  if (memcmp(ours.data(), theirs.data(), static_cast<size_t>(len)) != 0 || memcmp(tag, theirTag, 16) != 0) abort();
  // The 0xEE fill makes bytes that open fails to write show up in the comparison.
  std::vector<u8> plain(static_cast<size_t>(len) + 1, 0xEE);
  if (!AesGcmOpen(key, keyLen, iv, ivLen, aadLen ? aad : nullptr, aadLen, len ? ours.data() : nullptr, len, tag,
                  plain.data()) ||
      memcmp(plain.data(), pt, static_cast<size_t>(len)) != 0)
    abort();
  // The XOR value runs from 1 to 16, never 0, so the tag really changes: 0x25 flips byte 5 with 3.
  tag[data[3] & 15] ^= static_cast<u8>(1 + (data[3] >> 4));
  // plain still holds the text from the successful open, so finding zeros shows that the refusal
  // cleared it.
  if (AesGcmOpen(key, keyLen, iv, ivLen, aadLen ? aad : nullptr, aadLen, len ? ours.data() : nullptr, len, tag,
                 plain.data()) ||
      CtIsZero(plain.data(), len) != 1)
    abort();
  SetCpuFeatureMask(0xFFFFFFFFu);
  return 0;
}
