// HKDF over the HMAC family and the TLS 1.3 key schedule. Every function writes into caller buffers and
// keeps no state; each schedule step exists as a SHA-256 twin (32-byte secrets, suites 0x1301 and
// 0x1303) and a SHA-384 twin (48-byte secrets, suite 0x1302).
#pragma once
#include "NClasses/NTypes.h"

bool HkdfExtractSha256(const u8* salt, i32 saltLength, const u8* ikm, i32 ikmLength, u8 out[32]);
bool HkdfExtractSha384(const u8* salt, i32 saltLength, const u8* ikm, i32 ikmLength, u8 out[48]);
// Codes 1 (SHA-1, 20) and 2 (SHA-256, 32); bytes written or 0.
i32 HkdfExpand32(u32 type, i32 hashLength, const u8* prk, const u8* info, i32 infoLength, u8* out, i32 outLength);
// Codes 3 (SHA-384, 48) and 4 (SHA-512, 64).
i32 HkdfExpand64(u32 type, i32 hashLength, const u8* prk, const u8* info, i32 infoLength, u8* out, i32 outLength);
// The HkdfLabel structure ("tls13 " + label, context); its length or 0 when refused.
i32 HkdfLabelEncode(i32 outLength, const char* label, const u8* context, i32 contextLength, u8* out);
i32 HkdfExpandLabelSha256(const u8 secret[32], const char* label, const u8* context, i32 contextLength, u8* out,
                          i32 outLength);
i32 HkdfExpandLabelSha384(const u8 secret[48], const char* label, const u8* context, i32 contextLength, u8* out,
                          i32 outLength);
void Sha384OfEmpty(u8 out[48]);

void EarlySecretSha256(const u8* psk, i32 pskLength, u8 out[32]);
void EarlySecretSha384(const u8* psk, i32 pskLength, u8 out[48]);
void HandshakeSecretSha256(const u8 early[32], const u8* shared, i32 sharedLength, u8 out[32]);
void HandshakeSecretSha384(const u8 early[48], const u8* shared, i32 sharedLength, u8 out[48]);
void MasterSecretSha256(const u8 handshakeSecret[32], u8 out[32]);
void MasterSecretSha384(const u8 handshakeSecret[48], u8 out[48]);
bool DeriveSecretSha256(const u8 secret[32], const char* label, const u8* hash, i32 hashLength, u8 out[32]);
bool DeriveSecretSha384(const u8 secret[48], const char* label, const u8* hash, i32 hashLength, u8 out[48]);
bool TrafficKeyIvSha256(const u8 secret[32], i32 keyLength, u8* key, u8 iv[12]);
bool TrafficKeyIvSha384(const u8 secret[48], i32 keyLength, u8* key, u8 iv[12]);
bool NextTrafficSecretSha256(const u8 secret[32], u8 out[32]);
bool NextTrafficSecretSha384(const u8 secret[48], u8 out[48]);
bool FinishedKeySha256(const u8 baseKey[32], u8 out[32]);
bool FinishedKeySha384(const u8 baseKey[48], u8 out[48]);
bool BinderKeySha256(const u8 early[32], bool external, u8 out[32]);
bool BinderKeySha384(const u8 early[48], bool external, u8 out[48]);
bool PskBinderSha256(const u8 binderKey[32], const u8 hash[32], u8 out[32]);
bool PskBinderSha384(const u8 binderKey[48], const u8 hash[48], u8 out[48]);
bool ResumptionMasterSecretSha256(const u8 master[32], const u8 hash[32], u8 out[32]);
bool ResumptionMasterSecretSha384(const u8 master[48], const u8 hash[48], u8 out[48]);
bool ResumptionPskSha256(const u8 resumptionSecret[32], const u8* nonce, i32 nonceLength, u8 out[32]);
bool ResumptionPskSha384(const u8 resumptionSecret[48], const u8* nonce, i32 nonceLength, u8 out[48]);
