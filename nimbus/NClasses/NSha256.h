// SHA-256 (FIPS 180-4): block functions, the hardware path on the x86 SHA extensions, and the one-shot
// digest. The chaining state is eight u32 words each stored big-endian (the initial value lies in memory
// as 6A 09 E6 67 BB 67 AE 85 ...), so the state's memory is the digest's byte string. The same block
// functions serve SHA-224 with its own initial value.
#pragma once
#include "NTypes.h"

// One compression through the selection rule; nothing when a pointer is null.
void Sha256Block(const u8* block, u32* state);
// Portable code over count 64-byte blocks; nothing for a null pointer or count 0.
void Sha256Blocks(const u8* blocks, u64 count, u32* state);
// The same with SHA256RNDS2/SHA256MSG1/SHA256MSG2; only where CpuHasShaExtensions() holds.
void Sha256BlocksShaNi(const u8* blocks, u64 count, u32* state);
// The SHA-extension code when CpuHasShaExtensions() holds (tested on every call), else the portable one.
void Sha256BlocksSelect(const u8* blocks, u64 count, u32* state);
bool CpuHasAltSha256();

// The standard 32-byte digest. A null out does nothing; n < 0, or null data with n > 0, writes 32 zero
// bytes; null data with n = 0 is the empty message.
void Sha256Digest(const void* data, i32 n, u8* out);
// A digest as 64 lower-case hex digits and a NUL, as records and file names spell it.
void Sha256Hex(const u8 digest[32], char out[65]);

// The 64 round constants, 16-byte aligned for the vector loads of the hardware path.
extern const u32 kSha256RoundConstants[64];

// The initial SHA-256 chaining state in the layout above.
extern const u8 kSha256InitialState[32];
