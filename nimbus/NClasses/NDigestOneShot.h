// The padding and one-shot form shared by the digests padded with 0x80, zeros and a big-endian bit count:
// SHA-1 and SHA-256 (64-byte blocks, 64-bit count) and SHA-384/SHA-512 (128-byte blocks, 128-bit count).
#pragma once
#include "NTypes.h"

typedef void (*NDigestBlocks32)(const u8* blocks, u64 count, u32* state);
typedef void (*NDigestBlocks64)(const u8* blocks, u64 count, u64* state);

// Lays out the last block or two of a message in buf (room for two blocks of blockBytes, 64 or 128): the
// tailBytes (< blockBytes) left over after the whole blocks, 0x80, zeros, and the message length in bits
// (bitsHigh:bitsLow; bitsHigh is written only for 128-byte blocks) at the end. Returns the block count.
u32 DigestPadFinal(const u8* tail, u32 tailBytes, u64 bitsHigh, u64 bitsLow, u32 blockBytes, u8* buf);

// Runs the whole message and its padding through blocks, starting from the initial state (stateBytes
// bytes, in the digest's byte order), and writes outLength bytes of the final state. A negative length,
// or null data with a positive length, writes outLength zero bytes; a null output does nothing.
void DigestOneShot64(const void* data, i32 n, const u8* initial, i32 stateBytes, NDigestBlocks32 blocks, u8* out,
                     i32 outLength);
// The same for 128-byte blocks: eight u64 state words, outWords of them written out in host order.
void DigestOneShot128(const void* data, i32 n, const u64* initial, NDigestBlocks64 blocks, u64* out,
                      i32 outWords);
