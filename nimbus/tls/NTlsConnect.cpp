// The connect operations of NTlsConn: direct (with the TLS 1.2 fallback), through an HTTP CONNECT proxy
// and through SOCKS4/SOCKS5 proxies (TLS 1.3 only).
#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NSocks.h"
#include "NClasses/NTcpStream.h"
#include "crypto/NWipe.h"
#include "tls/NTls12.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsHandshake13.h"

namespace {

constexpr i32 kProxyBuffer = 1024;

// True when a connect must not start: it needs a loop, a host and a name, and a record that is
// neither connected, closed nor holding a stream. It also notes the server name and port for the
// connect that follows.
bool Refused(NTlsConn* conn, const char* host, u16 port, const char* name) {
  StringAssignCStr(&conn->serverName, name ? name : "");
  conn->serverPort = port;
  return !host || !name || !conn->loop || conn->connected || conn->closed || conn->stream;
}

NTcpStream* NewStream(NTlsConn* conn) {
  NTcpStream* s = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
  if (!s) return nullptr;
  TcpStreamInit(s, conn->loop);
  StringAssign(&s->bindAddress, &conn->bindAddress);
  s->bindPort = conn->bindPort;
  return s;
}

// The stream is closed before its memory goes, and the pointer is nulled so that ConnectStream can
// attach a new one and a second call does nothing.
void DropStream(NTlsConn* conn) {
  if (!conn->stream) return;
  TcpStreamClose(conn->stream);
  TcpStreamDestroy(conn->stream);
  MemFree(conn->stream);
  conn->stream = nullptr;
}

// A new TCP stream within what is left of the connect's deadline.
bool ConnectStream(NTlsConn* conn, const char* host, u16 port) {
  i64 left = TlsTimeLeft(conn);
  if (left < 0) {
    conn->error = kTlsErrTimeout;
    return false;
  }
  conn->stream = NewStream(conn);
  if (!conn->stream) {
    conn->error = kTlsErrMemory;
    return false;
  }
  if (TcpConnectHost(conn->stream, host, port, static_cast<u32>(left))) return true;
  // Must be read before DropStream frees the stream that holds it.
  conn->error = conn->stream->netError;
  DropStream(conn);
  return false;
}

// Verdicts on the peer's certificate, pin or OCSP response. FailHandshake keeps them instead of a
// general code, and ConnectDirect does not retry with TLS 1.2 after one.
bool Specific(i32 error) { return error == kTlsErrCertificate || error == kTlsErrPin || error == kTlsErrOcsp; }

bool TimeUp(const NTlsConn* conn) { return TlsTimeLeft(conn) < 0; }

// A handshake that ran out of time failed by the time, not by the peer's answer.
bool FailHandshake(NTlsConn* conn) {
  if (!Specific(conn->error)) conn->error = TimeUp(conn) ? kTlsErrTimeout : kTlsErrHandshake;
  DropStream(conn);
  TlsResetHandshake(conn);
  return false;
}

// Bytes that came in behind an HTTP proxy's reply may already be in recvBuffer, so the handshake
// state must not be reset between the proxy exchange and this call.
bool TunnelHandshake(NTlsConn* conn, const char* host) {
  if (TlsHandshake13(conn, host, 0)) {
    conn->connected = 1;
    return true;
  }
  return FailHandshake(conn);
}

u32 Since(u64 t0) { return static_cast<u32>(MonotonicMs() - t0); }

// Reads the text as unsigned bytes, so values from 0x80 up are not taken for control codes, while
// carriage return and line feed are caught.
bool HasControlBytes(const char* text, bool allowTab) {
  for (const u8* p = reinterpret_cast<const u8*>(text); *p; ++p) {
    if (*p == 0x7F || (*p < 0x20 && !(allowTab && *p == '\t'))) return true;
  }
  return false;
}

// Tries TLS 1.3 first, and opens a second connection for TLS 1.2 only if that failure does not
// settle the matter. Both attempts spend the same deadline: of 10000 ms, a first attempt lasting
// 4000 leaves 6000 for the second.
bool ConnectDirect(NTlsConn* conn, const char* host, u16 port, const char* serverName) {
  conn->error = 0;
  u64 t0 = MonotonicMs();
  conn->dnsMs = conn->connectMs = conn->handshakeMs = 0;
  if (!ConnectStream(conn, host, port)) return false;
  conn->dnsMs = static_cast<u32>(conn->stream->resolveTimeMs);
  conn->connectMs = Since(t0);
  if (TlsHandshake13(conn, serverName, 0)) {
    conn->connected = 1;
    // Counted from t0, so it includes the TCP connect: 40 ms of connecting and 60 ms of handshake
    // give connectMs 40 and handshakeMs 100.
    conn->handshakeMs = Since(t0);
    return true;
  }
  // There is no TLS 1.2 attempt after a specific verdict, once the server's hello was accepted,
  // when OCSP is required, or with no time left. Retrying after a certificate or pin failure would
  // let the older protocol override a definite refusal.
  if (Specific(conn->error) || conn->serverHelloAccepted || conn->requireOcsp || TimeUp(conn)) {
    // Set first, as FailHandshake would turn an error of 0 into kTlsErrHandshake.
    if (conn->requireOcsp && conn->error == 0 && !TimeUp(conn)) conn->error = kTlsErrOcsp;
    return FailHandshake(conn);
  }
  DropStream(conn);
  // Clears the failed attempt's keys and received bytes, which would otherwise be taken for the
  // start of the new connection's data.
  TlsResetHandshake(conn);
  if (!ConnectStream(conn, host, port)) return false;
  if (TlsHandshake12(conn, serverName, 0)) {
    conn->tls12 = 1;
    conn->connected = 1;
    conn->handshakeMs = Since(t0);
    return true;
  }
  return FailHandshake(conn);
}

// Reads the proxy's answer to CONNECT and keeps what followed it for the handshake.
bool ReadConnectReply(NTlsConn* conn) {
  u8 reply[kProxyBuffer];
  i32 held = 0, headerEnd = 0, state = 0;
  while (state == 0) {
    i32 room = kProxyBuffer - held < 256 ? kProxyBuffer - held : 256;
    i64 left = TlsTimeLeft(conn);
    i32 r = left < 0 ? kTlsReadTimedOut : TcpRead(conn->stream, reply + held, room, static_cast<u32>(left));
    if (r <= 0) {
      conn->error = r == kTlsReadTimedOut ? kTlsErrTimeout : kTlsErrConnect;
      return false;
    }
    held += r;
    state = TlsParseConnectReply(reply, held, &headerEnd);
  }
  if (state < 0) {
    conn->error = kTlsErrConnect;
    return false;
  }
  // One read can run past the blank line into tunnel data: 256 held with the header ending at 200
  // leaves 56 bytes, which become the start of recvBuffer, where TlsReadRecord finds them.
  i32 extra = held - headerEnd;
  if (!TlsGrowBuffer(&conn->recvBuffer, 0, 4096 > extra ? 4096 : extra)) {
    conn->error = kTlsErrMemory;
    return false;
  }
  if (extra > 0) memcpy(BytesChars(&conn->recvBuffer), reply + headerEnd, static_cast<size_t>(extra));
  conn->recvLength = extra;
  return true;
}

bool ConnectViaHttpProxy(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                         const char* proxyAuthorization) {
  bool auth = proxyAuthorization && proxyAuthorization[0];
  if (!ConnectStream(conn, proxyHost, proxyPort)) return false;
  char request[kProxyBuffer];
  int n = auth ? snprintf(request, sizeof(request),
                          "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\nProxy-Authorization: %s\r\n\r\n", host,
                          static_cast<unsigned>(port), host, static_cast<unsigned>(port), proxyAuthorization)
               : snprintf(request, sizeof(request), "CONNECT %s:%u HTTP/1.1\r\nHost: %s:%u\r\n\r\n", host,
                          static_cast<unsigned>(port), host, static_cast<unsigned>(port));
  // snprintf returns the length the whole text needs, so 1024 or more means it was cut off; such a
  // request is not sent.
  bool sent = n >= 1 && n <= kProxyBuffer - 1 && TcpWriteAll(conn->stream, request, n) == n;
  // The request may hold the proxy credentials, so it is wiped before the return paths split.
  WipeBytes(request, sizeof(request));
  if (!sent) {
    conn->error = kTlsErrConnect;
    DropStream(conn);
    return false;
  }
  if (!ReadConnectReply(conn)) {
    DropStream(conn);
    return false;
  }
  return TunnelHandshake(conn, host);
}

// The SOCKS exchange (version 4 or 5) and the handshake through the tunnel.
bool ConnectViaSocks(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort, i32 version,
                     const char* user, const char* password, bool allow4a) {
  i64 left = TlsTimeLeft(conn);
  if (left < 0) {
    conn->error = kTlsErrTimeout;
    return false;
  }
  conn->stream = NewStream(conn);
  if (!conn->stream) {
    conn->error = kTlsErrMemory;
    return false;
  }
  u32 wait = static_cast<u32>(left);
  // The SOCKS calls take the proxy's address and open the connection themselves, so they get a
  // fresh stream, unlike the HTTP path, where ConnectStream has already connected it.
  bool ok = version == 5 ? Socks5Connect(conn->stream, host, port, proxyHost, proxyPort, user, password, wait)
                         : Socks4Connect(conn->stream, host, port, proxyHost, proxyPort, user, allow4a ? 1 : 0, wait);
  if (!ok) {
    conn->error = conn->stream->netError;
    DropStream(conn);
    return false;
  }
  return TunnelHandshake(conn, host);
}

// Runs a connect under one deadline for all its waits.
struct ConnectDeadline {
  NTlsConn* conn;
  u64 saved;
  ConnectDeadline(NTlsConn* c, u32 timeoutMs) : conn(c), saved(TlsDeadlineBegin(c, timeoutMs)) {}
  ~ConnectDeadline() { conn->deadline = saved; }
};

}  // namespace

bool TlsConnect(NTlsConn* conn, const char* host, u16 port, const char* serverName, u32 timeoutMs) {
  if (!conn || Refused(conn, host, port, serverName)) return false;
  ConnectDeadline deadline(conn, timeoutMs);
  return ConnectDirect(conn, host, port, serverName);
}

bool TlsConnectHost(NTlsConn* conn, const char* host, u16 port, u32 timeoutMs) {
  return TlsConnect(conn, host, port, host, timeoutMs);
}

bool TlsConnectViaHttpProxy(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                            u32 timeoutMs, const char* proxyAuthorization) {
  if (!conn || Refused(conn, host, port, host) || !proxyHost) return false;
  // The host and the credentials go into the request line and a header: nothing may split them.
  if (!host[0] || HasControlBytes(host, false) || strchr(host, ' ')) return false;
  // A tab is allowed inside a header value, though not in the host.
  if (proxyAuthorization && proxyAuthorization[0] && HasControlBytes(proxyAuthorization, true)) return false;
  ConnectDeadline deadline(conn, timeoutMs);
  return ConnectViaHttpProxy(conn, host, port, proxyHost, proxyPort, proxyAuthorization);
}

bool TlsConnectViaSocks4(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                         const char* userId, bool allow4a, u32 timeoutMs) {
  if (!conn || Refused(conn, host, port, host) || !proxyHost) return false;
  ConnectDeadline deadline(conn, timeoutMs);
  return ConnectViaSocks(conn, host, port, proxyHost, proxyPort, 4, userId, nullptr, allow4a);
}

bool TlsConnectViaSocks5(NTlsConn* conn, const char* host, u16 port, const char* proxyHost, u16 proxyPort,
                         const char* user, const char* password, u32 timeoutMs) {
  if (!conn || Refused(conn, host, port, host) || !proxyHost) return false;
  ConnectDeadline deadline(conn, timeoutMs);
  return ConnectViaSocks(conn, host, port, proxyHost, proxyPort, 5, user, password, false);
}
