/*
 * Turns a private key and a digest into a repeatable ECDSA nonce. The public entry points funnel
 * into one routine that validates the arguments, brings key and digest to the byte width of the
 * order, and hands them to the generator loop. That loop mixes them into the HMAC state K and V,
 * then draws candidates until one lies in 1..q-1. The prepared HMAC key is state shared by the MAC
 * helpers and goes stale when K changes, so it must be rebuilt before the next MAC.
 */
#include "crypto/NEcdsaNonce.h"

#include <string.h>

#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NHmac.h"
#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

namespace {

// In bytes. Sizes the stack buffers, so HmacDrbgNonce checks orderLength against it before any
// copy; a 521-bit order needs 66.
const int kMaxOrder = 72;

// Borrowed span: the bytes must stay valid and unchanged until the MAC that reads them is
// finished.
struct Piece {
  const u8* data;
  i32 length;
};

// HMAC_K for the generator: the key K prepared once per change, then one running context per MAC
// (selector 0 HMAC-SHA-256, 1 HMAC-SHA-384, 2 HMAC-SHA-512).
struct DrbgMac {
  // Decides which of the two prepared keys is in use; DrbgSetKey fills only that one, while the
  // wipe clears both.
  int selector;
  bool ready;
  NHmacKey32 key32;
  NHmacKey64 key64;
};

const u32 kSelectorTypes[3] = {kHashSha256, kHashSha384, kHashSha512};

// Call after every change of K: the MAC helpers read the prepared key, never the K bytes
// themselves.
bool DrbgSetKey(DrbgMac* mac, const u8* K, int hLen) {
  mac->ready = mac->selector == 0 ? Hmac32Init(&mac->key32, kHashSha256, K, hLen)
                                  : Hmac64Init(&mac->key64, kSelectorTypes[mac->selector], K, hLen);
  return mac->ready;
}

// Authenticates the concatenation of the pieces without assembling it in a buffer. The output is
// written after the last piece is absorbed, so it may overwrite K.
void DrbgMacPieces(DrbgMac* mac, const Piece* pieces, int count, u8* out) {
  if (mac->selector == 0) {
    NHmacCtx32 ctx;
    Hmac32Begin(&ctx, &mac->key32);
    for (int i = 0; i < count; ++i) Hmac32Update(&ctx, pieces[i].data, pieces[i].length);
    HmacSha256Final(&ctx, out);
    HmacCtx32Wipe(&ctx);
  } else {
    NHmacCtx64 ctx;
    Hmac64Begin(&ctx, &mac->key64);
    for (int i = 0; i < count; ++i) Hmac64Update(&ctx, pieces[i].data, pieces[i].length);
    if (mac->selector == 1)
      HmacSha384Final(&ctx, out);
    else
      HmacSha512Final(&ctx, out);
    HmacCtx64Wipe(&ctx);
  }
}

// HMAC_K of at most hLen + 1 bytes: two compressions from the prepared key.
void DrbgMacShort(DrbgMac* mac, const u8* data, i32 length, u8* out) {
  // 65 is the longest V, 64 bytes, plus one separator byte. Working from a copy lets callers pass
  // V as both input and output.
  u8 message[65];
  memcpy(message, data, length);
  if (mac->selector == 0)
    Hmac32MacShort(&mac->key32, message, length, out);
  else
    Hmac64MacShort(&mac->key64, message, length, out);
  WipeBytes(message, sizeof message);
}

void DrbgMacWipe(DrbgMac* mac) {
  HmacKey32Wipe(&mac->key32);
  HmacKey64Wipe(&mac->key64);
}

// The leftmost qlen bits of the input as an rlen-byte integer (the whole input when it is shorter).
void Bits2Int(const u8* input, i32 inputLength, int qlen, int rlen, u8* out) {
  int take = inputLength < rlen ? inputLength : rlen;
  memset(out, 0, rlen);
  if (take > 0) memcpy(out + (rlen - take), input, take);
  // With qlen 521 and rlen 66, a 64-byte digest gives 512 - 521 < 0 and is only padded on the
  // left, while a 66-byte input gives 528 - 521 = 7 and is shifted right by 7 bits.
  int excess = take * 8 - qlen;
  if (excess <= 0) return;
  int wholeBytes = excess / 8, bits = excess % 8;
  if (wholeBytes) {
    memmove(out + wholeBytes, out, rlen - wholeBytes);
    memset(out, 0, wholeBytes);
  }
  if (bits) {
    // Goes from the last byte to the first so that out[i - 1] is still unshifted when its low bits
    // are taken.
    for (int i = rlen - 1; i > 0; --i) out[i] = static_cast<u8>((out[i] >> bits) | (out[i - 1] << (8 - bits)));
    out[0] = static_cast<u8>(out[0] >> bits);
  }
}

// Wipes only when orderLength is in range, since otherwise the size of kOut is unknown.
bool HmacDrbgFail(u8* kOut, i32 orderLength) {
  if (kOut && orderLength >= 1 && orderLength <= kMaxOrder) WipeBytes(kOut, orderLength);
  return false;
}

// K and V update with a separator byte, the extra input appended when present.
bool DrbgUpdate(DrbgMac* mac, int hLen, u8* K, u8* V, u8 separator, const u8* x, const u8* h1, int rlen,
                const u8* extra, i32 extraLength) {
  Piece pieces[5] = {{V, hLen}, {&separator, 1}, {x, rlen}, {h1, rlen}, {extra, extraLength}};
  DrbgMacPieces(mac, pieces, extraLength > 0 ? 5 : 4, K);
  // V has to be recomputed under the new K, so the key is prepared again before the MAC over V.
  if (!DrbgSetKey(mac, K, hLen)) return false;
  DrbgMacShort(mac, V, hLen, V);
  return true;
}

// Expects x and h1 as rlen-byte big-endian values and qlen as the exact bit length of q. Writes
// kOut only when a candidate is accepted.
bool DrbgRun(int selector, const u8* x, const u8* h1, const u8* q, int qlen, int rlen, const u8* extra,
             i32 extraLength, u8* kOut) {
  const int hLen = selector == 0 ? 32 : selector == 1 ? 48 : 64;
  // V has one byte beyond the longest MAC output, for the 0x00 appended when a candidate is
  // rejected.
  u8 K[64], V[65], T[kMaxOrder + 64], k[kMaxOrder];
  DrbgMac mac;
  memset(&mac, 0, sizeof mac);
  mac.selector = selector;
  memset(V, 0x01, hLen);
  memset(K, 0x00, hLen);
  // Both seeding rounds absorb the same inputs and differ in the separator, 0x00 then 0x01. The
  // chain stops at the first key setup that fails.
  bool ok = DrbgSetKey(&mac, K, hLen) &&
            DrbgUpdate(&mac, hLen, K, V, 0x00, x, h1, rlen, extra, extraLength) &&
            DrbgUpdate(&mac, hLen, K, V, 0x01, x, h1, rlen, extra, extraLength);
  bool found = false;
  // Candidates have exactly qlen bits and q has its top bit set, so for orders of real size
  // roughly half or more are accepted; 128 misses in a row are practically impossible.
  for (int candidate = 0; ok && candidate < 128 && !found; ++candidate) {
    // A rejected candidate moves K and V forward first; the first candidate uses the seeded state
    // directly.
    if (candidate > 0) {
      V[hLen] = 0x00;
      DrbgMacShort(&mac, V, hLen + 1, K);
      if (!DrbgSetKey(&mac, K, hLen)) {
        ok = false;
        break;
      }
      DrbgMacShort(&mac, V, hLen, V);
    }
    int have = 0;
    // With SHA-256 and rlen 66, three rounds supply 32, 32 and 2 bytes.
    while (have < rlen) {
      DrbgMacShort(&mac, V, hLen, V);
      int take = rlen - have < hLen ? rlen - have : hLen;
      memcpy(T + have, V, take);
      have += take;
    }
    Bits2Int(T, rlen, qlen, rlen, k);
    // The range tests are joined with & so both always run; only the combined verdict is released
    // for the branch, not the candidate.
    u32 good = ValueBarrier32(static_cast<u32>((CtIsZero(k, rlen) ^ 1) & CtLessThan(k, q, rlen)));
    CtDeclassify(&good, sizeof good);
    if (good) {
      memcpy(kOut, k, rlen);
      found = true;
    }
  }
  DrbgMacWipe(&mac);
  WipeBytes(K, sizeof K); WipeBytes(V, sizeof V); WipeBytes(T, sizeof T); WipeBytes(k, sizeof k);
  return found;
}

}  // namespace

bool HmacDrbgNonce(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                   const u8* digest, i32 digestLength, const u8* extra, i32 extraLength, u8* kOut) {
  if (!kOut) return false;
  // kOut was checked first because the failure path writes to it. An empty digest is accepted, but
  // its pointer must still be non-null.
  if (!order || !privateKey || !digest) return HmacDrbgFail(kOut, orderLength);
  if (privateKeyLength <= 0 || digestLength < 0 || extraLength < 0 || (extraLength > 0 && !extra) || selector < 0 ||
      selector > 2 || orderLength < 1 || orderLength > kMaxOrder)
    return HmacDrbgFail(kOut, orderLength);
  const int rlen = orderLength;
  u8 q[kMaxOrder], x[kMaxOrder], h1[kMaxOrder], diff[kMaxOrder];
  memcpy(q, order, rlen);
  // A nonzero first byte ties rlen to the real size of q and guarantees that the bit-length loop
  // below ends.
  if (q[0] == 0) {
    WipeBytes(q, sizeof q);
    return HmacDrbgFail(kOut, orderLength);
  }
  // A 66-byte order starting with 0x01 loses 7 leading zero bits: 528 - 7 = 521.
  int qlen = rlen * 8;
  for (u8 top = q[0]; !(top & 0x80); top = static_cast<u8>(top << 1)) --qlen;
  // An order of 1 leaves no value in 1..q-1.
  if (qlen < 2) return HmacDrbgFail(kOut, orderLength);
  // int2octets of the key: excess leading bytes must be zero; x must lie in 1..q-1.
  memset(x, 0, sizeof x);
  u32 excess = 0;
  if (privateKeyLength > rlen) {
    // ORs all surplus bytes instead of stopping at a nonzero one, so timing does not depend on the
    // key. A 33-byte key with a 32-byte order puts byte 0 here and bytes 1..32 in x.
    for (i32 i = 0; i < privateKeyLength - rlen; ++i) excess |= privateKey[i];
    memcpy(x, privateKey + (privateKeyLength - rlen), rlen);
  } else {
    memcpy(x + (rlen - privateKeyLength), privateKey, privateKeyLength);
  }
  u32 keyOk = ValueBarrier32(static_cast<u32>((ValueBarrier32(excess) == 0) & (CtIsZero(x, rlen) ^ 1) & CtLessThan(x, q, rlen)));
  CtDeclassify(&keyOk, sizeof keyOk);
  if (!keyOk) {
    WipeBytes(x, sizeof x);
    WipeBytes(q, sizeof q);
    return HmacDrbgFail(kOut, orderLength);
  }
  // bits2octets: z1 = bits2int(digest), minus q once when not below it.
  Bits2Int(digest, digestLength, qlen, rlen, h1);
  // Subtracts q over the full width; a final borrow means h1 was already below q and is kept. In
  // one byte, 5 - 7 gives 0xFE with borrow 1. One subtraction is enough because h1 < 2^qlen <= 2q.
  u32 borrow = 0;
  for (int i = rlen - 1; i >= 0; --i) {
    u32 t = static_cast<u32>(h1[i]) - q[i] - borrow;
    diff[i] = static_cast<u8>(t);
    borrow = (t >> 8) & 1;
  }
  u8 mask = static_cast<u8>(CtMask64(ValueBarrier32(borrow) == 0));
  for (int i = 0; i < rlen; ++i) h1[i] = static_cast<u8>((diff[i] & mask) | (h1[i] & ~mask));
  bool ok = DrbgRun(selector, x, h1, q, qlen, rlen, extra, extraLength, kOut);
  WipeBytes(x, sizeof x); WipeBytes(h1, sizeof h1); WipeBytes(q, sizeof q); WipeBytes(diff, sizeof diff);
  return ok ? true : HmacDrbgFail(kOut, orderLength);
}

bool HmacDrbgNoncePlain(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                        const u8* digest, i32 digestLength, u8* kOut) {
  return HmacDrbgNonce(selector, order, orderLength, privateKey, privateKeyLength, digest, digestLength, nullptr, 0,
                       kOut);
}

// With extraLength 0 the result equals that of HmacDrbgNoncePlain, since the empty piece is left
// out of the MAC.
bool HmacDrbgNonceExtra(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                        const u8* digest, i32 digestLength, const u8* extra, i32 extraLength, u8* kOut) {
  return HmacDrbgNonce(selector, order, orderLength, privateKey, privateKeyLength, digest, digestLength, extra,
                       extraLength, kOut);
}
