// The hashes of the HMAC family as records of one shape ("any hash"): type code, sizes, initial chaining
// state, and the block and store functions. HMAC, the long-key digest and the final padding are written
// once over this record; the two record sets of NHmac.h only differ in the width of their state words.
#pragma once
#include "NClasses/NTypes.h"

struct NHashClass {
  u8 type;                 // hash type code of NHmac.h
  u8 countLittleEndian;    // MD5 stores its bit count little-endian, the SHA family big-endian
  i32 digestLength;
  i32 blockSize;           // 64 or 128; the bit count takes the last blockSize / 8 bytes of the final block
  i32 stateWords;          // words of the chaining state that carry the digest
  i32 stateBytes;          // 32 (eight 32-bit words) or 64 (eight 64-bit words)
  const void* initial;     // initial chaining state, stateBytes long, in the form `blocks` keeps it
  void (*blocks)(const u8* data, u64 count, void* state);
  void (*store)(const void* state, u8* out, i32 length);
};

// The class of a type code within one block size (64 or 128); null for any other code.
const NHashClass* HashClassFor(u32 type, i32 blockSize);
// 0x80 after `used` message bytes of block, zeros, the bit count; one more block when it does not fit.
void HashClassPadFinal(const NHashClass* cls, u8* block, i32 used, u64 bits, void* state);
// A complete digest of data into outLength bytes (the digest, then zeros past it).
void HashClassDigest(const NHashClass* cls, const u8* data, i32 length, u8* out, i32 outLength);
