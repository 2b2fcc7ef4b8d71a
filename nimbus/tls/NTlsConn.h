// NTlsConn: one client TLS connection (TLS 1.3 with a TLS 1.2 fallback on direct connections) over an
// NTcpStream, with its options, handshake and record state. Network operations run inside a fiber task
// of an NScheduler; the stream parks the task while it waits.
#pragma once
#include "NClasses/NByteArray.h"
#include "NClasses/NHashContext.h"
#include "NClasses/NSha512Context.h"
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"
#include "tls/NTlsClientIdentity.h"
#include "tls/NTrustStore.h"

struct NLoop;
struct NTcpStream;
struct NTlsTicketCache;

typedef void (*NTlsProgressCallback)(i32 code, const char* text, void* user);

// Network error numbers a connection reports.
enum : i32 {
  kTlsErrConnect = 7,
  kTlsErrMemory = 27,
  kTlsErrTimeout = 28,
  kTlsErrHandshake = 35,
  kTlsErrCertificate = 60,
  kTlsErrPin = 90,
  kTlsErrOcsp = 91,
};

// What TlsRead returns besides byte counts and 0 (the peer's close_notify). Any other negative number is
// the stream's own failure (a reset, for one) or, as -1, a connection that is not open.
enum : i32 {
  kTlsReadTimedOut = -2,
  kTlsReadAlert = -51,   // a fatal alert, or a record that failed its checks
  kTlsReadCutOff = -54,  // the stream ended without close_notify: what came may be cut short
};

struct NTlsConn {
  NTlsProgressCallback progressCallback;
  void* progressUser;
  NLoop* loop;
  NTcpStream* stream;
  u8 connected;
  u8 serverHelloAccepted;
  i32 error;
  NString bindAddress;
  u16 bindPort;
  u8 hasClientIdentity;
  NByteArray clientChain;
  NTlsClientIdentity clientIdentity;
  NByteArray certificateRequest;
  NTlsTicketCache* ticketCache;
  u8 resumptionSecret[48];
  u8 resumptionReady;
  u8 ticketStored;
  NString serverName;
  u16 serverPort;
  u8 pskOffered;
  u8 pskAccepted;
  u8 offeredPsk[48];
  i32 offeredPskLength;
  u8 requireOcsp;
  i32 ocspStatus;
  u8 insecure;
  u8 useSystemStore;
  NString pins;
  u8 closed;
  u8 tls12;
  u32 dnsMs;
  u32 connectMs;
  u32 handshakeMs;
  // Monotonic end of the running operation (a connect, one read, or a write the caller bounds): every
  // wait inside it takes only what is left, so a peer that drips bytes or stops reading cannot stretch
  // it. 0: none.
  u64 deadline;
  u8 tls12WriteKey[32];
  u8 tls12ReadKey[32];
  u8 tls12WriteIv[4];
  u8 tls12ReadIv[4];
  i32 tls12KeyLength;
  u64 tls12WriteSeq;
  u64 tls12ReadSeq;
  u8 x25519Private[32];
  u8 p256Private[32];
  u8 mlkemSecret[2400];
  u8 hybridSent;
  u8 hybridEnabled;
  u8 hybridChosen;
  u16 suites[3];
  i32 suiteCount;
  u8 clientRandom[32];
  u16 suite;
  i32 hashLength;
  NByteArray clientHelloMsg;
  NByteArray serverHelloMsg;
  u8 clientHsKey[32];
  u8 clientHsIv[12];
  u8 serverHsKey[32];
  u8 serverHsIv[12];
  u8 clientHsSecret[48];
  u8 serverHsSecret[48];
  u8 handshakeSecret[48];
  u64 clientHsSeq;
  u64 serverHsSeq;
  NByteArray encryptedExtensionsMsg;
  NByteArray certificateMsg;
  NByteArray certificateVerifyMsg;
  NByteArray serverFinishedMsg;
  u8 clientAppSecret[48];
  u8 serverAppSecret[48];
  u8 clientAppKey[32];
  u8 clientAppIv[12];
  u8 serverAppKey[32];
  u8 serverAppIv[12];
  u64 writeSeq;
  u64 readSeq;
  NByteArray recvBuffer;
  i32 recvLength;
  NByteArray pendingHandshake;
  NByteArray plaintext;
  i32 plaintextOffset;
  i32 plaintextLength;
  NByteArray trustKeys;
  i32 trustKeyCount;
  NTrustStore anchors;
  NByteArray pinnedKeys;
  i32 pinnedKeyCount;
  NString alpn[4];
  i32 alpnCount;
  NString negotiatedAlpn;
};

// Running hash over handshake messages: SHA-384 when the output length is 48, else SHA-256.
struct TranscriptHasher {
  NHashContext sha256;
  NSha512Context sha384;
  i32 outputLength;
};

void TranscriptInit(TranscriptHasher* hasher, i32 outputLength);
void TranscriptUpdate(TranscriptHasher* hasher, const void* data, i32 length);
void TranscriptUpdateBytes(TranscriptHasher* hasher, const NByteArray* message);
void TranscriptHashFinish(TranscriptHasher* hasher, u8* out);
// The message copies of the connection in handshake order, empty ones skipped, up to and including the
// server Finished when `throughFinished` is set (else through the CertificateVerify).
void TranscriptOfConnection(const NTlsConn* conn, TranscriptHasher* hasher, bool throughFinished);

NTlsConn* TlsConnInit(NTlsConn* conn, NLoop* loop);
// Starts an operation that must end within timeoutMs (0: no limit): the connection's deadline becomes
// the earlier of the two. Returns the deadline to put back when the operation ends.
u64 TlsDeadlineBegin(NTlsConn* conn, u32 timeoutMs);
// What a wait may still take before the connection's deadline: 0 when there is none (no limit), -1 once
// it has passed.
i64 TlsTimeLeft(const NTlsConn* conn);
// Writes bytes whole to the connection's stream within what is left of its deadline; false when they did
// not all leave in time or the write failed.
bool TlsSendBytes(NTlsConn* conn, const void* bytes, i32 length);
bool TlsWritePlainRecord(NTlsConn* conn, u8 type, const u8* data, u32 length);
void TlsResetHandshake(NTlsConn* conn);
// Makes one whole record available at the start of the receive buffer (its body at offset 5), within the
// connection's deadline: 1 with its type and body length; 0 when the peer closed; kTlsReadAlert for a
// length outside 1..maxLength; -1 for no memory; another negative value is the failed read's result
// (-2 once the deadline has passed).
i32 TlsReadRecord(NTlsConn* conn, i32 maxLength, u8* type, i32* length);
// Grows a buffer to at least `needed` bytes keeping the first `held`; the old block is wiped.
bool TlsGrowBuffer(NByteArray* buffer, i32 held, i32 needed);
// Drops the first `count` bytes of the receive buffer.
void TlsConsumeReceived(NTlsConn* conn, i32 count);
void TlsReport(NTlsConn* conn, i32 code, const char* text);

bool TlsSetCipherSuites(NTlsConn* conn, const u16* list, i32 count);
void TlsSetAlpn(NTlsConn* conn, const char* const* names, i32 count);
const char* TlsGetAlpn(const NTlsConn* conn);
void TlsSetInsecure(NTlsConn* conn, bool on);
void TlsSetUseSystemStore(NTlsConn* conn, bool on);
void TlsSetPinnedKeys(NTlsConn* conn, const char* text);
// The client certificate chain and its key. False (no identity set) for a chain that does not split, or an
// RSA identity whose CRT values cannot be recovered (ClientIdentityPrepareRsa), which could not sign.
bool TlsSetClientCert(NTlsConn* conn, const u8* chain, i32 length, const NTlsClientIdentity* identity);
bool TlsAddTrust(NTlsConn* conn, const u8* data, i32 length);

// Every connect takes at most timeoutMs (0: no limit) in all: the TCP connect, any proxy exchange and the
// handshake (with the TLS 1.2 retry) share it. One that runs out fails with kTlsErrTimeout.
bool TlsConnect(NTlsConn* conn, const char* host, u16 port, const char* serverName, u32 timeoutMs);
bool TlsConnectHost(NTlsConn* conn, const char* host, u16 port, u32 timeoutMs);
bool TlsConnectViaHttpProxy(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                            u32 timeoutMs, const char* proxyAuthorization);
bool TlsConnectViaSocks4(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                         const char* userId, bool allow4a, u32 timeoutMs);
bool TlsConnectViaSocks5(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                         const char* user, const char* password, u32 timeoutMs);
// Reads an HTTP CONNECT reply held in `reply`: 1 when it is complete and grants the tunnel (headerEnd
// receives the offset after its blank line), 0 when more bytes are needed, -1 when refused.
i32 TlsParseConnectReply(const u8* reply, i32 length, i32* headerEnd);

// Application data within timeoutMs (0: no limit) for the whole call, however the records arrive.
i32 TlsRead(NTlsConn* conn, u8* buffer, i32 length, u32 timeoutMs);
// True when something the caller has not read is already there: application data, buffered record
// bytes, part of a post-handshake message, or the end of the connection.
bool TlsHasUnread(const NTlsConn* conn);
// Within the deadline of an operation running on the connection (see TlsDeadlineBegin), if any.
i32 TlsWrite(NTlsConn* conn, const u8* data, i32 length);
void TlsClose(NTlsConn* conn);
void TlsConnDestroy(NTlsConn* conn);
// Zeroes every key, IV, secret and private key of the record.
void TlsWipeSecrets(NTlsConn* conn);
