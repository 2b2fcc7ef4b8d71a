// The 8-block AVX2 ChaCha20 core with Poly1305 work stitched into its rounds, for the AEAD's seal.
#pragma once
#include "NClasses/NTypes.h"
#include "NPoly1305Wide.h"

// out = in XOR the keystream blocks counter .. counter + 7 (512 bytes), while mac absorbs the 512 bytes at
// macData (32 blocks, each with 2^128 added). Called only when CpuHasAvx2().
void ChaCha20Blocks8MacAvx2(const u32 state[16], u32 counter, const u8* in, u8* out, NPoly1305Wide* mac,
                            const u8* macData);
