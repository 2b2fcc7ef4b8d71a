// HMAC (RFC 2104) over eight hash functions chosen by a one-byte hash type code. The 32 set covers the
// 64-byte-block hashes, the 64 set the 128-byte-block ones:
//   0 MD5 (16)      1 SHA-1 (20)       2 SHA-256 (32)       7 SHA-224 (28)          -> 32 set
//   3 SHA-384 (48)  4 SHA-512 (64)     5 SHA-512/224 (28)   6 SHA-512/256 (32)      -> 64 set
//   255 marks an invalid key or a poisoned context.
// One implementation serves both sets over the hash class records of NHashClass.h.
// A key is prepared once into the chaining states after the inner and outer pad blocks; a context runs
// from a prepared key. All records are plain values owned by the caller and hold key material: the
// operations wipe what they finish with.
#pragma once
#include "NClasses/NTypes.h"

enum : u8 {
  kHashMd5 = 0,
  kHashSha1 = 1,
  kHashSha256 = 2,
  kHashSha384 = 3,
  kHashSha512 = 4,
  kHashSha512_224 = 5,
  kHashSha512_256 = 6,
  kHashSha224 = 7,
  kHashNone = 255,
};

// Chaining states in the form the block functions keep them: the 32 set's memory is the digest's byte
// string, the 64 set holds native words H0..H7.
struct NHmacKey32 {
  u32 inner[8];
  u32 outer[8];
  u8 type;
  u8 digestLength;
};

struct NHmacKey64 {
  u64 inner[8];
  u64 outer[8];
  u8 type;
  u8 digestLength;
};

struct NHmacCtx32 {
  u32 outer[8];
  u32 inner[8];
  u8 buffer[64];
  i32 fill;      // 0..63
  u64 bitCount;  // bits through the inner hash, from 512 for the key block
  u8 type;
};

struct NHmacCtx64 {
  u64 outer[8];
  u64 inner[8];
  u8 buffer[128];
  i32 fill;      // 0..127
  u64 bitCount;  // from 1024 for the key block
  u8 type;
};

// True when the key is prepared. False for a null record (nothing written); false with the record wiped
// and typed 255 for a code outside the set, a negative length, or null key bytes with a positive length.
bool Hmac32Init(NHmacKey32* key, u32 type, const void* keyBytes, i32 keyLength);
bool Hmac64Init(NHmacKey64* key, u32 type, const void* keyBytes, i32 keyLength);
// Starts a context from a prepared key; false (context wiped and poisoned) for a null or invalid key.
bool Hmac32Begin(NHmacCtx32* ctx, const NHmacKey32* key);
bool Hmac64Begin(NHmacCtx64* ctx, const NHmacKey64* key);
// Prepares a key on the stack and begins from it; any failure leaves the context wiped and poisoned.
void Hmac32Start(NHmacCtx32* ctx, u32 type, const void* keyBytes, i32 keyLength);
void Hmac64Start(NHmacCtx64* ctx, u32 type, const void* keyBytes, i32 keyLength);
// Nothing for a null or poisoned context or length 0; a negative length or null data poisons it.
void Hmac32Update(NHmacCtx32* ctx, const void* data, i32 length);
void Hmac64Update(NHmacCtx64* ctx, const void* data, i32 length);
// Writes the MAC (outLength must be the code's digest length) and wipes the context. A code that differs
// from the context's type, a poisoned or null context, or a wrong length gives outLength zero bytes.
// A null out or outLength <= 0 does nothing.
void Hmac32Final(NHmacCtx32* ctx, u32 type, u8* out, i32 outLength);
void Hmac64Final(NHmacCtx64* ctx, u32 type, u8* out, i32 outLength);
void HmacSha1Final(NHmacCtx32* ctx, u8 out[20]);
void HmacSha256Final(NHmacCtx32* ctx, u8 out[32]);
void HmacSha384Final(NHmacCtx64* ctx, u8 out[48]);
void HmacSha512Final(NHmacCtx64* ctx, u8 out[64]);
// The MAC of a message of at most 55 bytes (64 set: 111) in exactly two compressions; the key record is
// not changed. A longer, negative or null message writes digest-length zero bytes.
void Hmac32MacShort(const NHmacKey32* key, const void* message, i32 length, u8* out);
void Hmac64MacShort(const NHmacKey64* key, const void* message, i32 length, u8* out);
// One-shots; the output is always written, with the MAC or with zeros for bad arguments.
void HmacSha256(const void* key, i32 keyLength, const void* message, i32 length, u8 out[32]);
void HmacSha384(const void* key, i32 keyLength, const void* message, i32 length, u8 out[48]);
void HmacCtx32Wipe(NHmacCtx32* ctx);
void HmacCtx64Wipe(NHmacCtx64* ctx);
void HmacKey32Wipe(NHmacKey32* key);
void HmacKey64Wipe(NHmacKey64* key);

// Inner functions of the family.
// Digest length, state words (32 set) and initial state for a code of the set; false otherwise.
bool Hash32InitState(u32 type, i32* digestLength, i32* words, u32 state[8]);
bool Hash64InitState(u32 type, i32* digestLength, u64 state[8]);
// A complete digest (used to shorten long keys); outLength bytes of it.
void Hash32Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength);
void Hash64Oneshot(u32 type, const void* data, i32 length, u8* out, i32 outLength);
void StoreDigest32(const u32 state[8], u8* out, i32 length);
void StoreDigest64(const u64 state[8], u8* out, i32 length);
// SHA-512 compression over count consecutive 128-byte blocks; nothing for count 0.
void Sha512Compress(const u8* blocks, u64 count, u64 state[8]);
