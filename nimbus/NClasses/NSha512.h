// SHA-512 and SHA-384 (FIPS 180-4): the many-block compression function and the one-shot digests.
// Unlike the 32-bit-word digests, the chaining state is eight u64 words in host order; callers that need
// the digest bytes write the words out big-endian, one after the other.
#pragma once
#include "NTypes.h"

// SHA-512 compression over count 128-byte blocks, in the fastest build the processor runs (portable,
// BMI2, or AVX2 with BMI2 for two blocks at a time); nothing for a null pointer or count 0.
void Sha512Blocks(const u8* blocks, u64 count, u64 state[8]);
// There is no hardware SHA-512 path: this is Sha512Blocks.
void Sha512BlocksSelect(const u8* blocks, u64 count, u64 state[8]);
bool CpuHasAltSha512();

// Six (SHA-384) or eight (SHA-512) result words in host order, not the digest byte string. A null out
// does nothing; n < 0, or null data with n > 0, zero-fills the output; null data with n = 0 is the
// empty message.
void Sha384Digest(const void* data, i32 n, u64 out[6]);
void Sha512Digest(const void* data, i32 n, u64 out[8]);

extern const u64 kSha384InitialState[8];
extern const u64 kSha512InitialState[8];
