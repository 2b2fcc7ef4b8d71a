// The AES-GCM seal on AES-NI and PCLMULQDQ (128-bit registers).
#pragma once
#include "NClasses/NTypes.h"

// The whole seal for a 12-byte IV and a key of 16, 24 or 32 bytes: ciphertext into out, the tag into
// tag. The caller has checked every argument; out may equal plaintext exactly. Everything derived from
// the key is wiped before it returns. Called only when CpuHasAesNi() and CpuHasPclmul().
void AesGcmSealNi(const u8* key, i32 keyLength, const u8 iv[12], const u8* aad, i32 aadLength, const u8* plaintext,
                  i32 length, u8* out, u8 tag[16]);
