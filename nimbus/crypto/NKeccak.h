// The Keccak-f[1600] permutation and the FIPS 202 sponge: an incremental object for SHA3-224/256/384/512,
// SHAKE128/256 and the two Keccak variants with the pre-standard domain byte, and one-shot SHA3-256,
// SHA3-512 and SHAKE256.
#pragma once
#include "NClasses/NTypes.h"

enum : u32 {
  kKeccakSha3_224 = 0,
  kKeccakSha3_256 = 1,
  kKeccakSha3_384 = 2,
  kKeccakSha3_512 = 3,
  kKeccakShake128 = 4,
  kKeccakShake256 = 5,
  kKeccak256 = 6,  // domain byte 0x01
  kKeccak512 = 7,  // domain byte 0x01
};

struct NKeccak {
  u64 lanes[25];     // lane i holds state bytes 8i..8i+7, little-endian
  i32 rate;          // bytes per block; 0 for an invalid type
  i32 position;      // absorbing: bytes waiting in buffer; squeezing: bytes of buffer handed out
  u8 buffer[168];
  u8 domain;         // domain-separation and padding start byte
  u8 phase;          // 0 absorbing, 1 squeezing, 2 finished (wiped), 3 invalid type
  i32 outputLength;  // digest length of the fixed-length types, 0 for SHAKE
};

void KeccakInit(NKeccak* state, u32 type);
// Nothing for length <= 0, null data, or a state that is not absorbing.
void KeccakAbsorb(NKeccak* state, const void* data, i32 length);
// Continues the output stream (padding on the first call). A finished or invalid state gives zeros.
void KeccakSqueeze(NKeccak* state, u8* out, i32 length);
// The digest (at most the type's output length; further bytes of out are wiped), then wipes the state.
// An unusable state gives length zero bytes.
void KeccakFinal(NKeccak* state, u8* out, i32 length);
void KeccakWipe(NKeccak* state);

void KeccakF1600(u64 lanes[25]);
// The whole sponge in one call; nothing for a null out, outLength 0 or a rate that is not 8..168 in steps
// of 8; null data with a non-zero length wipes out.
void KeccakSponge(i32 rate, u8 domain, const void* data, i32 dataLength, u8* out, i32 outLength);
// A null out does nothing; a negative length or null data with a positive length zeroes out.
void Sha3_256(const void* data, i32 length, u8 out[32]);
void Sha3_512(const void* data, i32 length, u8 out[64]);
void Shake256(const void* data, i32 length, u8* out, i32 outLength);
