// TLS 1.3 record protection (nonce, seal and open with the inner content type), the Finished verify
// data and the server CertificateVerify checks for each signature scheme the client accepts.
#pragma once
#include "NClasses/NTypes.h"

constexpr i32 kTlsMaxPlaintext = 16384;
constexpr i32 kTls13MaxCiphertext = 16640;

void RecordNonce(const u8 iv[12], u64 sequence, u8 out[12]);

bool AesGcmSealRecord(i32 keyLength, const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content,
                      i32 length, u8* out, i32* outLength);
bool AesGcmSealRecord128(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                         i32* outLength);
bool AesGcmSealRecord256(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                         i32* outLength);
bool ChaChaSealRecord(const u8* key, const u8 iv[12], u64 sequence, u8 type, const u8* content, i32 length, u8* out,
                      i32* outLength);
// The content output needs room for 16384 bytes.
bool AesGcmOpenRecord(i32 keyLength, const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength,
                      u8* content, i32* contentLength, u8* type);
bool AesGcmOpenRecord128(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                         i32* contentLength, u8* type);
bool AesGcmOpenRecord256(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                         i32* contentLength, u8* type);
bool ChaChaOpenRecord(const u8* key, const u8 iv[12], u64 sequence, const u8* record, i32 recordLength, u8* content,
                      i32* contentLength, u8* type);
// Opens a record of the suite (0x1301, 0x1302, 0x1303) where it lies: the content then starts at
// record + 5. Spares the reading path a buffer and a copy per record. On failure the body is wiped.
bool TlsOpenRecordInPlace(u16 suite, const u8* key, const u8 iv[12], u64 sequence, u8* record, i32 recordLength,
                          i32* contentLength, u8* type);

bool FinishedVerifyDataSha256(const u8 baseKey[32], const u8 hash[32], u8 out[32]);
bool FinishedVerifyDataSha384(const u8 baseKey[48], const u8 hash[48], u8 out[48]);
bool FinishedCheckSha256(const u8 baseKey[32], const u8 hash[32], const u8* received, i32 length);
bool FinishedCheckSha384(const u8 baseKey[48], const u8 hash[48], const u8* received, i32 length);

i32 ServerCertVerifyContent(const u8* hash, i32 hashLength, u8* out, i32 capacity);
bool VerifyCertVerifyP256(const u8 publicKey[64], const u8* hash, const u8* der, i32 derLength, i32 hashLength);
bool VerifyCertVerifyP384(const u8 publicKey[96], const u8* hash, const u8* der, i32 derLength, i32 hashLength);
bool VerifyCertVerifyP521(const u8 publicKey[132], const u8* hash, const u8* der, i32 derLength, i32 hashLength);
// Moduli under 2048 bits are refused.
bool VerifyCertVerifyPssSha256(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength);
bool VerifyCertVerifyPssSha384(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength);
bool VerifyCertVerifyPssSha512(const u8* modulus, i32 modulusLength, const u8* exponent, i32 exponentLength,
                               const u8* hash, const u8* signature, i32 signatureLength, i32 hashLength);
// True when the big-endian modulus has at least 2048 significant bits.
bool TlsRsaModulusStrong(const u8* modulus, i32 modulusLength);

void Sha384Bytes(const void* data, i32 length, u8 out[48]);
void Sha512Bytes(const void* data, i32 length, u8 out[64]);
bool Ed25519SignPure(const u8 keyPair[64], const u8* message, i32 length, u8 signature[64]);
bool Ed25519VerifyPure(const u8 publicKey[32], const u8* message, i32 length, const u8 signature[64]);
