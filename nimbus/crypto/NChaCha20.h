// The ChaCha20 stream cipher of RFC 8439 (256-bit key, 96-bit nonce, 32-bit block counter). The keystream
// XOR has a portable, a 4-block SSSE3, an 8-block AVX2 and a 16-block AVX-512 path with identical output.
#pragma once
#include "NClasses/NTypes.h"

// One keystream block; nothing for a null out; 64 zero bytes for a null key or nonce.
void ChaCha20Block(const u8 key[32], const u8 nonce[12], u32 counter, u8 out[64]);
// out = in XOR keystream(counter, counter + 1, ...). False with nothing written for a null key or nonce,
// a negative length, a null buffer with len >= 1, or out overlapping in other than exactly; false with
// out zeroed when the blocks would run past counter 2^32 - 1. Length 0 is true and writes nothing.
bool ChaCha20Xor(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out);

// Inner parts.
void ChaCha20InitState(const u8 key[32], const u8 nonce[12], u32 counter, u32 state[16]);
void ChaCha20Core(const u32 in[16], u32 out[16]);
void ChaCha20XorScalar(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out);
void ChaCha20XorSsse3(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out);
void ChaCha20Blocks4Ssse3(const u32 state[16], u32 counter, const u8* in, u8* out);
void ChaCha20XorAvx2(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out);
void ChaCha20Blocks8Avx2(const u32 state[16], u32 counter, const u8* in, u8* out);
void ChaCha20XorAvx512(const u8 key[32], const u8 nonce[12], u32 counter, const u8* in, i32 len, u8* out);
// The AEAD's pass: keystream block 0 into keyBlock, and in XOR blocks 1, 2, ... into out (len bytes).
void ChaCha20Avx512Seal(const u32 state[16], const u8* in, i32 len, u8* out, u8 keyBlock[64]);
// Shared by the vector paths: the argument, overlap and counter checks in their own form. Returns false
// when the path must not run (a counter overflow has then zeroed out).
bool ChaCha20PathChecks(const u8* key, const u8* nonce, u32 counter, const u8* in, i32 len, u8* out);
// The portable single-block tail of the vector paths, XOR byte by byte.
void ChaCha20TailBlocks(const u32 state[16], u32 counter, const u8* in, i32 len, u8* out);
