// The TLS 1.2 client that a direct connection falls back to: ECDHE with AES-GCM on secp256r1 and
// secp384r1, the PRF and key block, and the record seal and open with an explicit nonce.
#pragma once
#include "NClasses/NTypes.h"

struct NTlsConn;

bool TlsHandshake12(NTlsConn* conn, const char* serverName, u32 timeoutMs);

// Which messages of the server's first flight have come.
struct NTls12FlightOrder {
  u8 hello, certificate, keyExchange, request, done;
};
void Tls12FlightOrderInit(NTls12FlightOrder* order);
// Whether a server message of this type and body length may come next; when it may, it is recorded.
bool Tls12FlightAccept(NTls12FlightOrder* order, u8 type, i32 bodyLength);
// Walks whole handshake messages: 1 with the ServerHelloDone's offset when the flight is complete and in
// order, -1 at the first message out of order, 0 when the bytes end first.
i32 TlsWalkServerFlight12(const u8* data, i32 length, i32* doneAt);
i32 BuildClientHello12(const u8 random[32], const char* serverName, i32 nameLength, u8* out, i32 capacity,
                       const u16* suites, i32 suiteCount);
i32 BuildClientKeyExchange12(const u8* point, i32 pointLength, u8* out, i32 capacity);
i32 BuildFinished12(const u8 verifyData[12], u8* out, i32 capacity);
bool Tls12SuiteInfo(u16 suite, i32* keyLength, bool* sha384, bool* ecdsa);
bool ParseServerHello12(const u8* body, i32 length, u8 random[32], u16* suite);
bool ParseCertificate12(const u8* body, i32 length, const u8** leaf, i32* leafLength);
bool ParseServerKeyExchange12(const u8* body, i32 length, u16* curve, const u8** point, i32* pointLength,
                              u16* scheme, const u8** signature, i32* signatureLength, const u8** params,
                              i32* paramsLength);
bool ParseCertificateRequest12(const u8* body, i32 length, const u8** types, i32* typeCount, const u8** schemes,
                               i32* pairCount);
bool VerifySkeSignature(u16 scheme, const u8* leaf, i32 leafLength, const u8* data, i32 dataLength,
                        const u8* signature, i32 signatureLength);
void Tls12PrfSha256(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength);
void Tls12PrfSha384(const u8* secret, i32 secretLength, const u8* seed, i32 seedLength, u8* out, i32 outLength);
void Tls12MasterSecret(bool sha384, const u8* premaster, i32 premasterLength, const u8 clientRandom[32],
                       const u8 serverRandom[32], u8 out[48]);
void Tls12KeyBlock(bool sha384, i32 keyLength, const u8 master[48], const u8 clientRandom[32],
                   const u8 serverRandom[32], u8* clientKey, u8* serverKey, u8 clientIv[4], u8 serverIv[4]);
void Tls12FinishedVerifyData(bool sha384, const u8 master[48], const char* label, const u8* hash, i32 hashLength,
                             u8 out[12]);
i32 Tls12SealRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* content, i32 length, u8* out);
i32 Tls12OpenRecord(const u8* key, i32 keyLength, const u8 iv[4], u64 sequence, u8 type, u16 version,
                    const u8* fragment, i32 fragmentLength, u8* out, i32 capacity);
