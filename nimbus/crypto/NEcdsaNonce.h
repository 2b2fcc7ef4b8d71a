// Deterministic ECDSA nonces (HMAC-DRBG over the private key and the digest, with optional additional
// input). The key and digest are taken as they are; k comes out as orderLength big-endian bytes with
// 1 <= k <= q - 1. selector: 0 HMAC-SHA-256, 1 HMAC-SHA-384, 2 HMAC-SHA-512. On failure kOut is zeroed
// over orderLength bytes (when orderLength is 1..72).
#pragma once
#include "NClasses/NTypes.h"

bool HmacDrbgNonce(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                   const u8* digest, i32 digestLength, const u8* extra, i32 extraLength, u8* kOut);
bool HmacDrbgNoncePlain(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                        const u8* digest, i32 digestLength, u8* kOut);
bool HmacDrbgNonceExtra(i32 selector, const u8* order, i32 orderLength, const u8* privateKey, i32 privateKeyLength,
                        const u8* digest, i32 digestLength, const u8* extra, i32 extraLength, u8* kOut);
