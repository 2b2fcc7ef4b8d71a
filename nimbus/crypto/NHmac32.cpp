// The 32 set of the HMAC family: MD5, SHA-1, SHA-224 and SHA-256 over the framework's block functions.
#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "NClasses/NMd5.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NHmac.h"
#include "NWipe.h"

namespace {

// The initial states are copied raw into the state, so each table is laid out to make that memory
// the digest's byte string. MD5 uses little-endian words, which native constants give on a
// little-endian host; the SHA tables list the big-endian bytes one by one.
const u32 kMd5Initial[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
const u8 kSha1Initial[20] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                             0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};
// SHA-224 shortens only the output to 28 bytes. All eight words take part in the compression, so
// the full 32 bytes are needed here.
const u8 kSha224Initial[32] = {0xC1, 0x05, 0x9E, 0xD8, 0x36, 0x7C, 0xD5, 0x07, 0x30, 0x70, 0xDD,
                               0x17, 0xF7, 0x0E, 0x59, 0x39, 0xFF, 0xC0, 0x0B, 0x31, 0x68, 0x58,
                               0x15, 0x11, 0x64, 0xF9, 0x8F, 0xA7, 0xBE, 0xFA, 0x4F, 0xA4};

typedef void (*NBlocks32)(const u8* blocks, u64 count, u32* state);

// SHA-224 and SHA-256 share the last return because they differ only in initial state and digest
// length.
NBlocks32 BlocksFor(u8 type) {
  if (type == kHashMd5) return Md5Blocks;
  if (type == kHashSha1) return Sha1BlocksSelect;
  return Sha256BlocksSelect;
}

// The bit count in the last 8 bytes of a block: little-endian for MD5, big-endian for the SHA types.
void WriteBitCount(u8 type, u8* block, u64 bits) {
  if (type == kHashMd5)
    DigestStoreLe64(block + 56, bits);
  else
    DigestStoreBe64(block + 56, bits);
}

bool IsSet32(u32 type) {
  u8 t = static_cast<u8>(type);
  return t == kHashMd5 || t == kHashSha1 || t == kHashSha256 || t == kHashSha224;
}

// The type is stored after the wipe because a zeroed record would carry code 0, which is MD5. The
// context must not be null here.
void Poison(NHmacCtx32* ctx) {
  HmacCtx32Wipe(ctx);
  ctx->type = kHashNone;
}

// One final block after `used` message bytes already in `block`: 0x80, zeros, the bit count; two
// compressions when the count does not fit.
void PadAndCompress(u8 type, u8* block, i32 used, u64 bits, u32* state) {
  NBlocks32 blocks = BlocksFor(type);
  block[used++] = 0x80;
  // With 55 bytes used, the 0x80 makes 56 and the count still fits in bytes 56..63, so one
  // compression is enough. With 56 used it makes 57: this block is zero-filled and compressed, and
  // a second one carries only zeros and the count.
  if (used > 56) {
    memset(block + used, 0, static_cast<size_t>(64 - used));
    blocks(block, 1, state);
    used = 0;
  }
  // Every byte after the message is overwritten, so callers may pass a block whose remainder is
  // stale or uninitialised.
  memset(block + used, 0, static_cast<size_t>(56 - used));
  WriteBitCount(type, block, bits);
  blocks(block, 1, state);
}

}  // namespace

// Each output pointer may be null; Hmac32Final passes a null state to check the code and get the
// digest length alone. A code outside the set leaves the outputs untouched.
bool Hash32InitState(u32 type, i32* digestLength, i32* words, u32 state[8]) {
  u8 t = static_cast<u8>(type);
  if (!IsSet32(t)) return false;
  // Zeroed first so that the words MD5 (four) and SHA-1 (five) do not use are still defined when
  // all eight are copied out.
  u32 s[8] = {};
  i32 len = 32;
  if (t == kHashMd5) {
    memcpy(s, kMd5Initial, 16);
    len = 16;
  } else if (t == kHashSha1) {
    memcpy(s, kSha1Initial, 20);
    len = 20;
  } else if (t == kHashSha224) {
    memcpy(s, kSha224Initial, 32);
    len = 28;
  } else {
    memcpy(s, kSha256InitialState, 32);
  }
  if (digestLength) *digestLength = len;
  if (words) *words = t == kHashMd5 ? 4 : t == kHashSha1 ? 5 : 8;
  if (state) memcpy(state, s, sizeof s);
  return true;
}

// Copies whole words only, which suits the set because its digest lengths are multiples of 4: 28
// bytes takes seven words and leaves out the eighth.
void StoreDigest32(const u32 state[8], u8* out, i32 length) {
  if (!state || !out || length <= 0) return;
  // The state's memory is already the digest's byte string.
  for (i32 i = 0; i < length / 4; ++i) memcpy(out + 4 * i, &state[i], 4);
}

void Hash32Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength) {
  u32 state[8];
  i32 digestLength = 0;
  if (!out || outLength <= 0) return;
  if (!Hash32InitState(type, &digestLength, nullptr, state) || length < 0 || (!data && length > 0)) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  u8 t = static_cast<u8>(type);
  const u8* p = static_cast<const u8*>(data);
  // For 150 bytes, two whole blocks are compressed straight from the input, 22 bytes go to the
  // padded tail, and the count written is 1200 bits.
  i32 whole = length / 64;
  if (whole > 0) BlocksFor(t)(p, static_cast<u64>(whole), state);
  u8 block[64];
  i32 tail = length - whole * 64;
  if (tail > 0) memcpy(block, p + whole * 64, static_cast<size_t>(tail));
  PadAndCompress(t, block, tail, static_cast<u64>(length) * 8, state);
  u8 digest[32];
  StoreDigest32(state, digest, digestLength);
  i32 n = outLength < digestLength ? outLength : digestLength;
  memcpy(out, digest, static_cast<size_t>(n));
  // An output longer than the digest is filled up with zeros; a shorter one receives the digest's
  // leading bytes.
  if (outLength > n) memset(out + n, 0, static_cast<size_t>(outLength - n));
  WipeBytes(block, sizeof block);
  WipeBytes(digest, sizeof digest);
  WipeBytes(state, sizeof state);
}

bool Hmac32Init(NHmacKey32* key, u32 type, const void* keyBytes, i32 keyLength) {
  if (!key) return false;
  u32 initial[8];
  i32 digestLength = 0;
  if (!Hash32InitState(type, &digestLength, nullptr, initial) || keyLength < 0 || (!keyBytes && keyLength > 0)) {
    HmacKey32Wipe(key);
    return false;
  }
  u8 t = static_cast<u8>(type);
  u8 block[64] = {};
  // A key of exactly 64 bytes is used as it is; a longer one is replaced by its digest. A 65-byte
  // SHA-256 key becomes 32 digest bytes followed by the 32 zeros already in the block.
  if (keyLength > 64)
    Hash32Oneshot(t, keyBytes, keyLength, block, digestLength);
  else if (keyLength > 0)
    memcpy(block, keyBytes, static_cast<size_t>(keyLength));
  u8 pad[64];
  NBlocks32 blocks = BlocksFor(t);
  memcpy(key->inner, initial, sizeof initial);
  memcpy(key->outer, initial, sizeof initial);
  // The two pad blocks depend only on the key, so their chaining states are computed once here,
  // and each later message is spared two compressions.
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x36;
  blocks(pad, 1, key->inner);
  for (int i = 0; i < 64; ++i) pad[i] = block[i] ^ 0x5c;
  blocks(pad, 1, key->outer);
  key->digestLength = static_cast<u8>(digestLength);
  key->type = t;
  WipeBytes(block, sizeof block);
  WipeBytes(pad, sizeof pad);
  return true;
}

bool Hmac32Begin(NHmacCtx32* ctx, const NHmacKey32* key) {
  if (!ctx) return false;
  if (!key || key->type == kHashNone || !IsSet32(key->type)) {
    Poison(ctx);
    return false;
  }
  // Both states are copied, so the context does not refer to the key record afterwards and
  // Hmac32Start can wipe its local key at once.
  memcpy(ctx->outer, key->outer, sizeof ctx->outer);
  memcpy(ctx->inner, key->inner, sizeof ctx->inner);
  memset(ctx->buffer, 0, sizeof ctx->buffer);
  ctx->fill = 0;
  // The inner pad block is already in the chaining state but still counts towards the hashed
  // length: a 3-byte message ends with 512 + 24 = 536 bits.
  ctx->bitCount = 512;
  ctx->type = key->type;
  return true;
}

void Hmac32Start(NHmacCtx32* ctx, u32 type, const void* keyBytes, i32 keyLength) {
  if (!ctx) return;
  NHmacKey32 key;
  if (!Hmac32Init(&key, type, keyBytes, keyLength))
    Poison(ctx);
  else
    Hmac32Begin(ctx, &key);
  HmacKey32Wipe(&key);
}

void Hmac32Update(NHmacCtx32* ctx, const void* data, i32 length) {
  // Length 0 is tested before the data pointer, so an empty update with null data leaves the
  // context usable.
  if (!ctx || ctx->type == kHashNone || length == 0) return;
  if (length < 0 || !data) {
    // Only the type changes here. The rest is wiped when Hmac32Final finds that the type does not
    // match and writes zeros.
    ctx->type = kHashNone;
    return;
  }
  NBlocks32 blocks = BlocksFor(ctx->type);
  const u8* p = static_cast<const u8*>(data);
  // Must come before length is reduced below, since the count covers the whole call.
  ctx->bitCount += static_cast<u64>(length) * 8;
  if (ctx->fill < 0 || ctx->fill > 63) ctx->fill = 0;
  if (ctx->fill > 0) {
    // With fill 50 and 100 new bytes, 14 complete the buffered block, 64 are compressed directly
    // from the caller's data, and 22 stay in the buffer as the new fill.
    i32 take = 64 - ctx->fill;
    if (take > length) take = length;
    memcpy(ctx->buffer + ctx->fill, p, static_cast<size_t>(take));
    ctx->fill += take;
    p += take;
    length -= take;
    // Input that does not complete the block only waits in the buffer. A full block is compressed
    // at once, so fill stays below 64 between calls.
    if (ctx->fill < 64) return;
    blocks(ctx->buffer, 1, ctx->inner);
    ctx->fill = 0;
  }
  i32 whole = length / 64;
  if (whole > 0) blocks(p, static_cast<u64>(whole), ctx->inner);
  p += whole * 64;
  length -= whole * 64;
  if (length > 0) memcpy(ctx->buffer, p, static_cast<size_t>(length));
  ctx->fill = length;
}

void Hmac32Final(NHmacCtx32* ctx, u32 type, u8* out, i32 outLength) {
  if (!out || outLength <= 0) return;
  if (!ctx) {
    WipeBytes(out, static_cast<u64>(outLength));
    return;
  }
  i32 digestLength = 0;
  u8 t = static_cast<u8>(type);
  // A poisoned context ends here whatever code is passed: 255 matches its type but is rejected by
  // Hash32InitState.
  if (t != ctx->type || !Hash32InitState(t, &digestLength, nullptr, nullptr) || outLength != digestLength) {
    WipeBytes(out, static_cast<u64>(outLength));
    Poison(ctx);
    return;
  }
  i32 fill = (ctx->fill < 0 || ctx->fill > 63) ? 0 : ctx->fill;
  PadAndCompress(t, ctx->buffer, fill, ctx->bitCount, ctx->inner);
  u8 block[64] = {};
  StoreDigest32(ctx->inner, block, digestLength);
  u32 state[8];
  memcpy(state, ctx->outer, sizeof state);
  // The outer hash covers the 64-byte outer pad block and the inner digest, 96 bytes or 768 bits
  // for SHA-256. The digest is at most 32 bytes, so this takes one compression.
  PadAndCompress(t, block, digestLength, static_cast<u64>(64 + digestLength) * 8, state);
  StoreDigest32(state, out, digestLength);
  WipeBytes(block, sizeof block);
  WipeBytes(state, sizeof state);
  HmacCtx32Wipe(ctx);
}

void HmacSha1Final(NHmacCtx32* ctx, u8 out[20]) { Hmac32Final(ctx, kHashSha1, out, 20); }
void HmacSha256Final(NHmacCtx32* ctx, u8 out[32]) { Hmac32Final(ctx, kHashSha256, out, 32); }

void Hmac32MacShort(const NHmacKey32* key, const void* message, i32 length, u8* out) {
  // With a null or invalid key the digest length is unknown, so out is left unwritten.
  if (!out || !key || key->type == kHashNone || !IsSet32(key->type)) return;
  i32 digestLength = key->digestLength;
  // The unsigned cast turns a negative length into a large value, so one comparison rejects it
  // along with lengths over 55, which would need a second inner block.
  if (static_cast<u32>(length) > 55 || (!message && length > 0)) {
    if (digestLength > 0 && digestLength <= 32) WipeBytes(out, static_cast<u64>(digestLength));
    return;
  }
  if (digestLength <= 0 || digestLength > 32) return;
  u8 block[64];
  u32 state[8];
  if (length > 0) memcpy(block, message, static_cast<size_t>(length));
  memcpy(state, key->inner, sizeof state);
  PadAndCompress(key->type, block, length, static_cast<u64>(64 + length) * 8, state);
  // The inner digest replaces the message in the same block; the next padding call clears whatever
  // the inner pass left behind it.
  StoreDigest32(state, block, digestLength);
  memcpy(state, key->outer, sizeof state);
  PadAndCompress(key->type, block, digestLength, static_cast<u64>(64 + digestLength) * 8, state);
  StoreDigest32(state, out, digestLength);
  WipeBytes(block, sizeof block);
  WipeBytes(state, sizeof state);
}

void HmacSha256(const void* key, i32 keyLength, const void* message, i32 length, u8 out[32]) {
  if (!out) return;
  NHmacCtx32 ctx;
  // No result is checked on the way: bad key or message arguments poison the context, and
  // Hmac32Final turns that into 32 zero bytes.
  Hmac32Start(&ctx, kHashSha256, key, keyLength);
  if (length != 0) Hmac32Update(&ctx, message, length);
  Hmac32Final(&ctx, kHashSha256, out, 32);
  HmacCtx32Wipe(&ctx);
}

void HmacCtx32Wipe(NHmacCtx32* ctx) {
  if (ctx) WipeBytes(ctx, sizeof *ctx);
}

void HmacKey32Wipe(NHmacKey32* key) {
  if (!key) return;
  WipeBytes(key, sizeof *key);
  // Code 0 is MD5, so a zeroed key record must be marked 255 for Hmac32Begin and Hmac32MacShort to
  // refuse it.
  key->type = kHashNone;
}
