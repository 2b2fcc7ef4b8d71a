/*
 * Describes each supported hash as a table row and runs padding and complete digests over such a
 * row without knowing the algorithm. HashClassFor picks the row; the digest copies its initial
 * state, compresses whole blocks through its function pointer, lets the padding step finish the
 * tail and stores the result. Callers validate lengths and pointers first, since the steps here do
 * not check them.
 */
#include "NHashClass.h"

#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "NClasses/NMd5.h"
#include "NClasses/NSha1.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"
#include "NHmac.h"
#include "NWipe.h"

namespace {

// Initial states in the form of the block functions: for the 32-bit hashes the state's memory is the
// digest's byte string, for the 64-bit ones native words.
const u32 kMd5Initial[8] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
// Only 20 bytes carry the state, but the array is 32 long because stateBytes bytes are copied from
// it; the rest stay zero.
const u8 kSha1Initial[32] = {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89, 0x98, 0xBA,
                             0xDC, 0xFE, 0x10, 0x32, 0x54, 0x76, 0xC3, 0xD2, 0xE1, 0xF0};
const u8 kSha224Initial[32] = {0xC1, 0x05, 0x9E, 0xD8, 0x36, 0x7C, 0xD5, 0x07, 0x30, 0x70, 0xDD,
                               0x17, 0xF7, 0x0E, 0x59, 0x39, 0xFF, 0xC0, 0x0B, 0x31, 0x68, 0x58,
                               0x15, 0x11, 0x64, 0xF9, 0x8F, 0xA7, 0xBE, 0xFA, 0x4F, 0xA4};
const u64 kSha512_224Initial[8] = {0x8C3D37C819544DA2ull, 0x73E1996689DCD4D6ull, 0x1DFAB7AE32FF9C82ull,
                                   0x679DD514582F9FCFull, 0x0F6D2B697BD44DA8ull, 0x77E36F7304C48942ull,
                                   0x3F9D85A86A1D36C8ull, 0x1112E6AD91D692A1ull};
const u64 kSha512_256Initial[8] = {0x22312194FC2BF72Cull, 0x9F555FA3C84C64C2ull, 0x2393B86B6F53B151ull,
                                   0x963877195940EABDull, 0x96283EE2A88EFFE3ull, 0xBE5E1E2553863992ull,
                                   0x2B0199FC2C85B8AAull, 0x0EB72DDC81C52CA2ull};

// These adapters give the block and store functions one untyped signature, so that a single table
// can hold both word widths.
void Md5Of(const u8* data, u64 count, void* state) { Md5Blocks(data, count, static_cast<u32*>(state)); }
void Sha1Of(const u8* data, u64 count, void* state) { Sha1BlocksSelect(data, count, static_cast<u32*>(state)); }
void Sha256Of(const u8* data, u64 count, void* state) { Sha256BlocksSelect(data, count, static_cast<u32*>(state)); }
void Sha512Of(const u8* data, u64 count, void* state) { Sha512Compress(data, count, static_cast<u64*>(state)); }
void Store32(const void* state, u8* out, i32 length) { StoreDigest32(static_cast<const u32*>(state), out, length); }
void Store64(const void* state, u8* out, i32 length) { StoreDigest64(static_cast<const u64*>(state), out, length); }

// SHA-224 shares its block function with SHA-256, and the last four rows share one too; such rows
// differ in initial state and digest length.
const NHashClass kClasses[] = {
    {kHashMd5, 1, 16, 64, 4, 32, kMd5Initial, Md5Of, Store32},
    {kHashSha1, 0, 20, 64, 5, 32, kSha1Initial, Sha1Of, Store32},
    {kHashSha256, 0, 32, 64, 8, 32, kSha256InitialState, Sha256Of, Store32},
    {kHashSha224, 0, 28, 64, 8, 32, kSha224Initial, Sha256Of, Store32},
    {kHashSha384, 0, 48, 128, 8, 64, kSha384InitialState, Sha512Of, Store64},
    {kHashSha512, 0, 64, 128, 8, 64, kSha512InitialState, Sha512Of, Store64},
    {kHashSha512_224, 0, 28, 128, 8, 64, kSha512_224Initial, Sha512Of, Store64},
    {kHashSha512_256, 0, 32, 128, 8, 64, kSha512_256Initial, Sha512Of, Store64},
};

}  // namespace

const NHashClass* HashClassFor(u32 type, i32 blockSize) {
  // Only the low byte of the code counts. Matching the block size as well keeps a 64-byte hash
  // from being used with the records for 128-byte blocks.
  u8 t = static_cast<u8>(type);
  for (const NHashClass& c : kClasses)
    if (c.type == t && c.blockSize == blockSize) return &c;
  return nullptr;
}

// Needs used in 0..blockSize - 1, since the 0x80 byte is written without a check, and bits must
// count the whole message, including blocks compressed earlier. The block's contents are
// overwritten.
void HashClassPadFinal(const NHashClass* cls, u8* block, i32 used, u64 bits, void* state) {
  const i32 countAt = cls->blockSize - 8;
  const i32 countField = cls->blockSize / 8;
  block[used++] = 0x80;
  // With 64-byte blocks, 55 message bytes become 56 and still fit before the count, while 56
  // become 57 and need an extra block.
  if (used > cls->blockSize - countField) {
    memset(block + used, 0, static_cast<size_t>(cls->blockSize - used));
    cls->blocks(block, 1, state);
    used = 0;
  }
  // For 128-byte blocks the count field has 16 bytes; this also zeroes its upper 8, as bits fills
  // only the last 8.
  memset(block + used, 0, static_cast<size_t>(countAt - used));
  if (cls->countLittleEndian)
    DigestStoreLe64(block + countAt, bits);
  else
    DigestStoreBe64(block + countAt, bits);
  cls->blocks(block, 1, state);
}

void HashClassDigest(const NHashClass* cls, const u8* data, i32 length, u8* out, i32 outLength) {
  // Declared as u64 so that the memory is aligned for either word width; the 32-bit hashes use
  // just the first 32 bytes.
  u64 state[8];
  u8 block[128], digest[64];
  memcpy(state, cls->initial, static_cast<size_t>(cls->stateBytes));
  i32 whole = length / cls->blockSize;
  if (whole > 0) cls->blocks(data, static_cast<u64>(whole), state);
  // With 64-byte blocks, 100 bytes give one whole block and a tail of 36. The tail is always
  // shorter than a block, as the padding requires.
  i32 tail = length - whole * cls->blockSize;
  if (tail > 0) memcpy(block, data + whole * cls->blockSize, static_cast<size_t>(tail));
  HashClassPadFinal(cls, block, tail, static_cast<u64>(length) * 8, state);
  cls->store(state, digest, cls->digestLength);
  i32 n = outLength < cls->digestLength ? outLength : cls->digestLength;
  memcpy(out, digest, static_cast<size_t>(n));
  if (outLength > n) memset(out + n, 0, static_cast<size_t>(outLength - n));
  WipeBytes(block, sizeof block);
  WipeBytes(digest, sizeof digest);
  WipeBytes(state, sizeof state);
}
