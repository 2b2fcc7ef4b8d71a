// Server verification after the encrypted flight of a TLS 1.3 handshake, and the pin and time helpers
// that the TLS 1.2 handshake shares.
#pragma once
#include "NClasses/NTypes.h"
#include "tls/NTrustStore.h"

struct NTlsConn;

// The certificate chain and revocation checks the verifier calls. A missing entry refuses (the server
// is then not accepted by that trust source).
struct NTlsChainChecks {
  bool (*checkValidity)(const u8* cert, i32 length, const char* time14);
  bool (*verifyEd25519Chain)(const u8* const* chain, const i32* lengths, i32 count, const u8 key[32],
                             const char* serverName, const char* time14);
  bool (*verifyWithTrustStore)(const NTrustStore* store, const u8* const* chain, const i32* lengths, i32 count,
                               const char* serverName, const char* time14);
  // 1 trusted, 0 refused, negative when the platform has no chain engine.
  i32 (*verifyServerCertChain)(const u8* const* chain, const i32* lengths, i32 count, const char* serverName);
  // True with the status (0 good, 1 revoked, 2 unknown) when the response verifies.
  bool (*ocspVerifyResponse)(const u8* response, i32 length, const u8* leaf, i32 leafLength, const u8* issuer,
                             i32 issuerLength, const char* time14, i32* status);
};

const NTlsChainChecks* TlsChainChecks();
// Replaces the checks (null restores the built-in table); returns the previous table.
const NTlsChainChecks* TlsSetChainChecks(const NTlsChainChecks* checks);

bool TlsVerifyServer(NTlsConn* conn, const char* serverName);
bool TlsCheckPins(const NTlsConn* conn, const u8* leaf, i32 leafLength);
void UtcTimeString(char out14[14]);
// Collects the certificates of a TLS 1.3 Certificate body: their count, or -1 when the walk fails or
// more than `capacity` entries are present.
i32 TlsCollectChain(const u8* body, i32 length, const u8** certs, i32* lengths, i32 capacity);
