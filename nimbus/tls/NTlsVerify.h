// Server verification after the encrypted flight of a TLS 1.3 handshake, and the pin and time helpers
// that the TLS 1.2 handshake shares.
#pragma once
#include "NClasses/NTypes.h"
#include "tls/NTrustStore.h"

struct NTlsConn;

bool TlsVerifyServer(NTlsConn* conn, const char* serverName);
bool TlsCheckPins(const NTlsConn* conn, const u8* leaf, i32 leafLength);
void UtcTimeString(char out14[14]);
// Collects the certificates of a TLS 1.3 Certificate body: their count, or -1 when the walk fails or
// more than `capacity` entries are present.
i32 TlsCollectChain(const u8* body, i32 length, const u8** certs, i32* lengths, i32 capacity);
