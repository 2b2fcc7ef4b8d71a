// AES-GCM authenticated encryption (NIST SP 800-38D) with a full 16-byte tag. Every call keys its own
// AES context and GHASH material on the stack and wipes it all before returning.
#pragma once
#include "NClasses/NTypes.h"

#include "NAes.h"
#include "NGhash.h"

// 1 on success. 0 on refusal, with the tag zeroed (when not null) and out untouched: null key or IV,
// IV length <= 0, negative lengths, null AAD with a positive length, null text or out with a positive
// length, out overlapping the text (other than exactly), the key, the IV, the AAD or the tag, or a key
// length other than 16, 24 or 32.
i32 AesGcmSeal(const u8* key, i32 keyLength, const u8* iv, i32 ivLength, const u8* aad, i32 aadLength,
               const u8* plaintext, i32 length, u8* out, u8 tag[16]);
// 1 when the tag is authentic and out holds the plaintext. 0 otherwise, with out zeroed, except when out
// overlaps the ciphertext in a refused way (then it is left alone). Nothing is decrypted before the tag
// has been checked.
i32 AesGcmOpen(const u8* key, i32 keyLength, const u8* iv, i32 ivLength, const u8* aad, i32 aadLength,
               const u8* ciphertext, i32 length, const u8 tag[16], u8* out);
i32 AesGcmSeal128(const u8 key[16], const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]);
i32 AesGcmSeal256(const u8 key[32], const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]);
i32 AesGcmOpen128(const u8 key[16], const u8 iv[12], const u8* aad, i32 aadLength, const u8* ciphertext,
                  i32 length, const u8 tag[16], u8* out);
i32 AesGcmOpen256(const u8 key[32], const u8 iv[12], const u8* aad, i32 aadLength, const u8* ciphertext,
                  i32 length, const u8 tag[16], u8* out);

// J0 from the IV: IV || 0^31 || 1 for 12 bytes, else GHASH of the padded IV and its bit length.
void GcmInitCounter(const u8* iv, i32 ivLength, const u8 h[16], const NGhashKey* table, u8 backend,
                    u8 j0[16]);
