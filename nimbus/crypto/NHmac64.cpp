// The 64 set of the HMAC family: SHA-384, SHA-512, SHA-512/224 and SHA-512/256 over Sha512Compress.
#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "NClasses/NSha512.h"
#include "NHmac.h"
#include "NWipe.h"

namespace {

// Unlike the byte tables of the 32 set, these are native words, the form Sha512Compress works on;
// StoreDigest64 does the byte swapping at the end.
const u64 kSha512_224Initial[8] = {0x8C3D37C819544DA2ull, 0x73E1996689DCD4D6ull, 0x1DFAB7AE32FF9C82ull,
                                   0x679DD514582F9FCFull, 0x0F6D2B697BD44DA8ull, 0x77E36F7304C48942ull,
                                   0x3F9D85A86A1D36C8ull, 0x1112E6AD91D692A1ull};
const u64 kSha512_256Initial[8] = {0x22312194FC2BF72Cull, 0x9F555FA3C84C64C2ull, 0x2393B86B6F53B151ull,
                                   0x963877195940EABDull, 0x96283EE2A88EFFE3ull, 0xBE5E1E2553863992ull,
                                   0x2B0199FC2C85B8AAull, 0x0EB72DDC81C52CA2ull};

// Relies on the four codes being consecutive, 3 to 6. SHA-224 has code 7 and so falls outside the
// range.
bool IsSet64(u32 type) {
  u8 t = static_cast<u8>(type);
  return t >= kHashSha384 && t <= kHashSha512_256;
}

// Hmac64Update tests only for 255, so the zeroed type has to be replaced by it after the wipe. The
// context must not be null.
void Poison(NHmacCtx64* ctx) {
  HmacCtx64Wipe(ctx);
  ctx->type = kHashNone;
}

// 0x80 after `used` bytes of `block`, zeros, and the 128-bit big-endian bit count (upper half zero).
void PadAndCompress(u8* block, i32 used, u64 bits, u64* state) {
  block[used++] = 0x80;
  // The count field takes 16 bytes, so the limit is 112: 111 message bytes and the 0x80 still fit
  // in one block, while 112 make 113 and force a second compression.
  if (used > 112) {
    memset(block + used, 0, static_cast<size_t>(128 - used));
    Sha512Compress(block, 1, state);
    used = 0;
  }
  // Clearing up to 120 rather than 112 also writes the zero upper half of the count. With 3 bytes
  // used, bytes 4..119 become zero and 120..127 take the bit count.
  memset(block + used, 0, static_cast<size_t>(120 - used));
  DigestStoreBe64(block + 120, bits);
  Sha512Compress(block, 1, state);
}

}  // namespace

// The four hashes share one compression function and differ only in initial state and digest
// length, so this choice is all that sets them apart. Null output pointers are skipped, and a code
// outside the set writes nothing.
bool Hash64InitState(u32 type, i32* digestLength, u64 state[8]) {
  u8 t = static_cast<u8>(type);
  if (!IsSet64(t)) return false;
  const u64* initial = t == kHashSha384   ? kSha384InitialState
                       : t == kHashSha512 ? kSha512InitialState
                       : t == kHashSha512_224 ? kSha512_224Initial
                                              : kSha512_256Initial;
  if (digestLength) *digestLength = t == kHashSha384 ? 48 : t == kHashSha512 ? 64 : t == kHashSha512_224 ? 28 : 32;
  if (state) memcpy(state, initial, 64);
  return true;
}

void StoreDigest64(const u64 state[8], u8* out, i32 length) {
  if (!state || !out || length <= 0) return;
  i32 words = length / 8;
  for (i32 i = 0; i < words; ++i) DigestStoreBe64(out + 8 * i, state[i]);
  // Handles SHA-512/224: 28 bytes are three whole words and then the upper half of the fourth,
  // whose big-endian bytes come first. The other digest lengths of the set are multiples of 8.
  if (length % 8 == 4) DigestStoreBe32(out + 8 * words, static_cast<u32>(state[words] >> 32));
}

void Hash64Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength) {
  u64 state[8];
  i32 digestLength = 0;
  if (!out || outLength <= 0) return;
  if (!Hash64InitState(type, &digestLength, state) || length < 0 || (!data && length > 0)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  const u8* p = static_cast<const u8*>(data);
  // For 300 bytes, two blocks are compressed from the input, 44 bytes go through the padded tail,
  // and the count is 2400 bits.
  i32 whole = length / 128;
  if (whole > 0) Sha512Compress(p, static_cast<u64>(whole), state);
  u8 block[128];
  i32 tail = length - whole * 128;
  if (tail > 0) memcpy(block, p + whole * 128, static_cast<size_t>(tail));
  PadAndCompress(block, tail, static_cast<u64>(length) * 8, state);
  u8 digest[64];
  StoreDigest64(state, digest, digestLength);
  // The output may differ in size from the digest: a shorter one gets the leading bytes, a longer
  // one is completed with zeros.
  i32 n = outLength < digestLength ? outLength : digestLength;
  memcpy(out, digest, static_cast<size_t>(n));
  if (outLength > n) memset(out + n, 0, static_cast<size_t>(outLength - n));
  WipeBytes(block, sizeof block);
  WipeBytes(digest, sizeof digest);
  WipeBytes(state, sizeof state);
}

bool Hmac64Init(NHmacKey64* key, u32 type, const void* keyBytes, i32 keyLength) {
  if (!key) return false;
  u64 initial[8];
  i32 digestLength = 0;
  if (!Hash64InitState(type, &digestLength, initial) || keyLength < 0 || (!keyBytes && keyLength > 0)) {
    HmacKey64Wipe(key);
    return false;
  }
  u8 block[128] = {};
  // Keys up to and including 128 bytes are used directly. A 200-byte SHA-512/224 key is reduced to
  // a 28-byte digest, and the other 100 bytes of the block stay zero.
  if (keyLength > 128)
    Hash64Oneshot(type, keyBytes, keyLength, block, digestLength);
  else if (keyLength > 0)
    memcpy(block, keyBytes, static_cast<size_t>(keyLength));
  u8 pad[128];
  memcpy(key->inner, initial, sizeof initial);
  memcpy(key->outer, initial, sizeof initial);
  // XORing the whole block, including the zeros after a short key, gives the full pad block. The
  // saved states let each message start after it without touching the key bytes again.
  for (int i = 0; i < 128; ++i) pad[i] = block[i] ^ 0x36;
  Sha512Compress(pad, 1, key->inner);
  for (int i = 0; i < 128; ++i) pad[i] = block[i] ^ 0x5c;
  Sha512Compress(pad, 1, key->outer);
  key->digestLength = static_cast<u8>(digestLength);
  key->type = static_cast<u8>(type);
  WipeBytes(block, sizeof block);
  WipeBytes(pad, sizeof pad);
  return true;
}

bool Hmac64Begin(NHmacCtx64* ctx, const NHmacKey64* key) {
  if (!ctx) return false;
  // An invalid key also poisons the context, so a caller who ignores the result gets zeros from
  // Hmac64Final and not a MAC from old state.
  if (!key || key->type == kHashNone || !IsSet64(key->type)) {
    Poison(ctx);
    return false;
  }
  memcpy(ctx->outer, key->outer, sizeof ctx->outer);
  memcpy(ctx->inner, key->inner, sizeof ctx->inner);
  memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->fill = 0;
  // Accounts for the 128-byte inner pad block already compressed into the state; a 10-byte message
  // therefore ends with 1024 + 80 = 1104 bits.
  ctx->bitCount = 1024;
  ctx->type = key->type;
  return true;
}

void Hmac64Start(NHmacCtx64* ctx, u32 type, const void* keyBytes, i32 keyLength) {
  if (!ctx) return;
  NHmacKey64 key;
  if (!Hmac64Init(&key, type, keyBytes, keyLength))
    Poison(ctx);
  else
    Hmac64Begin(ctx, &key);
  // Runs on both paths, because the stack copy holds the prepared states; the context has its own
  // copies by now.
  HmacKey64Wipe(&key);
}

void Hmac64Update(NHmacCtx64* ctx, const void* data, i32 length) {
  if (!ctx || ctx->type == kHashNone || length == 0) return;
  if (length < 0 || !data) {
    // Marks the context without wiping it. Later updates return early, and Hmac64Final writes
    // zeros and wipes the record.
    ctx->type = kHashNone;
    return;
  }
  const u8* p = static_cast<const u8*>(data);
  ctx->bitCount += static_cast<u64>(length) * 8;
  // Keeps the copy below inside the buffer if the record holds an impossible fill, at the cost of
  // dropping the waiting bytes.
  if (ctx->fill < 0 || ctx->fill > 127) ctx->fill = 0;
  if (ctx->fill > 0) {
    // With fill 120 and 10 new bytes, 8 complete the block and it is compressed; the remaining 2
    // move to the start of the buffer and fill becomes 2.
    i32 take = 128 - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->buffer + ctx->fill, p, static_cast<size_t>(take));
    ctx->fill += take;
    p += take;
    length -= take;
    if (ctx->fill < 128) return;
    Sha512Compress(ctx->buffer, 1, ctx->inner);
    ctx->fill = 0;
  }
  i32 whole = length / 128;
  if (whole > 0) Sha512Compress(p, static_cast<u64>(whole), ctx->inner);
  p += whole * 128;
  length -= whole * 128;
  // The buffer is empty at this point, so the remainder, at most 127 bytes, goes to its start.
  if (length > 0) memcpy(ctx->buffer, p, static_cast<size_t>(length));
  ctx->fill = length;
}

void Hmac64Final(NHmacCtx64* ctx, u32 type, u8* out, i32 outLength) {
  if (!out || outLength <= 0) return;
  if (!ctx) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  i32 digestLength = 0;
  u8 t = static_cast<u8>(type);
  // The requested code must match the one the context was started with, so a SHA-384 context
  // cannot be finished as SHA-512. A mismatch costs the context, which cannot be finished again
  // with the right code.
  if (t != ctx->type || !Hash64InitState(t, &digestLength, nullptr) || outLength != digestLength) {
    WipeBytes(out, static_cast<u64>(outLength));
    Poison(ctx);
    return;
  }
  i32 fill = (ctx->fill < 0 || ctx->fill > 127) ? 0 : ctx->fill;
  PadAndCompress(ctx->buffer, fill, ctx->bitCount, ctx->inner);
  u8 block[128] = {};
  StoreDigest64(ctx->inner, block, digestLength);
  u64 state[8];
  memcpy(state, ctx->outer, sizeof state);
  // For SHA-384 the outer message is 128 + 48 = 176 bytes, or 1408 bits. Even a 64-byte inner
  // digest leaves room for the padding in one block.
  PadAndCompress(block, digestLength, static_cast<u64>(128 + digestLength) * 8, state);
  StoreDigest64(state, out, digestLength);
  WipeBytes(block, sizeof block);
  WipeBytes(state, sizeof state);
  HmacCtx64Wipe(ctx);
}

void HmacSha384Final(NHmacCtx64* ctx, u8 out[48]) { Hmac64Final(ctx, kHashSha384, out, 48); }
void HmacSha512Final(NHmacCtx64* ctx, u8 out[64]) { Hmac64Final(ctx, kHashSha512, out, 64); }

void Hmac64MacShort(const NHmacKey64* key, const void* message, i32 length, u8* out) {
  if (!out || !key || key->type == kHashNone || !IsSet64(key->type)) return;
  i32 digestLength = key->digestLength;
  // A negative length becomes a large unsigned value and is rejected by the same test. A null
  // message is accepted when the length is 0.
  if (static_cast<u32>(length) > 111 || (!message && length > 0)) {
    if (digestLength > 0 && digestLength <= 64) WipeBytes(out, static_cast<u64>(digestLength));
    return;
  }
  // The length comes from the key record, so it is checked before it is used to size copies into
  // the 128-byte block and out.
  if (digestLength <= 0 || digestLength > 64) return;
  u8 block[128];
  u64 state[8];
  if (length > 0) memcpy(block, message, static_cast<size_t>(length));
  memcpy(state, key->inner, sizeof state);
  PadAndCompress(block, length, static_cast<u64>(128 + length) * 8, state);
  StoreDigest64(state, block, digestLength);
  // The inner digest is already in the block, so the state can be reused for the outer pass, which
  // keeps the key record unchanged.
  memcpy(state, key->outer, sizeof state);
  PadAndCompress(block, digestLength, static_cast<u64>(128 + digestLength) * 8, state);
  StoreDigest64(state, out, digestLength);
  WipeBytes(block, sizeof block);
  WipeBytes(state, sizeof state);
}

void HmacSha384(const void* key, i32 keyLength, const void* message, i32 length, u8 out[48]) {
  if (!out) return;
  NHmacCtx64 ctx;
  // A failed start or a rejected message leaves the type at 255, and Hmac64Final then fills out
  // with 48 zeros.
  Hmac64Start(&ctx, kHashSha384, key, keyLength);
  if (length != 0) Hmac64Update(&ctx, message, length);
  Hmac64Final(&ctx, kHashSha384, out, 48);
  HmacCtx64Wipe(&ctx);
}

void HmacCtx64Wipe(NHmacCtx64* ctx) {
  if (ctx) WipeBytes(ctx, sizeof *ctx);
}

void HmacKey64Wipe(NHmacKey64* key) {
  if (!key) return;
  WipeBytes(key, sizeof *key);
  // Hmac64Begin and Hmac64MacShort recognise an unusable key by this code.
  key->type = kHashNone;
}
