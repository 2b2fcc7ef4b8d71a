// HMAC key set-up and MACs over secret keys and messages, in both sets, and SHA-3/SHAKE over a secret
// input (the ML-KEM seeds go through it).
#include <string.h>

#include <initializer_list>

#include "CtCheck.h"
#include "crypto/NHmac.h"
#include "crypto/NKeccak.h"

int main() {
  u8 key[150], msg[300], out[64];
  for (int i = 0; i < 150; ++i) key[i] = static_cast<u8>(i * 13);
  for (int i = 0; i < 300; ++i) msg[i] = static_cast<u8>(i * 7);
  CT_SECRET(key, sizeof key);
  CT_SECRET(msg, sizeof msg);
  const u8 types[] = {kHashMd5, kHashSha1, kHashSha256, kHashSha224};
  for (u8 t : types) {
    for (i32 keyLen : {0, 20, 64, 150}) {  // empty, short, block-sized and hashed-first keys
      NHmacKey32 k;
      Hmac32Init(&k, t, key, keyLen);
      NHmacCtx32 ctx;
      Hmac32Begin(&ctx, &k);
      Hmac32Update(&ctx, msg, 300);
      Hmac32Final(&ctx, t, out, k.digestLength);
      Hmac32MacShort(&k, msg, 40, out);
      HmacKey32Wipe(&k);
    }
  }
  const u8 types64[] = {kHashSha384, kHashSha512, kHashSha512_224, kHashSha512_256};
  for (u8 t : types64) {
    for (i32 keyLen : {0, 48, 128, 150}) {
      NHmacKey64 k;
      Hmac64Init(&k, t, key, keyLen);
      NHmacCtx64 ctx;
      Hmac64Begin(&ctx, &k);
      Hmac64Update(&ctx, msg, 300);
      Hmac64Final(&ctx, t, out, k.digestLength);
      Hmac64MacShort(&k, msg, 100, out);
      HmacKey64Wipe(&k);
    }
  }
  HmacSha256(key, 32, msg, 100, out);
  HmacSha384(key, 48, msg, 100, out);
  Sha3_256(msg, 300, out);
  Sha3_512(msg, 300, out);
  Shake256(msg, 300, out, 64);
  NKeccak k;
  KeccakInit(&k, kKeccakShake128);
  KeccakAbsorb(&k, msg, 200);
  KeccakSqueeze(&k, out, 64);
  KeccakFinal(&k, out, 64);
  return CtCheckDone("Hmac");
}
