// The one-shot form shared by the 64-byte-block digests with a big-endian bit count (SHA-1, SHA-256).
#pragma once
#include "NTypes.h"

typedef void (*NDigestBlocks32)(const u8* blocks, u64 count, u32* state);

// Runs the whole message and its padding through blocks, starting from the initial state (stateBytes
// bytes, in the digest's byte order), and writes outLength bytes of the final state. A negative length,
// or null data with a positive length, writes outLength zero bytes; a null output does nothing.
void DigestOneShot64(const void* data, i32 n, const u8* initial, i32 stateBytes, NDigestBlocks32 blocks, u8* out,
                     i32 outLength);
