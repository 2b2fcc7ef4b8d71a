/*
 * Builds a client connection in stages: allocate it, put the client's options on it, connect
 * within what is left of the time budget, then settle the outcome. The options go on before the
 * connect starts. Both entry points end in the same settling step, which either fills in the
 * response's timings or frees the connection and leaves an error number in the client. A caller
 * therefore gets a connected object or null, and has nothing to free after a failure.
 */
#include "NHttpTlsConnect.h"

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "NConnectionPool.h"
#include "NHttpPlain.h"
#include "tls/NTlsConn.h"

namespace {

// Empty credentials reach the connect calls as null rather than as an empty string.
const char* OrNull(const NString* s) { return StringIsEmpty(s) ? nullptr : StringData(s); }

// A failed allocation and a failed init look the same to the caller: null, with the memory error
// set. A connection whose init failed goes back through plain MemFree; one that was returned is
// given up through HttpFreeTls.
NTlsConn* NewConn(NHttpClient* c) {
  NTlsConn* conn = static_cast<NTlsConn*>(MemAlloc(sizeof(NTlsConn)));
  if (conn && !TlsConnInit(conn, c->loop)) {
    MemFree(conn);
    conn = nullptr;
  }
  if (!conn) c->lastError = kHttpErrMemory;
  return conn;
}

// The options every connection of the client shares, whatever it reaches.
bool ApplyCommonOptions(NHttpClient* c, NTlsConn* conn, bool insecure) {
  conn->hybridEnabled = c->hybridKeyShare;
  if (c->cipherSuiteCount > 0 && !TlsSetCipherSuites(conn, c->cipherSuites, c->cipherSuiteCount)) return false;
  TlsSetInsecure(conn, insecure);
  StringAssign(&conn->bindAddress, &c->localAddress);
  conn->bindPort = c->localPort;
  return true;
}

// Adds what applies to an origin but not to a proxy. False means a setter refused its value, and
// the caller then drops the half-configured connection.
bool ApplyOriginOptions(NHttpClient* c, NTlsConn* conn, bool http2) {
  conn->ticketCache = GetTicketCache(c);
  if (!ApplyCommonOptions(c, conn, c->tlsInsecure)) return false;
  if (!StringIsEmpty(&c->pinnedKeys)) TlsSetPinnedKeys(conn, StringData(&c->pinnedKeys));
  if (c->requireOcsp) conn->requireOcsp = 1;
  if (c->clientIdentityInUse && c->clientIdentity &&
      !TlsSetClientCert(conn, BytesData(&c->clientKeyBytes), static_cast<i32>(BytesSize(&c->clientKeyBytes)),
                        c->clientIdentity))
    return false;
  TlsSetUseSystemStore(conn, !c->tlsInsecure);
  // Anchors past the eighth are ignored: a count of 10 adds entries 0 to 7.
  i32 anchors = c->trustAnchorCount > 8 ? 8 : c->trustAnchorCount;
  for (i32 i = 0; i < anchors; ++i)
    if (!TlsAddTrust(conn, BytesData(&c->trustAnchors[i]), static_cast<i32>(BytesSize(&c->trustAnchors[i]))))
      return false;
  // With http2Option at 0 no ALPN list is set at all, not even one with http/1.1 alone.
  if (c->http2Option != 0) {
    const char* names[4];
    TlsSetAlpn(conn, names, HttpTlsAlpnOffer(c, http2, names, 4));
  }
  return true;
}

// An advertised alternative for this origin, used only when learnt from a verified peer and different
// from the origin.
bool AltSvcTarget(NHttpClient* c, const char* host, u16 port, NString* altHost, u16* altPort) {
  if (!c->altSvcOn || !c->altSvc || c->http2Option == 0 || c->tlsInsecure) return false;
  NString protocol = StringNull();
  bool found = AltSvcCacheLookup(c->altSvc, host, port, "h2", &protocol, altHost, altPort, NowUnixSeconds());
  // The same host on another port still counts as an alternative; only an entry equal to the
  // origin in both is turned down.
  bool usable = found && StringCompareCStr(&protocol, "h2") == 0 && !StringIsEmpty(altHost) && *altPort != 0 &&
                (StringCompareCStr(altHost, host) != 0 || *altPort != port);
  StringRelease(&protocol);
  return usable;
}

// The first configured route wins, in the order tested here. Remap and Alt-Svc are looked at only
// when no proxy of any kind is set.
bool ConnectByRoute(NHttpClient* c, NTlsConn* conn, const char* host, u16 port, u32 budget) {
  if (!StringIsEmpty(&c->socks5Host))
    return TlsConnectViaSocks5(conn, host, port, StringData(&c->socks5Host), c->socks5Port, OrNull(&c->socks5User),
                               OrNull(&c->socks5Password), budget);
  if (!StringIsEmpty(&c->socks4Host))
    return TlsConnectViaSocks4(conn, host, port, StringData(&c->socks4Host), c->socks4Port,
                               StringData(&c->socks4UserId), c->socks4a, budget);
  if (!StringIsEmpty(&c->proxyHost))
    return TlsConnectViaHttpProxy(conn, host, port, StringData(&c->proxyHost), c->proxyPort, budget,
                                  OrNull(&c->proxyCredentials));
  NString other = StringNull();
  u16 otherPort = port;
  bool ok;
  // A remap beats an Alt-Svc entry, since the second lookup runs only if the first finds nothing.
  // Only the address dialled changes: the origin's host is still passed along as its own argument.
  if (RemapHost(c, host, port, &other, &otherPort) || AltSvcTarget(c, host, port, &other, &otherPort))
    ok = TlsConnect(conn, StringData(&other), otherPort, host, budget);
  else
    ok = TlsConnectHost(conn, host, port, budget);
  StringRelease(&other);
  return ok;
}

// Connects under the client's address-family preference; on failure the connection is freed and its
// error number is the client's.
NTlsConn* Finish(NHttpClient* c, NTlsConn* conn, bool ok, u64 start, NHttpResponse* r) {
  if (!ok) {
    // An error already recorded in the client is kept; next comes the connection's own number,
    // then kHttpErrConnect. The number must be read before the connection is freed below.
    if (c->lastError == 0) c->lastError = conn->error ? conn->error : kHttpErrConnect;
    if (c->lastError == kHttpErrCertificate) r->certificateError = kHttpErrCertificate;
    HttpFreeTls(conn);
    return nullptr;
  }
  r->newConnection = 1;
  r->nameLookupMs = static_cast<i32>(conn->dnsMs);
  r->connectMs = static_cast<i32>(conn->connectMs);
  // Measured from before the connect began, so it covers the whole setup and not the handshake
  // alone.
  r->tlsConnectMs = static_cast<i32>(MonotonicMs() - start);
  return conn;
}

}  // namespace

i32 HttpTlsAlpnOffer(const NHttpClient* c, bool http2, const char** names, i32 room) {
  i32 n = 0;
  // Asking for room for two names guarantees that http/1.1 still fits behind h2: room 4 gives
  // both, room 1 gives http/1.1 alone.
  if (c->http2Option != 0 && http2 && room >= 2) names[n++] = "h2";
  if (n < room) names[n++] = "http/1.1";
  return n;
}

NTlsConn* HttpTlsConnectNew(NHttpClient* c, const char* host, u16 port, NHttpResponse* r, i32 timeoutMs,
                            bool http2) {
  NTlsConn* conn = NewConn(c);
  if (!conn) return nullptr;
  if (!ApplyOriginOptions(c, conn, http2)) {
    c->lastError = kHttpErrHandshake;
    HttpFreeTls(conn);
    return nullptr;
  }
  u64 start = MonotonicMs();
  i32 budget = HttpWaitBudget(c, timeoutMs);
  // This test must come before the cast to u32 below, which would turn -1 into a wait of
  // 4294967295 ms.
  if (budget < 0) {
    c->lastError = kHttpErrTimeout;
    HttpFreeTls(conn);
    return nullptr;
  }
  // The family is a setting of the thread, so the previous value is put back right after the
  // connect, whether it worked or not. Otherwise later connects on this thread would inherit it.
  i32 family = SetThreadIpFamily(c->ipFamily);
  bool ok = ConnectByRoute(c, conn, host, port, static_cast<u32>(budget));
  SetThreadIpFamily(family);
  return Finish(c, conn, ok, start, r);
}

// Takes only the common options: the origin's pins, client certificate, trust anchors and ALPN
// offer are not applied here, and proxyTlsInsecure takes the place of tlsInsecure.
NTlsConn* HttpTlsConnectProxy(NHttpClient* c, NHttpResponse* r, i32 timeoutMs) {
  NTlsConn* conn = NewConn(c);
  if (!conn) return nullptr;
  if (!ApplyCommonOptions(c, conn, c->proxyTlsInsecure)) {
    c->lastError = kHttpErrHandshake;
    HttpFreeTls(conn);
    return nullptr;
  }
  TlsSetUseSystemStore(conn, !c->proxyTlsInsecure);
  u64 start = MonotonicMs();
  i32 budget = HttpWaitBudget(c, timeoutMs);
  if (budget < 0) {
    c->lastError = kHttpErrTimeout;
    HttpFreeTls(conn);
    return nullptr;
  }
  i32 family = SetThreadIpFamily(c->ipFamily);
  bool ok = TlsConnectHost(conn, StringData(&c->proxyHost), c->proxyPort, static_cast<u32>(budget));
  SetThreadIpFamily(family);
  return Finish(c, conn, ok, start, r);
}
