// MD5 compression function (RFC 1321).
// The chaining state is four u32 words in host (little-endian) order, so the state's memory is the
// digest's byte string: after the last block the digest is the first 16 bytes of the state.
#pragma once
#include "NTypes.h"

// One compression; nothing when a pointer is null.
void Md5Block(const u8* block, u32* state);
// count consecutive 64-byte blocks; nothing when a pointer is null or count is 0.
void Md5Blocks(const u8* blocks, u64 count, u32* state);
