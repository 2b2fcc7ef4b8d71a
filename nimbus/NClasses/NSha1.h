// SHA-1 (FIPS 180-4): block functions, the hardware path on the x86 SHA extensions, and the one-shot
// digest. The chaining state is five u32 words each stored big-endian, so the state's memory is the
// digest's byte string (the first 20 bytes after the last block).
#pragma once
#include "NTypes.h"

// One compression through the selection rule; nothing when a pointer is null.
void Sha1Block(const u8* block, u32* state);
// Portable code over count 64-byte blocks; nothing for a null pointer or count 0.
void Sha1Blocks(const u8* blocks, u64 count, u32* state);
// The same with SHA1RNDS4/SHA1NEXTE/SHA1MSG1/SHA1MSG2; only where CpuHasShaExtensions() holds.
void Sha1BlocksShaNi(const u8* blocks, u64 count, u32* state);
// The SHA-extension code when CpuHasShaExtensions() holds (tested on every call), else the portable one.
void Sha1BlocksSelect(const u8* blocks, u64 count, u32* state);
bool CpuHasAltSha1();

// The standard 20-byte digest. A null out does nothing; n < 0, or null data with n > 0, writes 20 zero
// bytes; null data with n = 0 is the empty message.
void Sha1Digest(const void* data, i32 n, u8* out);
