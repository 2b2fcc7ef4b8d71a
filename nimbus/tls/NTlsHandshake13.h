// The client side of a full or resumed TLS 1.3 handshake on an NTlsConn, and the post-handshake
// KeyUpdate and NewSessionTicket messages.
#pragma once
#include "NClasses/NTypes.h"

struct NTlsConn;

// The whole handshake within timeoutMs (0: no limit), or within the deadline of a connect already running.
bool TlsHandshake13(NTlsConn* conn, const char* serverName, u32 timeoutMs);
bool TlsSendClientHello(NTlsConn* conn, const char* serverName);
// Each read of these two waits only until the connection's deadline.
bool TlsRecvServerHello(NTlsConn* conn);
bool TlsRecvEncryptedHandshake(NTlsConn* conn);
bool TlsFinishHandshake(NTlsConn* conn);
bool ServerHelloKeySchedule(const u8* clientHello, i32 clientHelloLength, const u8* serverHello,
                            i32 serverHelloLength, const u8 x25519Private[32], const u8 p256Private[32], u16* suite,
                            i32* hashLength, i32* keyLength, u8* handshakeSecret, u8* clientHsSecret,
                            u8* serverHsSecret, u8* clientHsKey, u8* clientHsIv, u8* serverHsKey, u8* serverHsIv,
                            const u8* psk, i32 pskLength, const u8* mlkemSecret);
bool DeriveApplicationSecrets(u16 suite, const u8* handshakeSecret, const u8* transcriptHash, u8* masterSecret,
                              u8* clientAppSecret, u8* serverAppSecret, u8* clientAppKey, u8* clientAppIv,
                              u8* serverAppKey, u8* serverAppIv);
void HashHellosSha384(const u8* clientHello, i32 clientHelloLength, const u8* serverHello, i32 serverHelloLength,
                      u8 out[48]);
bool SealHandshakeRecord(const NTlsConn* conn, const u8* key, const u8* iv, u64 sequence, u8 type, const u8* data,
                         i32 length, u8* out, i32* outLength);
bool TlsOnKeyUpdate(NTlsConn* conn, const u8* body, i32 length);
// True when the server name is an IPv4 or IPv6 address literal, which server_name must not carry.
bool TlsIsAddressLiteral(const char* name);

// Where each message of the server's encrypted flight lies in the collected handshake bytes.
struct NTlsServerFlight {
  i32 encryptedExtensions[2];  // offset and length (header included); length 0 when absent
  i32 certificateRequest[2];
  i32 certificate[2];
  i32 certificateVerify[2];
  i32 finished[2];
};
// The message-order walk over the collected bytes: 1 with the positions when a Finished ends a valid
// order, 0 when the bytes hold no complete Finished yet, -1 when the order or framing is wrong.
i32 TlsWalkServerFlight(const u8* data, i32 length, NTlsServerFlight* out);
