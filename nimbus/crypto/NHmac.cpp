// HMAC once for any hash of the family: the generic steps take the hash class and the chaining states
// as memory, and the two record sets (32-bit and 64-bit state words, 64- and 128-byte blocks) reach them
// through one template over the record types.
#include "NHmac.h"

#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "NHashClass.h"
#include "NWipe.h"

namespace {

// Ties a key record to its context record and block size. The general template has no body, so any
// other key type fails to compile.
template <class Key>
struct NHmacSet;

template <>
struct NHmacSet<NHmacKey32> {
  typedef NHmacCtx32 Ctx;
  static const i32 kBlock = 64;
};

template <>
struct NHmacSet<NHmacKey64> {
  typedef NHmacCtx64 Ctx;
  static const i32 kBlock = 128;
};

// The longest message whose MAC takes one inner block: 0x80 and the bit count must fit behind it.
constexpr i32 ShortLimit(i32 block) { return block - 1 - block / 8; }

template <class Record>
void WipeRecord(Record* r) {
  if (r) WipeBytes(r, sizeof *r);
}

// The type is set after the wipe, so the marker holds whatever value kHashNone has. Update then
// ignores the context, and Final answers with a wiped output.
template <class Ctx>
void Poison(Ctx* ctx) {
  WipeRecord(ctx);
  ctx->type = kHashNone;
}

template <class Key>
void WipeKey(Key* key) {
  if (!key) return;
  WipeBytes(key, sizeof *key);
  key->type = kHashNone;
}

// The key block XOR each pad, compressed from the initial state into inner and outer.
void PrepareStates(const NHashClass* cls, const u8* keyBytes, i32 keyLength, void* inner, void* outer) {
  // The zeroed block supplies HMAC's padding for short keys; a null key of length 0 leaves it all
  // zero.
  u8 block[128] = {}, pad[128];
  const i32 b = cls->blockSize;
  // Only keys longer than a block are hashed first. With SHA-256, 64 bytes are used as they are,
  // while 65 bytes become a 32-byte digest followed by 32 zeros.
  if (keyLength > b)
    HashClassDigest(cls, keyBytes, keyLength, block, cls->digestLength);
  else if (keyLength > 0)
    memcpy(block, keyBytes, static_cast<size_t>(keyLength));
  memcpy(inner, cls->initial, static_cast<size_t>(cls->stateBytes));
  memcpy(outer, cls->initial, static_cast<size_t>(cls->stateBytes));
  for (i32 i = 0; i < b; ++i) pad[i] = block[i] ^ 0x36;
  // Each pad fills exactly one block, so a later MAC can resume from these two states without
  // needing the key bytes again.
  cls->blocks(pad, 1, inner);
  for (i32 i = 0; i < b; ++i) pad[i] = block[i] ^ 0x5c;
  cls->blocks(pad, 1, outer);
  WipeBytes(block, sizeof block);
  WipeBytes(pad, sizeof pad);
}

// The outer hash over the inner digest: always exactly one block.
void OuterHash(const NHashClass* cls, const void* innerState, const void* outer, u8* out) {
  u8 block[128] = {};
  u64 state[8];
  cls->store(innerState, block, cls->digestLength);
  // Working on a copy leaves the caller's outer state intact, which lets one key serve many
  // messages.
  memcpy(state, outer, static_cast<size_t>(cls->stateBytes));
  // The count includes the pad block already absorbed into outer: for SHA-256 it is (64 + 32) * 8
  // = 768 bits.
  HashClassPadFinal(cls, block, cls->digestLength, static_cast<u64>(cls->blockSize + cls->digestLength) * 8, state);
  cls->store(state, out, cls->digestLength);
  WipeBytes(block, sizeof block);
  WipeBytes(state, sizeof state);
}

template <class Key>
bool Init(Key* key, u32 type, const void* keyBytes, i32 keyLength) {
  if (!key) return false;
  const NHashClass* cls = HashClassFor(type, NHmacSet<Key>::kBlock);
  // Bad input leaves the key marked kHashNone, so a caller that ignores the return value gets a
  // refusal from Begin and MacShort.
  if (!cls || keyLength < 0 || (!keyBytes && keyLength > 0)) {
    WipeKey(key);
    return false;
  }
  PrepareStates(cls, static_cast<const u8*>(keyBytes), keyLength, key->inner, key->outer);
  key->digestLength = static_cast<u8>(cls->digestLength);
  key->type = cls->type;
  return true;
}

template <class Key>
bool Begin(typename NHmacSet<Key>::Ctx* ctx, const Key* key) {
  if (!ctx) return false;
  // The class lookup also rejects a record whose type belongs to the other block size.
  if (!key || key->type == kHashNone || !HashClassFor(key->type, NHmacSet<Key>::kBlock)) {
    Poison(ctx);
    return false;
  }
  memcpy(ctx->outer, key->outer, sizeof ctx->outer);
  memcpy(ctx->inner, key->inner, sizeof ctx->inner);
  memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->fill = 0;
  // The inner state has already absorbed the key's pad block, so counting starts at 512 bits for
  // 64-byte blocks and 1024 for 128-byte ones.
  ctx->bitCount = 8 * NHmacSet<Key>::kBlock;
  ctx->type = key->type;
  return true;
}

template <class Key>
void Start(typename NHmacSet<Key>::Ctx* ctx, u32 type, const void* keyBytes, i32 keyLength) {
  if (!ctx) return;
  Key key;
  // A failed Init poisons the context, because this function has no return value to report the
  // failure; it shows up as a wiped output in Final.
  if (!Init(&key, type, keyBytes, keyLength))
    Poison(ctx);
  else
    Begin(ctx, &key);
  WipeKey(&key);
}

template <class Ctx>
void Update(Ctx* ctx, const void* data, i32 length, i32 block) {
  // Length 0 is tested before the pointer, so null data with no bytes is a harmless no-op.
  if (!ctx || ctx->type == kHashNone || length == 0) return;
  // Marking the type is enough to make later updates do nothing and Final refuse, so a partly fed
  // message never yields a MAC.
  if (length < 0 || !data) {
    ctx->type = kHashNone;
    return;
  }
  const NHashClass* cls = HashClassFor(ctx->type, block);
  if (!cls) {
    Poison(ctx);
    return;
  }
  const u8* p = static_cast<const u8*>(data);
  ctx->bitCount += static_cast<u64>(length) * 8;
  // Keeps the copy below within the buffer even if the record holds a fill outside 0..block - 1;
  // whatever was buffered is then dropped.
  if (ctx->fill < 0 || ctx->fill >= block) ctx->fill = 0;
  // Completes a pending block first. With 60 bytes held and 10 arriving, 4 fill the block, which
  // is compressed, and the other 6 are buffered below.
  if (ctx->fill > 0) {
    i32 take = block - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->buffer + ctx->fill, p, static_cast<size_t>(take));
    ctx->fill += take;
    p += take;
    length -= take;
    if (ctx->fill < block) return;
    cls->blocks(ctx->buffer, 1, ctx->inner);
    ctx->fill = 0;
  }
  // Whole blocks are compressed straight from the caller's memory, without passing through the
  // buffer.
  i32 whole = length / block;
  if (whole > 0) cls->blocks(p, static_cast<u64>(whole), ctx->inner);
  p += whole * block;
  length -= whole * block;
  if (length > 0) memcpy(ctx->buffer, p, static_cast<size_t>(length));
  // A full block is never left waiting, so fill stays below block and Final has room for the 0x80
  // byte.
  ctx->fill = length;
}

// Ends the inner hash with padding, runs the outer hash over its digest and wipes the context,
// which needs a new Begin or Start before its next message. With no usable output it returns early
// and leaves the context as it was.
template <class Ctx>
void Final(Ctx* ctx, u32 type, u8* out, i32 outLength, i32 block) {
  if (!out || outLength <= 0) return;
  if (!ctx) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  u8 t = static_cast<u8>(type);
  const NHashClass* cls = HashClassFor(t, block);
  // The caller repeats the type as a cross-check, and the length must be the full digest:
  // truncated MACs are refused, with the output wiped and the context poisoned.
  if (t != ctx->type || !cls || outLength != cls->digestLength) {
    WipeBytes(out, static_cast<u64>(outLength));
    Poison(ctx);
    return;
  }
  i32 fill = (ctx->fill < 0 || ctx->fill >= block) ? 0 : ctx->fill;
  HashClassPadFinal(cls, ctx->buffer, fill, ctx->bitCount, ctx->inner);
  OuterHash(cls, ctx->inner, ctx->outer, out);
  WipeRecord(ctx);
}

// Computes a MAC directly from the prepared key states, with no context, for messages that fit
// with their padding into one inner block: up to 55 bytes for 64-byte blocks and 111 for 128-byte
// ones.
template <class Key>
void MacShort(const Key* key, const void* message, i32 length, u8* out) {
  const i32 block = NHmacSet<Key>::kBlock;
  // Without a valid key type the digest length is unknown, so out is left untouched here.
  if (!out || !key || key->type == kHashNone) return;
  const NHashClass* cls = HashClassFor(key->type, block);
  if (!cls) return;
  const i32 digestLength = key->digestLength;
  const i32 stateBytes = static_cast<i32>(sizeof key->inner);
  // The unsigned comparison also catches negative lengths: -1 becomes 4294967295, far above the
  // limit.
  if (static_cast<u32>(length) > static_cast<u32>(ShortLimit(block)) || (!message && length > 0)) {
    if (digestLength > 0 && digestLength <= stateBytes) WipeBytes(out, static_cast<u64>(digestLength));
    return;
  }
  if (digestLength <= 0 || digestLength > stateBytes) return;
  u8 buffer[128];
  u64 state[8];
  // The rest of the buffer may stay uninitialised, because the padding step writes every byte
  // behind the message.
  if (length > 0) memcpy(buffer, message, static_cast<size_t>(length));
  memcpy(state, key->inner, sizeof key->inner);
  // A 20-byte message in a 64-byte block counts as (64 + 20) * 8 = 672 bits, the inner pad block
  // included.
  HashClassPadFinal(cls, buffer, length, static_cast<u64>(block + length) * 8, state);
  OuterHash(cls, state, key->outer, out);
  WipeBytes(buffer, sizeof buffer);
  WipeBytes(state, sizeof state);
}

// Hash32InitState and Hash64InitState: the class's sizes and initial state within one block size.
bool InitState(u32 type, i32 block, i32* digestLength, i32* words, void* state) {
  const NHashClass* cls = HashClassFor(type, block);
  if (!cls) return false;
  // Each output is optional; a null pointer skips it. On an unknown type nothing is written.
  if (digestLength) *digestLength = cls->digestLength;
  if (words) *words = cls->stateWords;
  if (state) memcpy(state, cls->initial, static_cast<size_t>(cls->stateBytes));
  return true;
}

void Oneshot(u32 type, i32 block, const void* data, i32 length, u8* out, i32 outLength) {
  if (!out || outLength <= 0) return;
  const NHashClass* cls = HashClassFor(type, block);
  // Failure shows only as a wiped output. Unlike Final, any positive outLength is accepted: a
  // shorter one truncates the digest, a longer one is filled with zeros.
  if (!cls || length < 0 || (!data && length > 0)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  HashClassDigest(cls, static_cast<const u8*>(data), length, out, outLength);
}

}  // namespace

bool Hmac32Init(NHmacKey32* key, u32 type, const void* keyBytes, i32 keyLength) {
  return Init(key, type, keyBytes, keyLength);
}
bool Hmac64Init(NHmacKey64* key, u32 type, const void* keyBytes, i32 keyLength) {
  return Init(key, type, keyBytes, keyLength);
}
bool Hmac32Begin(NHmacCtx32* ctx, const NHmacKey32* key) { return Begin(ctx, key); }
bool Hmac64Begin(NHmacCtx64* ctx, const NHmacKey64* key) { return Begin(ctx, key); }
void Hmac32Start(NHmacCtx32* ctx, u32 type, const void* keyBytes, i32 keyLength) {
  Start<NHmacKey32>(ctx, type, keyBytes, keyLength);
}
void Hmac64Start(NHmacCtx64* ctx, u32 type, const void* keyBytes, i32 keyLength) {
  Start<NHmacKey64>(ctx, type, keyBytes, keyLength);
}
void Hmac32Update(NHmacCtx32* ctx, const void* data, i32 length) { Update(ctx, data, length, 64); }
void Hmac64Update(NHmacCtx64* ctx, const void* data, i32 length) { Update(ctx, data, length, 128); }
void Hmac32Final(NHmacCtx32* ctx, u32 type, u8* out, i32 outLength) { Final(ctx, type, out, outLength, 64); }
void Hmac64Final(NHmacCtx64* ctx, u32 type, u8* out, i32 outLength) { Final(ctx, type, out, outLength, 128); }
void HmacSha1Final(NHmacCtx32* ctx, u8 out[20]) { Hmac32Final(ctx, kHashSha1, out, 20); }
void HmacSha256Final(NHmacCtx32* ctx, u8 out[32]) { Hmac32Final(ctx, kHashSha256, out, 32); }
void HmacSha384Final(NHmacCtx64* ctx, u8 out[48]) { Hmac64Final(ctx, kHashSha384, out, 48); }
void HmacSha512Final(NHmacCtx64* ctx, u8 out[64]) { Hmac64Final(ctx, kHashSha512, out, 64); }
void Hmac32MacShort(const NHmacKey32* key, const void* message, i32 length, u8* out) {
  MacShort(key, message, length, out);
}
void Hmac64MacShort(const NHmacKey64* key, const void* message, i32 length, u8* out) {
  MacShort(key, message, length, out);
}

void HmacSha256(const void* key, i32 keyLength, const void* message, i32 length, u8 out[32]) {
  if (!out) return;
  NHmacCtx32 ctx;
  Hmac32Start(&ctx, kHashSha256, key, keyLength);
  // A negative length is passed on deliberately unfiltered: Update invalidates the context and
  // Final then wipes out. A failed start ends the same way.
  if (length != 0) Hmac32Update(&ctx, message, length);
  Hmac32Final(&ctx, kHashSha256, out, 32);
  HmacCtx32Wipe(&ctx);
}

// Same sequence over the 128-byte block records, with the same wiped output on bad input.
void HmacSha384(const void* key, i32 keyLength, const void* message, i32 length, u8 out[48]) {
  if (!out) return;
  NHmacCtx64 ctx;
  Hmac64Start(&ctx, kHashSha384, key, keyLength);
  if (length != 0) Hmac64Update(&ctx, message, length);
  Hmac64Final(&ctx, kHashSha384, out, 48);
  HmacCtx64Wipe(&ctx);
}

void HmacCtx32Wipe(NHmacCtx32* ctx) { WipeRecord(ctx); }
void HmacCtx64Wipe(NHmacCtx64* ctx) { WipeRecord(ctx); }
// Unlike the context wipes above, these also set the type to kHashNone, so a wiped key is refused
// by Begin and MacShort.
void HmacKey32Wipe(NHmacKey32* key) { WipeKey(key); }
void HmacKey64Wipe(NHmacKey64* key) { WipeKey(key); }

bool Hash32InitState(u32 type, i32* digestLength, i32* words, u32 state[8]) {
  return InitState(type, 64, digestLength, words, state);
}
bool Hash64InitState(u32 type, i32* digestLength, u64 state[8]) {
  return InitState(type, 128, digestLength, nullptr, state);
}
void Hash32Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength) {
  Oneshot(type, 64, data, length, out, outLength);
}
void Hash64Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength) {
  Oneshot(type, 128, data, length, out, outLength);
}

void StoreDigest32(const u32 state[8], u8* out, i32 length) {
  if (!state || !out || length <= 0) return;
  // The state's memory is already the digest's byte string.
  for (i32 i = 0; i < length / 4; ++i) memcpy(out + 4 * i, &state[i], 4);
}

void StoreDigest64(const u64 state[8], u8* out, i32 length) {
  if (!state || !out || length <= 0) return;
  i32 words = length / 8;
  for (i32 i = 0; i < words; ++i) DigestStoreBe64(out + 8 * i, state[i]);
  // A digest may end in half a word. For 28 bytes, three words give 24 and the upper half of
  // state[3] gives the last 4.
  if (length % 8 == 4) DigestStoreBe32(out + 8 * words, static_cast<u32>(state[words] >> 32));
}
