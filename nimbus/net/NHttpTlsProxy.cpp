// TLS-proxy mode: a plain-http request in absolute form over a TLS connection to the HTTP proxy. Each
// request has its own connection.
#include <string.h>

#include "NClasses/NClock.h"
#include "NConnectionPool.h"
#include "NHttpBody.h"
#include "NHttpClient.h"
#include "NHttpHead.h"
#include "NHttpPlain.h"
#include "NHttpPolicy.h"
#include "NHttpReader.h"
#include "NHttpSource.h"
#include "NHttpTlsConnect.h"

namespace {

// Writes the request line with the full URL, since the proxy needs it to find the origin, then the
// fixed headers, cookies, the caller's extra lines and the closing blank line. The order matters:
// nothing may follow that blank line but the body.
bool BuildHead(NHttpClient* c, const char* method, const char* url, const NString* host, u16 port,
               const NString* target, const void* body, i32 bodyLength, const char* contentType, NHttpHead* h) {
  char hostValue[300];
  HttpHostValue(hostValue, sizeof hostValue, StringData(host), port, 80);
  // The default Accept line gives way to one among the caller's extra headers, so it is not sent
  // twice.
  const char* accept = HasHeaderLine(&c->extraHeaders, "accept:") ? "" : "Accept: */*\r\n";
  const char* ua = StringData(&c->userAgent);
  HttpHeadInit(h, kHttpHeadMax);
  bool ok;
  // A null or empty body gets neither Content-Length nor Content-Type.
  if (body && bodyLength > 0)
    ok = HttpHeadFormat(h,
                        "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Length: %d\r\n"
                        "Content-Type: %s\r\nConnection: close\r\n",
                        method, url, hostValue, ua, accept, bodyLength,
                        contentType && *contentType ? contentType : "application/octet-stream");
  else
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: close\r\n", method, url,
                        hostValue, ua, accept);
  if (!ok) return false;
  if (c->cookies) HttpHeadAppendCookie(h, &c->cookieJar, StringData(host), StringData(target), false, 12);
  return HttpHeadAppend(h, StringData(&c->extraHeaders), StringLength(&c->extraHeaders), 2) &&
         HttpHeadAppend(h, "\r\n", 2, 0);
}

bool Exchange(NHttpClient* c, NTlsConn* conn, const char* method, const char* url, const NString* host, u16 port,
              const NString* target, const void* body, i32 bodyLength, const char* contentType, NHttpResponse* r,
              i32 timeoutMs) {
  NHttpTlsSource source;
  HttpTlsSourceInit(&source, conn);
  NHttpHead head;
  bool ok = BuildHead(c, method, url, host, port, target, body, bodyLength, contentType, &head);
  if (ok) {
    if (c->trace) c->trace(1, reinterpret_cast<const u8*>(head.bytes), head.length, c->traceUser);
    ok = HttpWriteAll(c, &source.base, head.bytes, head.length);
  }
  // Runs after a failed build or write as well, because the head may already hold cookies and the
  // caller's header lines.
  HttpHeadWipe(&head);
  if (ok) ok = HttpSendBody(c, &source.base, body, bodyLength, nullptr, nullptr, 0) == kHttpBodySent;
  // The reader's verdict on closing is not used: the caller frees the connection after this one
  // exchange anyway.
  bool close = false;
  return ok && ReadHttpResponse(c, &source.base, r, timeoutMs, &close, method);
}

}  // namespace

bool HttpRequestViaTlsProxy(NHttpClient* c, const char* method, const char* url, const void* body, i32 bodyLength,
                            const char* contentType, NHttpResponse* r, i32 timeoutMs) {
  HttpResponseReset(r);
  c->lastError = 0;
  // The URL handled here is plain http, so an https-only client is refused before anything is
  // sent.
  if (c->httpsOnly) {
    c->lastError = kHttpErrUrl;
    return false;
  }
  if (!c->loop || !method || !url || !IsHttpToken(method, contentType)) return false;
  ++c->requestCount;
  c->connOps = &kHttpConnOps;
  NString host = StringNull();
  NString target = StringNull();
  u16 port = 0;
  if (!ParseProxyTarget(url, &host, &port, &target)) {
    StringRelease(&target);
    return false;
  }
  u64 start = MonotonicMs();
  // Splits the time between connect and exchange. With timeoutMs 30000 and no connect timeout set,
  // each gets 15000; with a connect timeout of 10000 the exchange gets 20000. If the connect
  // timeout is not below timeoutMs, the exchange gets the full timeoutMs.
  i32 connectTimeout = c->connectTimeoutMs > 0 ? c->connectTimeoutMs : timeoutMs / 2;
  i32 exchangeTimeout = timeoutMs > connectTimeout ? timeoutMs - connectTimeout : timeoutMs;
  NTlsConn* conn = HttpTlsConnectProxy(c, r, connectTimeout);
  bool ok = false;
  if (conn) {
    ok = Exchange(c, conn, method, url, &host, port, &target, body, bodyLength, contentType, r, exchangeTimeout);
    // Includes the connect, and is set even when the exchange failed, but not when no connection
    // was made.
    r->totalMs = static_cast<i32>(MonotonicMs() - start);
    if (ok) StoreResponseCookies(c, r, StringData(&host), StringData(&target), false);
    HttpFreeTls(conn);
  }
  StringRelease(&host);
  StringRelease(&target);
  return ok;
}
