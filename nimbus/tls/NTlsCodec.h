// Writers and readers of the TLS 1.3 handshake messages and extensions the client sends and meets. Pure
// functions over caller buffers: writers return the bytes written or -1, readers true or false, and
// readers' outputs point into the caller's bytes.
#pragma once
#include "NClasses/NTypes.h"

i32 WriteHandshakeHeader(u8 type, i32 length, u8* out);
i32 BuildClientHello13(const u8 x25519Private[32], const u8 p256Private[32], const u8 random[32], u8* out,
                       i32 capacity, const char* serverName, const u8* block, i32 blockLength, const u16* suites,
                       i32 suiteCount, const u8* hybridShare);
i32 BuildClientHelloBody(const u8 random[32], const u16* suites, i32 suiteCount, const u16* groups,
                         const u8* const* shares, const i32* shareLengths, i32 shareCount, const u16* schemes,
                         i32 schemeCount, u8* out, i32 capacity, const char* serverName, i32 nameLength,
                         const u8* block, i32 blockLength);
i32 BuildAlpnExtension(const char* const* names, const i32* lengths, i32 count, u8* out, i32 capacity);
i32 BuildStatusRequestExtension(u8* out, i32 capacity);
i32 BuildPskModesExtension(const u8* modes, i32 count, u8* out, i32 capacity);
// A PSK binder is a MAC over the ClientHello cut off just before the binder list, so it cannot be
// known while the extension is written. binderOffset tells the caller where to fill it in
// afterwards, and TLS 1.3 requires this extension to be the last one in the hello.
i32 BuildPreSharedKeyExtension(const u8* const* identities, const i32* identityLengths, const u32* ages, i32 count,
                               i32 binderLength, u8* out, i32 capacity, i32* binderOffset);
i32 BuildCertificateBody(const u8* context, i32 contextLength, const u8* const* certificates, const i32* lengths,
                         i32 count, u8* out, i32 capacity);
i32 BuildCertificateVerifyBody(u16 scheme, const u8* signature, i32 length, u8* out, i32 capacity);

bool ParseHandshakeHeader(const u8* data, i32 length, u8* type, i32* bodyLength);
bool ParseServerHello(const u8* body, i32 length, u8 random[32], u16* suite, u16* group, u8* keyShare,
                      i32 keyShareCapacity, i32* keyShareLength, u16* version);
bool FindServerHelloExtension(const u8* body, i32 length, u16 type, const u8** value, i32* valueLength);
bool ParseAlpnExtension(const u8* data, i32 length, const u8** name, i32* nameLength);
bool ParseCertificateRequest(const u8* body, i32 length, const u8** context, i32* contextLength, const u8** schemes,
                             i32* schemeCount);
bool ParseCertificateStatus(const u8* data, i32 length, const u8** response, i32* responseLength);
// A request value of 1 asks the receiver to change its own sending keys too; 0 only announces that
// the sender's have changed.
bool ParseKeyUpdate(const u8* body, i32 length, u8* requestUpdate);
// TLS 1.3 sends a ticket's age in milliseconds with ageAdd added modulo 2^32, and derives the
// ticket's PSK from the resumption secret and the nonce, so both must be kept or used along with
// the ticket.
bool ParseNewSessionTicket(const u8* body, i32 length, u32* lifetime, u32* ageAdd, const u8** nonce,
                           i32* nonceLength, const u8** ticket, i32* ticketLength);
typedef bool (*NCertificateVisitor)(const u8* certificate, i32 length, void* user, i32 offset);
bool WalkCertificateList(const u8* body, i32 length, NCertificateVisitor visit, void* user);
bool FindStapledOcsp(const u8* body, i32 length, const u8** response, i32* responseLength, const u8** issuer,
                     i32* issuerLength);

// Big-endian helpers shared by the TLS code.
inline u32 TlsGet16(const u8* p) { return static_cast<u32>(p[0] << 8 | p[1]); }
// Needs three readable bytes and checks no length. 01 02 03 gives 0x010203, or 66051.
inline u32 TlsGet24(const u8* p) { return static_cast<u32>(p[0] << 16 | p[1] << 8 | p[2]); }
// Shifting the unsigned result of TlsGet24 lets the top byte reach bit 31 without signed overflow:
// 80 00 00 01 gives 0x800000, then 0x80000001.
inline u32 TlsGet32(const u8* p) { return TlsGet24(p) << 8 | p[3]; }
// Keeps the low 16 bits and drops the rest silently, so a length must be bounded first: 0x12345 is
// written as 23 45.
inline void TlsPut16(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
// TlsPut16 cuts off the top byte itself, so v goes in whole: 0x010203 writes 01, then 02 03.
inline void TlsPut24(u8* p, u32 v) {
  p[0] = static_cast<u8>(v >> 16);
  TlsPut16(p + 1, v);
}
