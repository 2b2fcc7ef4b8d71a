// The one-pass AES-GCM seal core on AES-NI and PCLMULQDQ.
#pragma once
#include "NClasses/NTypes.h"

#include "NGhash.h"

// Encrypts the whole 128-byte chunks of the input in counter mode (advancing the counter) and folds the
// ciphertext into the GHASH accumulator; returns the bytes processed (a multiple of 128). out may equal
// in exactly; the caller has checked every argument.
i32 AesGcmSealBlocksNi(const u8 schedule[15][16], i32 rounds, const NGhashKey* table, u8 counter[16], const u8* in,
                       i32 length, u8* out, u8 acc[16]);
