// The ChaCha20-Poly1305 AEAD of RFC 8439 section 2.8: 32-byte key, 12-byte nonce, 16-byte tag.
#pragma once
#include "NClasses/NTypes.h"

#include "NPoly1305.h"

// out = the first 32 bytes of the keystream block for counter 0.
void ChaChaPolyOneTimeKey(const u8 key[32], const u8 nonce[12], u8 out[32]);
// Feeds AAD, its zero fill, the ciphertext, its zero fill and the two lengths to an initialised ctx.
void ChaChaPolyMac(NPoly1305* ctx, const u8* aad, i32 aadLen, const u8* ciphertext, i32 len);
// 1 when out holds the ciphertext and tag its tag. 0 on refusal, with the tag zeroed (when not null) and
// out untouched: null key or nonce, negative lengths, null AAD with aadLen > 0, null plaintext or out
// with len > 0, out overlapping the plaintext (other than exactly), the key, the nonce, the AAD or the tag.
i32 ChaChaPolySeal(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* plaintext, i32 len,
                   u8* out, u8 tag[16]);
// True when the tag verifies; out then holds the plaintext. False otherwise, with out zeroed, except when
// out overlaps the ciphertext in a refused way (then it is left alone).
bool ChaChaPolyOpen(const u8 key[32], const u8 nonce[12], const u8* aad, i32 aadLen, const u8* ciphertext,
                    i32 len, const u8 tag[16], u8* out);
