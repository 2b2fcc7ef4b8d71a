/*
 * Sends a plain http request over TCP, directly or through a SOCKS or HTTP proxy, and reads the
 * answer. HttpRequestPlain clears the client's per-try marks and calls HttpExchange11, which picks
 * a route, reuses or opens a connection, sends head and body, reads the response and decides
 * whether the connection is kept. If a reused connection gave no data, HttpRequestPlain tries once
 * more on a new one. A kept connection lives in the client's plainConn under plainKey; otherwise
 * the exchange owns and frees its stream.
 */
#include "NHttpPlain.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NSocks.h"
#include "NClasses/NTcpStream.h"
#include "NConnectionPool.h"
#include "NHttpBody.h"
#include "NHttpHead.h"
#include "NHttpHeaders.h"
#include "NHttpPolicy.h"
#include "NHttpReader.h"
#include "NHttpSource.h"
#include "NHttpThrottle.h"

namespace {

constexpr i32 kHeadSize = 4096;
constexpr i32 kChunkPiece = 4096;

const char* OrNull(const NString* s) { return StringIsEmpty(s) ? nullptr : StringData(s); }

// Keeps the address to dial apart from the one the URL names: the first opens the connection, the
// second fills the Host header and the cookie lookup. The strings are owned, and RouteRelease must
// run even after a failed PickRoute.
struct Route {
  NString connectHost;  // where the TCP connection goes (the proxy for proxies)
  u16 connectPort;
  NString host;  // the URL's host and port
  u16 port;
  NString target;  // request target (absolute form through an HTTP proxy)
  i32 kind;        // 0 direct, 1 SOCKS5, 2 SOCKS4, 3 HTTP proxy
};

void RouteRelease(Route* r) {
  StringRelease(&r->connectHost);
  StringRelease(&r->host);
  StringRelease(&r->target);
}

bool PickRoute(NHttpClient* c, const char* url, Route* r) {
  // All strings are initialized before the first return, so RouteRelease is valid on a route whose
  // URL was refused.
  StringInit(&r->connectHost);
  StringInit(&r->host);
  StringInit(&r->target);
  if (!ParseProxyTarget(url, &r->host, &r->port, &r->target)) return false;
  // When several proxies are set the first match wins: SOCKS5, then SOCKS4, then HTTP. Host
  // remapping applies to direct routes only.
  if (!StringIsEmpty(&c->socks5Host)) {
    r->kind = 1, r->connectHost = StringCopy(&c->socks5Host), r->connectPort = c->socks5Port;
  } else if (!StringIsEmpty(&c->socks4Host)) {
    r->kind = 2, r->connectHost = StringCopy(&c->socks4Host), r->connectPort = c->socks4Port;
  } else if (!StringIsEmpty(&c->proxyHost)) {
    r->kind = 3, r->connectHost = StringCopy(&c->proxyHost), r->connectPort = c->proxyPort;
    // An HTTP proxy needs the full URL to know where to forward, so it replaces the target parsed
    // above.
    StringAssignCStr(&r->target, url);
  } else {
    r->kind = 0;
    if (!RemapHost(c, StringData(&r->host), r->port, &r->connectHost, &r->connectPort)) {
      r->connectHost = StringCopy(&r->host);
      r->connectPort = r->port;
    }
  }
  return true;
}

// The caller owns the returned stream. On null nothing is left to free, and lastError holds the
// reason.
NTcpStream* Connect(NHttpClient* c, const Route* r, i32 connectTimeout) {
  NTcpStream* s = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
  if (!s || !TcpStreamInit(s, c->loop)) {
    MemFree(s);
    c->lastError = kHttpErrMemory;
    return nullptr;
  }
  StringAssign(&s->bindAddress, &c->localAddress);
  s->bindPort = c->localPort;
  s->familyPreference = c->ipFamily;
  i32 budget = HttpWaitBudget(c, connectTimeout);
  bool ok = false;
  // A negative budget means the time is already spent, so no connection is tried and the timeout
  // is reported below.
  if (budget < 0) {
    s->netError = kHttpErrTimeout;
  } else if (r->kind == 1) {
    ok = Socks5Connect(s, StringData(&r->host), r->port, StringData(&r->connectHost), r->connectPort,
                       OrNull(&c->socks5User), OrNull(&c->socks5Password), static_cast<u32>(budget));
  } else if (r->kind == 2) {
    ok = Socks4Connect(s, StringData(&r->host), r->port, StringData(&r->connectHost), r->connectPort,
                       StringData(&c->socks4UserId), c->socks4a, static_cast<u32>(budget));
  } else {
    ok = TcpConnectHost(s, StringData(&r->connectHost), r->connectPort, static_cast<u32>(budget));
  }
  if (!ok) {
    // Read before the stream is freed, because the detailed error lives in it; without one, a
    // general connect error is reported.
    c->lastError = s->netError ? s->netError : kHttpErrConnect;
    HttpFreeStream(s);
    return nullptr;
  }
  if (c->tcpNoDelay) TcpSetNoDelay(s, true);
  return s;
}

// Writes the head in one of four shapes: body in memory with Content-Length, no body, streamed
// body of unknown length as chunked, or streamed with a known length. False means it did not fit,
// and the buffer may then hold part of it, so the caller wipes it either way.
bool BuildHead(NHttpClient* c, NHttpHead* h, const char* method, const Route* r, const void* body, i32 bodyLength,
               NHttpUploadRead upload, const char* contentType, bool expect) {
  char hostValue[300];
  HttpHostValue(hostValue, sizeof hostValue, StringData(&r->host), r->port, 80);
  // A caller's own Accept line in the extra headers replaces the default, so it is not sent twice.
  const char* accept = HasHeaderLine(&c->extraHeaders, "accept:") ? "" : "Accept: */*\r\n";
  const char* connection = c->keepAlive ? "keep-alive" : "close";
  const char* type = contentType && *contentType ? contentType : "application/octet-stream";
  const char* ua = StringData(&c->userAgent);
  const char* target = StringData(&r->target);
  HttpHeadInit(h, kHeadSize);
  bool ok;
  if (!upload && body && bodyLength > 0)
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, bodyLength, connection);
  else if (!upload)
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n", method,
                 target, hostValue, ua, accept, connection);
  else if (c->uploadLength < 0)
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nTransfer-Encoding: chunked\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, connection);
  else
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: %lld\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, static_cast<long long>(c->uploadLength), connection);
  if (!ok) return false;
  // The extra headers are copied as they are, so each line must already end in CR LF. The 2 spare
  // bytes keep room for the blank line that ends the head.
  if (!HttpHeadAppend(h, StringData(&c->extraHeaders), StringLength(&c->extraHeaders), 2)) return false;
  if (c->cookies &&
      !HttpHeadAppendCookie(h, &c->cookieJar, StringData(&r->host), StringData(&r->target), false, 12))
    return false;
  if (expect && !HttpHeadAppend(h, "Expect: 100-continue\r\n", 22, 24)) return false;
  return HttpHeadAppend(h, "\r\n", 2, 0);
}

}  // namespace

// Accepts http URLs only and serves direct routes as well as proxied ones. On failure the host is
// released and the target left untouched.
bool ParseProxyTarget(const char* url, NString* host, u16* port, NString* target) {
  bool https = false;
  const char* rest = nullptr;
  if (!CheckHttpUrl(url, &https, host, port, &rest) || https) {
    StringRelease(host);
    return false;
  }
  StringRelease(target);
  *target = RequestTargetFrom(rest);
  return true;
}

namespace {

// Stops at the first non-digit, and also once the value exceeds 65535, so it cannot overflow:
// "700000" stops at 70000. An empty field gives 0.
u32 FieldNumber(const char* p, i32 n) {
  u32 v = 0;
  for (i32 i = 0; i < n && p[i] >= '0' && p[i] <= '9' && v <= 65535; ++i) v = v * 10 + static_cast<u32>(p[i] - '0');
  return v;
}

bool HostEqualsNoCase(const char* a, i32 n, const char* b) {
  if (static_cast<i32>(strlen(b)) != n) return false;
  for (i32 i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Each line holds four fields parted by tabs: host, port, new host, new port. The first match
// wins. A line of a.test, 80, b.test, 8080 sends a request for a.test on port 80 to b.test on
// 8080, while the Host header still says a.test.
bool RemapHost(const NHttpClient* c, const char* host, u16 port, NString* outHost, u16* outPort) {
  const char* p = StringData(&c->hostRemap);
  while (*p) {
    const char* end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    const char* f[4];
    i32 len[4];
    i32 count = 0;
    // Splits off at most four fields; text after a fourth tab is ignored, and a line with fewer
    // than four fields is skipped below.
    for (const char* q = p; count < 4;) {
      const char* tab = static_cast<const char*>(memchr(q, '\t', end - q));
      const char* fe = tab ? tab : end;
      f[count] = q, len[count] = static_cast<i32>(fe - q), ++count;
      if (!tab) break;
      q = tab + 1;
    }
    if (count == 4) {
      u32 linePort = FieldNumber(f[1], len[1]);
      // An empty host or a port of 0 matches anything. A port above 65535 can equal no u16, so
      // such a line never matches.
      bool hostOk = len[0] == 0 || HostEqualsNoCase(f[0], len[0], host);
      if (hostOk && (linePort == 0 || linePort == port)) {
        StringRelease(outHost);
        *outHost = len[2] > 0 ? StringFromData(f[2], len[2]) : StringFromCStr(host);
        u32 newPort = FieldNumber(f[3], len[3]);
        *outPort = newPort == 0 || newPort > 65535 ? port : static_cast<u16>(newPort);
        return true;
      }
    }
    // The last line may lack its newline; p then lands on the terminating zero and the loop ends.
    p = *end ? end + 1 : end;
  }
  return false;
}

namespace {

// An owned stream was never stored in the client, so it is freed directly. Any other stream is the
// client's plainConn and has to be dropped through the client, so that no pointer to it remains
// there.
void Finish(NHttpClient* c, NTcpStream* s, bool own, bool keep) {
  if (own) {
    HttpFreeStream(s);
  } else if (!keep) {
    HttpDropPlainConnection(c);
  }
}

}  // namespace

bool HttpExchange11(NHttpClient* c, const char* method, const char* url, const void* body, i32 bodyLength,
                    NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* response,
                    i32 timeoutMs) {
  if (!c->loop || !method || !url) return false;
  if (c->httpsOnly) {
    c->lastError = kHttpErrUrl;
    return false;
  }
  if (!IsHttpToken(method, contentType)) return false;
  c->lastError = 0;
  c->connOps = &kHttpConnOps;
  u64 start = MonotonicMs();
  Route route;
  if (!PickRoute(c, url, &route)) {
    RouteRelease(&route);
    return false;
  }
  // Without a connect timeout, half the time goes to connecting: 10000 ms splits into 5000 and
  // 5000. With one of 3000 the exchange gets 7000; if it uses up the whole timeout, the exchange
  // is given the full timeout as well.
  i32 connectTimeout = c->connectTimeoutMs > 0 ? c->connectTimeoutMs : timeoutMs / 2;
  i32 exchangeTimeout = timeoutMs > connectTimeout ? timeoutMs - connectTimeout : timeoutMs;
  // The key covers both the dialed address and the URL's own, so requests for different hosts
  // through one proxy get different keys.
  NString key = HttpPlainRouteKey(c, StringData(&route.connectHost), route.connectPort, StringData(&route.host),
                                  route.port);
  if (c->keepAlive) PoolParkPlain(c, &key);
  else HttpDropPlainConnection(c);
  // A kept connection must be idle: bytes (or an end) that came unasked answer no request of ours, and
  // the next request must not take them for its answer.
  if (c->plainConn && HttpStreamHasInput(c->plainConn)) {
    c->connOps->dropPlain(c);
    StringRelease(&c->plainKey);
  }
  // Set after the idle check, so a connection dropped there does not count as reused.
  // HttpRequestPlain relies on this to decide on a second try.
  c->connectionReused = c->plainConn ? 1 : 0;
  NTcpStream* stream = c->plainConn;
  bool own = false;
  if (!stream) {
    stream = Connect(c, &route, connectTimeout);
    if (!stream) {
      StringRelease(&key);
      RouteRelease(&route);
      return false;
    }
    response->newConnection = 1;
    response->nameLookupMs = stream->resolveTimeMs;
    response->connectMs = static_cast<i32>(MonotonicMs() - start);
    // With keep-alive the client takes the stream at once, before the request is known to succeed;
    // Finish drops it again if the exchange fails.
    if (c->keepAlive) {
      c->plainConn = stream;
      StringAssign(&c->plainKey, &key);
    } else {
      own = true;
    }
  }
  StringRelease(&key);
  bool hasBody = upload || (body && bodyLength > 0);
  // Waiting for a go-ahead makes sense only when there is a body, and an Expect line from the
  // caller is not doubled.
  bool expect = c->expectContinue && hasBody && !HasHeaderLine(&c->extraHeaders, "expect:");
  NHttpTcpSource source;
  HttpTcpSourceInit(&source, stream);
  NHttpHead head;
  bool ok = BuildHead(c, &head, method, &route, body, bodyLength, upload, contentType, expect);
  if (ok) {
    response->requestSentMs = static_cast<i32>(MonotonicMs() - start);
    if (c->trace) c->trace(1, reinterpret_cast<const u8*>(head.bytes), head.length, c->traceUser);
    ok = HttpWriteAll(c, &source.base, head.bytes, head.length);
  }
  // Runs whether or not the head was built or sent, and before the waits below, so cookies and
  // credentials do not linger on the stack.
  HttpHeadWipe(&head);
  bool bodySkipped = false;
  if (ok && expect) {
    i32 status = WaitContinueStatus(c, &source.base, c->expectWaitMs);
    // A negative status is a failure. From 200 up the server has already given its final answer,
    // so the body is not sent; anything else lets it go out.
    if (status < 0) ok = false;
    else if (status >= 200) bodySkipped = true;
  }
  if (ok && !bodySkipped)
    ok = HttpSendBody(c, &source.base, body, bodyLength, upload, uploadUser, kChunkPiece) == kHttpBodySent;
  u64 uploadEnd = MonotonicMs();
  bool close = false;
  if (ok) {
    ok = ReadHttpResponse(c, &source.base, response, exchangeTimeout, &close, method);
    // A body cut short is reported as partial only if no more specific error was recorded.
    if (!ok && response->truncated && c->lastError == 0) c->lastError = kHttpErrPartial;
  }
  if (c->firstByteTime > 0) {
    response->firstByteMs = static_cast<i32>(static_cast<u64>(c->firstByteTime) - start);
    // The server may answer before the upload ends, and the wait is then 0. With a start at 1000,
    // upload end at 1200 and first byte at 1350, firstByteMs is 350 and serverWaitMs 150.
    response->serverWaitMs = static_cast<u64>(c->firstByteTime) > uploadEnd
                                 ? static_cast<i32>(static_cast<u64>(c->firstByteTime) - uploadEnd)
                                 : 0;
  }
  response->totalMs = static_cast<i32>(MonotonicMs() - start);
  if (ok) {
    ++c->requestCount;
    StoreResponseCookies(c, response, StringData(&route.host), StringData(&route.target), false);
  }
  // A body the server never saw leaves the connection in an unknown state, as does a read to the end
  // of the connection: neither is kept.
  bool keep = ok && c->keepAlive && !close && !ShouldCloseConnection(response) && !bodySkipped &&
              !response->truncated && (response->chunked || response->contentLength >= 0 ||
                                       response->status == 204 || response->status == 304 ||
                                       strcmp(method, "HEAD") == 0);
  Finish(c, stream, own, keep);
  RouteRelease(&route);
  return ok;
}

bool HttpRequestPlain(NHttpClient* c, const char* method, const char* url, const void* body, i32 bodyLength,
                      NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* response,
                      i32 timeoutMs) {
  if (c->httpsOnly) {
    c->lastError = kHttpErrUrl;
    return false;
  }
  // Cleared here because HttpExchange11 can return before it sets them, and marks from an earlier
  // request would then trigger a false retry.
  c->connectionReused = c->dataReceived = 0;
  c->firstByteTime = 0;
  bool ok = HttpExchange11(c, method, url, body, bodyLength, upload, uploadUser, contentType, response, timeoutMs);
  // A second try needs a reused connection that gave no data at all. Once bytes have arrived the
  // request was evidently handled, and a streamed body cannot be read again.
  if (ok || !c->connectionReused || c->dataReceived || upload) return ok;
  // A pooled connection the server had already closed: once more on a fresh one.
  Route route;
  // The first try released its route, so it is worked out again to get the key whose parked
  // connections must go; they may be just as stale.
  if (PickRoute(c, url, &route)) {
    NString key = HttpPlainRouteKey(c, StringData(&route.connectHost), route.connectPort, StringData(&route.host),
                                    route.port);
    PoolDropHost(c, &key);
    StringRelease(&key);
  }
  RouteRelease(&route);
  HttpDropPlainConnection(c);
  // Keeps the second try from picking up another pooled connection; it is cleared right after, so
  // later requests can reuse again.
  if (PoolEnsure(c)) c->pool->noReuse = 1;
  // Removes what the failed try left in the response, such as its timings, before the second one
  // fills it.
  HttpResponseReset(response);
  c->connectionReused = c->dataReceived = 0;
  c->firstByteTime = 0;
  ok = HttpExchange11(c, method, url, body, bodyLength, upload, uploadUser, contentType, response, timeoutMs);
  if (c->pool) c->pool->noReuse = 0;
  return ok;
}
