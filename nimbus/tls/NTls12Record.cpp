// The TLS 1.2 PRF, master secret, key block and Finished data, and the AES-GCM record with its explicit
// nonce.
#include "NTls12.h"

#include <string.h>

#include "crypto/NAesGcm.h"
#include "crypto/NHmac.h"
#include "crypto/NWipe.h"
#include "tls/NTlsCodec.h"

namespace {
// Expands secret and seed into outLength bytes. a starts as the HMAC of the seed and is hashed
// again each round; a round's output is the HMAC of a followed by the seed. h is the digest
// length, at most 48. On bad arguments out is left untouched.
void Prf(void (*hmac)(const void*, i32, const void*, i32, u8*), i32 h, const u8* secret, i32 secretLength,
         const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  if (!out || outLength <= 0 || seedLength < 0 || seedLength > 512 || (!seed && seedLength > 0)) return;
  u8 a[48], block[48], work[48 + 512];
  hmac(secret, secretLength, seed, seedLength, a);
  for (i32 done = 0; done < outLength;) {
    memcpy(work, a, static_cast<size_t>(h));
    if (seedLength > 0) memcpy(work + h, seed, static_cast<size_t>(seedLength));
    hmac(secret, secretLength, work, h + seedLength, block);
    // The last block is cut short: 40 bytes with SHA-256 are 32 and then 8.
    i32 n = outLength - done < h ? outLength - done : h;
    memcpy(out + done, block, static_cast<size_t>(n));
    done += n;
    hmac(secret, secretLength, a, h, a);
  }
  WipeBytes(a, sizeof(a));
  WipeBytes(block, sizeof(block));
  WipeBytes(work, sizeof(work));
}

void PrfBy(bool sha384, const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  if (sha384) Tls12PrfSha384(secret, secretLength, seed, seedLength, out, outLength);
  else Tls12PrfSha256(secret, secretLength, seed, seedLength, out, outLength);
}

// Builds the 13 bytes that are authenticated along with a record: sequence, type, version and
// length. The length is that of the plaintext, so a Finished counts as 16 and not as its sealed
// 40.
void AdditionalData(u64 sequence, u8 type, u16 version, i32 length, u8 out[13]) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<u8>(sequence >> (56 - 8 * i));
  out[8] = type;
  TlsPut16(out + 9, version);
  TlsPut16(out + 11, static_cast<u32>(length));
}

}  // namespace

void Tls12PrfSha256(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  Prf(HmacSha256, 32, secret, secretLength, seed, seedLength, out, outLength);
}

void Tls12PrfSha384(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength) {
  Prf(HmacSha384, 48, secret, secretLength, seed, seedLength, out, outLength);
}

void Tls12MasterSecret(bool sha384, const u8* premaster, i32 premasterLength, const u8 clientRandom[32],
                       const u8 serverRandom[32], u8 out[48]) {
  if (!clientRandom || !serverRandom || !out || premasterLength < 0 || (!premaster && premasterLength > 0)) return;
  // 13 label bytes without a terminator, then 32 for each random. The client's random comes first
  // here.
  u8 seed[77];
  memcpy(seed, "master secret", 13);
  memcpy(seed + 13, clientRandom, 32);
  memcpy(seed + 45, serverRandom, 32);
  PrfBy(sha384, premaster, premasterLength, seed, 77, out, 48);
  WipeBytes(seed, sizeof(seed));
}

void Tls12KeyBlock(bool sha384, i32 keyLength, const u8 master[48], const u8 clientRandom[32],
                   const u8 serverRandom[32], u8* clientKey, u8* serverKey, u8 clientIv[4], u8 serverIv[4]) {
  if ((keyLength != 16 && keyLength != 32) || !master || !clientRandom || !serverRandom || !clientKey ||
      !serverKey || !clientIv || !serverIv)
    return;
  u8 seed[77], block[72];
  memcpy(seed, "key expansion", 13);
  // The server's random comes first, the reverse of the master secret's seed; swapping them would
  // give keys the server does not share.
  memcpy(seed + 13, serverRandom, 32);
  memcpy(seed + 45, clientRandom, 32);
  PrfBy(sha384, master, 48, seed, 77, block, 2 * keyLength + 8);
  // With 16-byte keys the four parts start at 0, 16, 32 and 36; with 32-byte keys all 72 bytes are
  // used. There are no MAC keys, since GCM authenticates by itself.
  memcpy(clientKey, block, static_cast<size_t>(keyLength));
  memcpy(serverKey, block + keyLength, static_cast<size_t>(keyLength));
  memcpy(clientIv, block + 2 * keyLength, 4);
  memcpy(serverIv, block + 2 * keyLength + 4, 4);
  WipeBytes(seed, sizeof(seed));
  WipeBytes(block, sizeof(block));
}

// The label and the transcript hash form the seed, 15 + 32 = 47 bytes with SHA-256. The label
// keeps the client's value apart from the server's.
void Tls12FinishedVerifyData(bool sha384, const u8 master[48], const char* label, const u8* hash, i32 hashLength,
                             u8 out[12]) {
  if (!master || !label || !hash || !out || hashLength < 0) return;
  i32 labelLength = static_cast<i32>(strlen(label));
  if (labelLength + hashLength > 512) return;
  u8 seed[512];
  memcpy(seed, label, static_cast<size_t>(labelLength));
  memcpy(seed + labelLength, hash, static_cast<size_t>(hashLength));
  PrfBy(sha384, master, 48, seed, labelLength + hashLength, out, 12);
  WipeBytes(seed, sizeof(seed));
}

// out receives 8 nonce bytes, the ciphertext and a 16-byte tag, so it needs length + 24 bytes. A
// sequence must not be used twice with one key, as it is the only part of the nonce that changes.
i32 Tls12SealRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* content, i32 length, u8* out) {
  // The cast turns a negative length into a huge one, so a single comparison rejects both.
  if (!key || !iv || !out || (!content && length > 0) || static_cast<u32>(length) > 16384u ||
      (keyLength != 16 && keyLength != 32))
    return -1;
  u8 nonce[12], aad[13], tag[16];
  memcpy(nonce, iv, 4);
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<u8>(sequence >> (56 - 8 * i));
  AdditionalData(sequence, type, version, length, aad);
  memcpy(out, nonce + 4, 8);
  bool ok = AesGcmSeal(key, keyLength, nonce, 12, aad, 13, content, length, out + 8, tag) == 1;
  if (ok) memcpy(out + 8 + length, tag, 16);
  WipeBytes(nonce, sizeof(nonce));
  WipeBytes(tag, sizeof(tag));
  return ok ? length + 24 : -1;
}

// Returns the plaintext length, or -1 on failure. A fragment of 24 bytes is an empty record and
// gives 0, which is not an error.
i32 Tls12OpenRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* fragment, i32 fragmentLength, u8* out, i32 capacity) {
  if (!key || !iv || !fragment || !out || capacity < 0 || (keyLength != 16 && keyLength != 32) || fragmentLength < 24)
    return -1;
  i32 length = fragmentLength - 24;
  if (length > 16384 || length > capacity) return -1;
  u8 nonce[12], aad[13];
  memcpy(nonce, iv, 4);
  // This half of the nonce is read from the record, while sequence enters through the additional
  // data, so a record that is replayed or out of order fails to open.
  memcpy(nonce + 4, fragment, 8);
  AdditionalData(sequence, type, version, length, aad);
  bool ok = AesGcmOpen(key, keyLength, nonce, 12, aad, 13, fragment + 8, length, fragment + 8 + length, out) == 1;
  WipeBytes(nonce, sizeof(nonce));
  return ok ? length : -1;
}

