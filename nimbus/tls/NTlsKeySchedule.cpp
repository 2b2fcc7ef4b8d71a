/*
 * Derives the secrets, keys and IVs of TLS 1.3 with HKDF over SHA-256 or SHA-384. The chain runs
 * from the early secret through the handshake secret to the master secret, each step extracting
 * new input with a salt expanded from the one before; traffic, finished, binder and resumption
 * values branch off by label. The steps are written once against a ScheduleHash table, and the
 * public functions pick the table for their hash. Labelled expansions are encoded by
 * HkdfLabelEncode and end in the Expand template. Nothing is kept between calls, so the caller
 * holds each secret and supplies the transcript hashes.
 */
#include "NTlsKeySchedule.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NSha256.h"
#include "crypto/NBufferOverlap.h"
#include "crypto/NHmac.h"
#include "crypto/NWipe.h"
#include "tls/NTlsRecord.h"

namespace {

constexpr i32 kMaxInfo = 16 * 1024 * 1024;
// An overlapping info up to this length is copied to the stack, a longer one to the heap.
constexpr i32 kInfoStack = 512;
// Holds the longest encoded label: 10 fixed bytes, a label of 249 and a context of 255 make 514.
constexpr i32 kLabelBuffer = 528;

// The HMAC calls Expand needs for one pair of key and context types, so that a single loop serves
// both families.
template <class Key, class Ctx>
struct ExpandOps {
  bool (*init)(Key*, u32, const void*, i32);
  bool (*begin)(Ctx*, const Key*);
  void (*update)(Ctx*, const void*, i32);
  void (*wipeKey)(Key*);
  void (*wipeCtx)(Ctx*);
};

// Any type but SHA-1 is finished as SHA-256 here, so HkdfExpand32 must filter the type first.
void Final32(NHmacCtx32* ctx, u32 type, u8* t) {
  if (type == kHashSha1) HmacSha1Final(ctx, t);
  else HmacSha256Final(ctx, t);
}

void Final64(NHmacCtx64* ctx, u32 type, u8* t) {
  if (type == kHashSha384) HmacSha384Final(ctx, t);
  else HmacSha512Final(ctx, t);
}

// RFC 5869 expand; the info may lie inside the output, so it is copied first when they overlap.
template <class Key, class Ctx>
i32 Expand(const ExpandOps<Key, Ctx>& ops, void (*final)(Ctx*, u32, u8*), u32 type, i32 hashLength, const u8* prk,
           const u8* info, i32 infoLength, u8* out, i32 outLength) {
  // The block counter is one byte, which limits the output to 255 blocks: 8160 bytes for SHA-256.
  // out is not wiped here because its length is not usable.
  if (!out || outLength <= 0 || outLength > 255 * hashLength) return 0;
  // The unsigned cast makes a negative length huge, so one comparison refuses both. From here on a
  // failure zeroes out, so that old bytes are not taken for a derived key.
  if (!prk || static_cast<u32>(infoLength) > static_cast<u32>(kMaxInfo) || (!info && infoLength > 0)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return 0;
  }
  Key key;
  if (!ops.init(&key, type, prk, hashLength)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return 0;
  }
  u8 stackInfo[kInfoStack];
  u8* heapInfo = nullptr;
  // Each block is written to out before the next one reads info again, so an info inside out would
  // change after the first block.
  if (infoLength > 0 && RangesOverlap(info, static_cast<u64>(infoLength), out, static_cast<u64>(outLength))) {
    if (infoLength <= kInfoStack) {
      memcpy(stackInfo, info, static_cast<size_t>(infoLength));
      info = stackInfo;
    } else {
      heapInfo = static_cast<u8*>(MemAlloc(static_cast<u32>(infoLength)));
      if (!heapInfo) {
        ops.wipeKey(&key);
        WipeBytes(out, static_cast<u64>(outLength));
        return 0;
      }
      memcpy(heapInfo, info, static_cast<size_t>(infoLength));
      info = heapInfo;
    }
  }
  // Sized for the largest digest, that of SHA-512.
  u8 t[64];
  Ctx ctx;
  i32 done = 0;
  // Block i is the HMAC of the previous block, the info and the byte i; the first has no previous
  // block. An 80-byte output with a 32-byte hash takes three rounds that copy 32, 32 and 16 bytes.
  for (i32 i = 1; done < outLength; ++i) {
    ops.begin(&ctx, &key);
    if (i > 1) ops.update(&ctx, t, hashLength);
    if (infoLength > 0) ops.update(&ctx, info, infoLength);
    u8 counter = static_cast<u8>(i);
    ops.update(&ctx, &counter, 1);
    final(&ctx, type, t);
    i32 n = outLength - done < hashLength ? outLength - done : hashLength;
    memcpy(out + done, t, static_cast<size_t>(n));
    done += n;
  }
  WipeBytes(t, sizeof(t));
  ops.wipeCtx(&ctx);
  ops.wipeKey(&key);
  if (heapInfo) {
    WipeBytes(heapInfo, static_cast<u64>(infoLength));
    MemFree(heapInfo);
  } else if (info == stackInfo) {
    // info still points at stackInfo only if the copy was made there.
    WipeBytes(stackInfo, sizeof(stackInfo));
  }
  return outLength;
}

// The entries are positional and must follow the field order of ExpandOps.
const ExpandOps<NHmacKey32, NHmacCtx32> kOps32 = {Hmac32Init, Hmac32Begin, Hmac32Update, HmacKey32Wipe,
                                                 HmacCtx32Wipe};
const ExpandOps<NHmacKey64, NHmacCtx64> kOps64 = {Hmac64Init, Hmac64Begin, Hmac64Update, HmacKey64Wipe,
                                                 HmacCtx64Wipe};

// One set of schedule operations per hash, so each step is written once.
struct ScheduleHash {
  // The digest size, which is also the size of each chained secret and of the binder and finished
  // keys.
  i32 length;
  bool (*extract)(const u8*, i32, const u8*, i32, u8*);
  // Returns the number of bytes written, or 0 when refused.
  i32 (*expandLabel)(const u8*, const char*, const u8*, i32, u8*, i32);
  void (*hashOfEmpty)(u8*);
  void (*hmac)(const void*, i32, const void*, i32, u8*);
};

void Sha256OfEmpty(u8* out) { Sha256Digest(nullptr, 0, out); }

const ScheduleHash kSha256 = {32, HkdfExtractSha256, HkdfExpandLabelSha256, Sha256OfEmpty, HmacSha256};
const ScheduleHash kSha384 = {48, HkdfExtractSha384, HkdfExpandLabelSha384, Sha384OfEmpty, HmacSha384};

// HKDF extract: the salt is the HMAC key and the input keying material is the message. An absent
// salt becomes h zero bytes, and the 48-byte array covers both hashes used here. Bad lengths zero
// the output and return false.
bool Extract(void (*hmac)(const void*, i32, const void*, i32, u8*), i32 h, const u8* salt, i32 saltLength,
             const u8* ikm, i32 ikmLength, u8* out) {
  if (!out) return false;
  if (saltLength < 0 || (!salt && saltLength > 0) || ikmLength < 0 || (!ikm && ikmLength > 0)) {
    memset(out, 0, static_cast<size_t>(h));
    return false;
  }
  u8 zeros[48] = {};
  if (saltLength == 0) {
    salt = zeros;
    saltLength = h;
  }
  hmac(salt, saltLength, ikm, ikmLength, out);
  WipeBytes(zeros, sizeof(zeros));
  return true;
}

i32 ExpandLabel(i32 (*expand)(u32, i32, const u8*, const u8*, i32, u8*, i32), u32 type, i32 h, const u8* secret,
                const char* label, const u8* context, i32 contextLength, u8* out, i32 outLength) {
  // The length is checked before encoding because the wipe below relies on it. With the limit of
  // 255 * h, at most 12240 for SHA-384, it also fits the label's 16-bit length field.
  if (!out || outLength < 1 || outLength > 255 * h) return 0;
  u8 encoded[kLabelBuffer];
  i32 n = HkdfLabelEncode(outLength, label, context, contextLength, encoded);
  if (n == 0) {
    WipeBytes(out, static_cast<u64>(outLength));
    return 0;
  }
  i32 r = expand(type, h, secret, encoded, n, out, outLength);
  WipeBytes(encoded, sizeof(encoded));
  return r;
}

// Without a PSK the input is a hash-length run of zeros, as the TLS 1.3 schedule asks, not an
// empty string. The salt is absent in both cases.
void Early(const ScheduleHash& s, const u8* psk, i32 pskLength, u8* out) {
  u8 zeros[48] = {};
  if (!psk || pskLength <= 0) s.extract(nullptr, 0, zeros, s.length, out);
  else s.extract(nullptr, 0, psk, pskLength, out);
}

// Extract(salt = Derive-Secret(secret, "derived", ""), ikm); the intermediate is wiped.
void ExtractFromDerived(const ScheduleHash& s, const u8* secret, const u8* ikm, i32 ikmLength, u8* out) {
  // The context of "derived" is the hash of an empty transcript, which is a full digest and not a
  // zero-length context.
  u8 empty[48];
  u8 derived[48];
  s.hashOfEmpty(empty);
  bool ok = s.expandLabel(secret, "derived", empty, s.length, derived, s.length) == s.length;
  // There is no result to check, so a failed expansion shows only as an all-zero out.
  if (ok) s.extract(derived, s.length, ikm, ikmLength, out);
  else WipeBytes(out, static_cast<u64>(s.length));
  WipeBytes(derived, sizeof(derived));
}

// Invalid arguments return with out untouched, so the caller must check them beforehand. A null
// shared is accepted with length 0.
void HandshakeSecret(const ScheduleHash& s, const u8* early, const u8* shared, i32 sharedLength, u8* out) {
  if (!early || !out || sharedLength < 0 || (!shared && sharedLength > 0)) return;
  ExtractFromDerived(s, early, shared, sharedLength, out);
}

void MasterSecret(const ScheduleHash& s, const u8* handshakeSecret, u8* out) {
  if (!handshakeSecret || !out) return;
  // No new secret enters at this step; the schedule fills the place with hash-length zeros.
  u8 zeros[48] = {};
  ExtractFromDerived(s, handshakeSecret, zeros, s.length, out);
}

// Turns the byte count into a yes or no, so a refused label or context reads as false. outLength
// must be positive, which the callers here ensure.
bool Full(const ScheduleHash& s, const u8* secret, const char* label, const u8* context, i32 contextLength, u8* out,
          i32 outLength) {
  if (!secret) return false;
  return s.expandLabel(secret, label, context, contextLength, out, outLength) == outLength;
}

// The key and the 12-byte IV come from the same secret under different labels. When the IV step
// fails the key is already written, so on false neither may be used.
bool TrafficKeyIv(const ScheduleHash& s, const u8* secret, i32 keyLength, u8* key, u8* iv) {
  if (keyLength <= 0 || !key || !iv) return false;
  return Full(s, secret, "key", nullptr, 0, key, keyLength) && Full(s, secret, "iv", nullptr, 0, iv, 12);
}

// The label keeps a PSK agreed outside TLS apart from one taken from a ticket, so external must
// match the origin of the PSK behind early.
bool BinderKey(const ScheduleHash& s, const u8* early, bool external, u8* out) {
  u8 empty[48];
  s.hashOfEmpty(empty);
  return Full(s, early, external ? "ext binder" : "res binder", empty, s.length, out, s.length);
}

// The binder is an HMAC over the transcript hash, keyed with a "finished" key expanded from the
// binder key. hash must hold a full digest of s.length bytes. On failure out is not written.
bool PskBinder(const ScheduleHash& s, const u8* binderKey, const u8* hash, u8* out) {
  if (!hash || !out) return false;
  u8 finishedKey[48];
  bool ok = Full(s, binderKey, "finished", nullptr, 0, finishedKey, s.length);
  if (ok) s.hmac(finishedKey, s.length, hash, s.length, out);
  WipeBytes(finishedKey, sizeof(finishedKey));
  return ok;
}

}  // namespace

bool HkdfExtractSha256(const u8* salt, i32 saltLength, const u8* ikm, i32 ikmLength, u8 out[32]) {
  return Extract(HmacSha256, 32, salt, saltLength, ikm, ikmLength, out);
}

bool HkdfExtractSha384(const u8* salt, i32 saltLength, const u8* ikm, i32 ikmLength, u8 out[48]) {
  return Extract(HmacSha384, 48, salt, saltLength, ikm, ikmLength, out);
}

// Type and length must match, since Expand uses hashLength both to feed each block back and to
// copy it out. An unknown pair zeroes out.
i32 HkdfExpand32(u32 type, i32 hashLength, const u8* prk, const u8* info, i32 infoLength, u8* out, i32 outLength) {
  bool known = (type == kHashSha1 && hashLength == 20) || (type == kHashSha256 && hashLength == 32);
  if (!known) {
    if (out && outLength > 0) WipeBytes(out, static_cast<u64>(outLength));
    return 0;
  }
  return Expand(kOps32, Final32, type, hashLength, prk, info, infoLength, out, outLength);
}

// The same check for the other family: SHA-384 with 48 or SHA-512 with 64.
i32 HkdfExpand64(u32 type, i32 hashLength, const u8* prk, const u8* info, i32 infoLength, u8* out, i32 outLength) {
  bool known = (type == kHashSha384 && hashLength == 48) || (type == kHashSha512 && hashLength == 64);
  if (!known) {
    if (out && outLength > 0) WipeBytes(out, static_cast<u64>(outLength));
    return 0;
  }
  return Expand(kOps64, Final64, type, hashLength, prk, info, infoLength, out, outLength);
}

// Builds the HkdfLabel structure and returns its size, or 0 when refused. For length 16, label
// "key" and no context it writes 00 10, 09, "tls13 key" and 00, which is 13 bytes. There is no
// capacity argument: out must have room for 10 bytes plus label and context.
i32 HkdfLabelEncode(i32 outLength, const char* label, const u8* context, i32 contextLength, u8* out) {
  if (!label || !out || static_cast<u32>(contextLength) > 255u || (!context && contextLength > 0)) return 0;
  i32 labelLength = 0;
  while (labelLength < 251 && label[labelLength]) ++labelLength;
  // The prefix and label share a one-byte length, and 6 + 249 = 255. The scan stops at 251, enough
  // to tell that a label is too long without reading it to the end.
  if (labelLength == 0 || labelLength > 249) return 0;
  out[0] = static_cast<u8>(outLength >> 8);
  out[1] = static_cast<u8>(outLength);
  out[2] = static_cast<u8>(6 + labelLength);
  memcpy(out + 3, "tls13 ", 6);
  memcpy(out + 9, label, static_cast<size_t>(labelLength));
  out[9 + labelLength] = static_cast<u8>(contextLength);
  if (contextLength > 0) memcpy(out + 10 + labelLength, context, static_cast<size_t>(contextLength));
  return 10 + labelLength + contextLength;
}

i32 HkdfExpandLabelSha256(const u8 secret[32], const char* label, const u8* context, i32 contextLength, u8* out,
                          i32 outLength) {
  return ExpandLabel(HkdfExpand32, kHashSha256, 32, secret, label, context, contextLength, out, outLength);
}

i32 HkdfExpandLabelSha384(const u8 secret[48], const char* label, const u8* context, i32 contextLength, u8* out,
                          i32 outLength) {
  return ExpandLabel(HkdfExpand64, kHashSha384, 48, secret, label, context, contextLength, out, outLength);
}

void Sha384OfEmpty(u8 out[48]) { Sha384Bytes(nullptr, 0, out); }

// Pass a null psk or length 0 for a handshake without a PSK.
void EarlySecretSha256(const u8* psk, i32 pskLength, u8 out[32]) { Early(kSha256, psk, pskLength, out); }
void EarlySecretSha384(const u8* psk, i32 pskLength, u8 out[48]) { Early(kSha384, psk, pskLength, out); }

void HandshakeSecretSha256(const u8 early[32], const u8* shared, i32 sharedLength, u8 out[32]) {
  HandshakeSecret(kSha256, early, shared, sharedLength, out);
}
void HandshakeSecretSha384(const u8 early[48], const u8* shared, i32 sharedLength, u8 out[48]) {
  HandshakeSecret(kSha384, early, shared, sharedLength, out);
}
void MasterSecretSha256(const u8 handshakeSecret[32], u8 out[32]) { MasterSecret(kSha256, handshakeSecret, out); }
void MasterSecretSha384(const u8 handshakeSecret[48], u8 out[48]) { MasterSecret(kSha384, handshakeSecret, out); }

// hash goes in as the context, normally a transcript hash. Its length may be 0 to 255, while the
// output is always one digest long.
bool DeriveSecretSha256(const u8 secret[32], const char* label, const u8* hash, i32 hashLength, u8 out[32]) {
  return hashLength >= 0 && Full(kSha256, secret, label, hash, hashLength, out, 32);
}
bool DeriveSecretSha384(const u8 secret[48], const char* label, const u8* hash, i32 hashLength, u8 out[48]) {
  return hashLength >= 0 && Full(kSha384, secret, label, hash, hashLength, out, 48);
}
// keyLength depends on the cipher, not the hash: 16 for AES-128-GCM and 32 for ChaCha20-Poly1305,
// both of which use SHA-256.
bool TrafficKeyIvSha256(const u8 secret[32], i32 keyLength, u8* key, u8 iv[12]) {
  return TrafficKeyIv(kSha256, secret, keyLength, key, iv);
}
bool TrafficKeyIvSha384(const u8 secret[48], i32 keyLength, u8* key, u8 iv[12]) {
  return TrafficKeyIv(kSha384, secret, keyLength, key, iv);
}
// The step behind KeyUpdate. It gives only the next secret; the new key and IV must then be
// derived from that with TrafficKeyIvSha256.
bool NextTrafficSecretSha256(const u8 secret[32], u8 out[32]) {
  return Full(kSha256, secret, "traffic upd", nullptr, 0, out, 32);
}
bool NextTrafficSecretSha384(const u8 secret[48], u8 out[48]) {
  return Full(kSha384, secret, "traffic upd", nullptr, 0, out, 48);
}
// baseKey is the traffic secret of the side whose Finished is made or checked.
bool FinishedKeySha256(const u8 baseKey[32], u8 out[32]) { return Full(kSha256, baseKey, "finished", nullptr, 0, out, 32); }
bool FinishedKeySha384(const u8 baseKey[48], u8 out[48]) { return Full(kSha384, baseKey, "finished", nullptr, 0, out, 48); }
bool BinderKeySha256(const u8 early[32], bool external, u8 out[32]) { return BinderKey(kSha256, early, external, out); }
bool BinderKeySha384(const u8 early[48], bool external, u8 out[48]) { return BinderKey(kSha384, early, external, out); }
bool PskBinderSha256(const u8 binderKey[32], const u8 hash[32], u8 out[32]) {
  return PskBinder(kSha256, binderKey, hash, out);
}
bool PskBinderSha384(const u8 binderKey[48], const u8 hash[48], u8 out[48]) {
  return PskBinder(kSha384, binderKey, hash, out);
}
// In TLS 1.3 this hash covers the transcript up to and including the client's Finished, so it is
// later than the one used for the application secrets.
bool ResumptionMasterSecretSha256(const u8 master[32], const u8 hash[32], u8 out[32]) {
  return Full(kSha256, master, "res master", hash, 32, out, 32);
}
bool ResumptionMasterSecretSha384(const u8 master[48], const u8 hash[48], u8 out[48]) {
  return Full(kSha384, master, "res master", hash, 48, out, 48);
}
// The nonce comes from the session ticket, so tickets of one connection with different nonces give
// different PSKs. It may be empty, and one over 255 bytes is refused by the encoder. The result is
// the psk for a later EarlySecretSha256.
bool ResumptionPskSha256(const u8 resumptionSecret[32], const u8* nonce, i32 nonceLength, u8 out[32]) {
  return nonceLength >= 0 && Full(kSha256, resumptionSecret, "resumption", nonce, nonceLength, out, 32);
}
bool ResumptionPskSha384(const u8 resumptionSecret[48], const u8* nonce, i32 nonceLength, u8 out[48]) {
  return nonceLength >= 0 && Full(kSha384, resumptionSecret, "resumption", nonce, nonceLength, out, 48);
}
