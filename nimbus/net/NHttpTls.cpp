// The HTTPS request path: find or make the TLS connection, run the HTTP/1.1 exchange over it, keep it
// when it may be reused, and learn HSTS, Alt-Svc and cookies from the answer.
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "NConnectionPool.h"
#include "NHttpBody.h"
#include "NHttpClient.h"
#include "NHttpHead.h"
#include "NHttpHeaders.h"
#include "NHttpPlain.h"
#include "NHttpPolicy.h"
#include "NHttpReader.h"
#include "NHttpSource.h"
#include "NHttpTlsConnect.h"
#include "tls/NTlsConn.h"

namespace {

constexpr i32 kChunkPiece = 8192;

// The request as this path sees it: the origin, where the connection goes, and the route key.
struct Request {
  const char* method;
  const void* body;
  i32 bodyLength;
  NHttpUploadRead upload;
  void* uploadUser;
  const char* contentType;
  NString host;
  u16 port;
  NString target;
  NString key;
  bool keepAlive;  // keep-alive usable: the option is on and the body is not streamed
  u64 start;
};

bool ParseRequest(NHttpClient* c, const char* url, Request* q) {
  bool https = false;
  const char* rest = nullptr;
  for (const char* p = url; *p; ++p)
    if (static_cast<u8>(*p) < 0x21 || static_cast<u8>(*p) > 0x7E) return false;
  if (strncmp(url, "https://", 8) != 0 || !CheckHttpUrl(url, &https, &q->host, &q->port, &rest) || !https)
    return false;
  q->target = RequestTargetFrom(rest);
  NString connectHost = StringNull();
  u16 connectPort = q->port;
  bool direct = StringIsEmpty(&c->socks5Host) && StringIsEmpty(&c->socks4Host) && StringIsEmpty(&c->proxyHost);
  if (!direct || !RemapHost(c, StringData(&q->host), q->port, &connectHost, &connectPort)) {
    StringAssign(&connectHost, &q->host);
    connectPort = q->port;
  }
  q->key = HttpTlsRouteKey(c, StringData(&connectHost), connectPort, StringData(&q->host), q->port);
  StringRelease(&connectHost);
  return true;
}

void RequestRelease(Request* q) {
  StringRelease(&q->host);
  StringRelease(&q->target);
  StringRelease(&q->key);
}

bool BuildHead(NHttpClient* c, const Request* q, bool expect, NHttpHead* h) {
  char hostValue[300];
  HttpHostValue(hostValue, sizeof hostValue, StringData(&q->host), q->port, 443);
  const char* accept = HasHeaderLine(&c->extraHeaders, "accept:") ? "" : "Accept: */*\r\n";
  const char* connection = q->keepAlive ? "keep-alive" : "close";
  const char* type = q->contentType && *q->contentType ? q->contentType : "application/octet-stream";
  const char* ua = StringData(&c->userAgent);
  const char* target = StringData(&q->target);
  const char* m = q->method;
  HttpHeadInit(h, kHttpHeadMax);
  bool ok;
  if (q->upload && c->uploadLength < 0)
    ok = HttpHeadFormat(h,
                        "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\n"
                        "Transfer-Encoding: chunked\r\nConnection: %s\r\n",
                        m, target, hostValue, ua, accept, type, connection);
  else if (q->upload)
    ok = HttpHeadFormat(h,
                        "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\n"
                        "Content-Length: %lld\r\nConnection: %s\r\n",
                        m, target, hostValue, ua, accept, type, static_cast<long long>(c->uploadLength), connection);
  else if (q->body && q->bodyLength > 0)
    ok = HttpHeadFormat(h,
                        "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Length: %d\r\n"
                        "Content-Type: %s\r\nConnection: %s\r\n",
                        m, target, hostValue, ua, accept, q->bodyLength, type, connection);
  else
    ok = HttpHeadFormat(h, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n", m, target,
                        hostValue, ua, accept, connection);
  if (!ok) return false;
  // A cookie value too long for the head is left out; the request still goes.
  if (c->cookies) HttpHeadAppendCookie(h, &c->cookieJar, StringData(&q->host), target, true, 12);
  if (!HttpHeadAppend(h, StringData(&c->extraHeaders), StringLength(&c->extraHeaders), 2)) return false;
  if (expect && !HttpHeadAppendCStr(h, "Expect: 100-continue\r\n", 2)) return false;
  return HttpHeadAppend(h, "\r\n", 2, 0);
}

void SetError(NHttpClient* c, i32 error) {
  if (c->lastError == 0) c->lastError = error;
}

// How one attempt ended.
enum Outcome { kDone, kFailed, kRetry };

// The HTTP/1.1 exchange over `conn`. *keep tells whether the connection may serve another request.
Outcome Exchange11(NHttpClient* c, const Request* q, NTlsConn* conn, bool reused, bool firstAttempt,
                   NHttpResponse* r, i32 timeoutMs, bool* keep) {
  *keep = false;
  bool retryable = reused && firstAttempt && q->keepAlive;
  NHttpTlsSource source;
  HttpTlsSourceInit(&source, conn);
  bool hasBody = q->upload || (q->body && q->bodyLength > 0);
  bool expect = c->expectContinue && hasBody && !HasHeaderLine(&c->extraHeaders, "expect:");
  NHttpHead head;
  if (!BuildHead(c, q, expect, &head)) {
    HttpHeadWipe(&head);
    SetError(c, kHttpErrReceive);
    return kFailed;
  }
  r->requestSentMs = static_cast<i32>(MonotonicMs() - q->start);
  if (c->trace) c->trace(1, reinterpret_cast<const u8*>(head.bytes), head.length, c->traceUser);
  bool written = HttpWriteAll(c, &source.base, head.bytes, head.length);
  HttpHeadWipe(&head);
  if (!written) {
    if (retryable) return kRetry;
    SetError(c, kHttpErrSend);
    return kFailed;
  }
  bool bodySkipped = false;
  if (expect) {
    i32 status = WaitContinueStatus(c, &source.base, c->expectWaitMs);
    if (status < 0) {
      SetError(c, kHttpErrReceive);
      return kFailed;
    }
    bodySkipped = status >= 200;  // the final answer came first: the body is not sent
  }
  if (!bodySkipped) {
    NHttpBodyResult sent =
        HttpSendBody(c, &source.base, q->body, q->bodyLength, q->upload, q->uploadUser, kChunkPiece);
    if (sent != kHttpBodySent) {
      bool sourceFailed = sent == kHttpBodySourceFailed && q->upload && c->uploadLength >= 0;
      SetError(c, sourceFailed ? kHttpErrReceive : kHttpErrSend);
      return kFailed;
    }
  }
  bool close = false;
  if (!ReadHttpResponse(c, &source.base, r, timeoutMs, &close, q->method)) {
    if (retryable && !q->upload && !c->dataReceived) return kRetry;
    SetError(c, kHttpErrReceive);
    return kFailed;
  }
  // A body the server never saw leaves the connection in an unknown state, as does a read to the end
  // of the connection: neither is kept.
  bool delimited = r->chunked || r->contentLength >= 0 || r->status == 204 || r->status == 304 ||
                   (r->status >= 100 && r->status < 200) || strcmp(q->method, "HEAD") == 0;
  *keep = q->keepAlive && delimited && !close && !ShouldCloseConnection(r) && !bodySkipped && !r->truncated;
  return kDone;
}

// What the answer teaches the client. HSTS and Alt-Svc come only from a verified peer: with
// verification off anybody on the path could pin the host to HTTPS or send it elsewhere.
void LearnFromResponse(NHttpClient* c, const Request* q, NHttpResponse* r) {
  if (!c->tlsInsecure) {
    if (r->hstsMaxAge >= 0) HstsStoreFromResponse(c, StringData(&q->host), r->hstsMaxAge, r->hstsIncludeSubdomains);
    if (c->altSvcOn) {
      NString value = StringNull();
      FindHeaderValue(r, &value, "Alt-Svc");
      NAltSvcCache* cache = StringIsEmpty(&value) ? nullptr : GetAltSvcCache(c);
      if (cache) AltSvcCacheStore(cache, StringData(&q->host), q->port, StringData(&value), NowUnixSeconds());
      StringRelease(&value);
    }
  }
  StoreResponseCookies(c, r, StringData(&q->host), StringData(&q->target), true);
}

void MakeCurrent(NHttpClient* c, const Request* q, NTlsConn* conn) {
  if (c->tlsConn == conn) return;
  HttpCloseConnection(c);
  c->tlsConn = conn;
  StringAssign(&c->tlsKey, &q->key);
  StringAssign(&c->tlsHost, &q->host);
  c->tlsPort = q->port;
}

// The connection of one attempt: the current one when it serves this route, else a parked one, else new.
NTlsConn* AttemptConnection(NHttpClient* c, const Request* q, NHttpResponse* r, i32 timeoutMs, bool* reused) {
  *reused = false;
  if (q->keepAlive) {
    PoolTakeTls(c, &q->key);
    if (c->tlsConn && StringEquals(&c->tlsKey, &q->key)) {
      *reused = true;
      c->connectionReused = 1;
      return c->tlsConn;
    }
  }
  HttpCloseConnection(c);
  return HttpTlsConnectNew(c, StringData(&q->host), q->port, r, timeoutMs);
}

}  // namespace

bool HttpRequestTls(NHttpClient* c, const char* method, const char* url, const void* body, i32 bodyLength,
                    NHttpUploadRead upload, void* uploadUser, const char* contentType, NHttpResponse* r,
                    i32 timeoutMs) {
  HttpResponseReset(r);
  c->lastError = 0;
  if (!c->loop || !method || !url || !IsHttpToken(method, contentType)) return false;
  c->connOps = &kHttpConnOps;
  Request q = {method, body, bodyLength, upload, uploadUser, contentType, StringNull(), 0, StringNull(), StringNull(),
               false, MonotonicMs()};
  ++c->requestCount;
  c->leftoverCount = 0;
  if (c->pool) c->pool->noReuse = 0;
  c->dataReceived = 0;
  c->connectionReused = 0;
  c->firstByteTime = 0;
  if (!ParseRequest(c, url, &q)) {
    RequestRelease(&q);
    return false;
  }
  q.keepAlive = c->keepAlive && !upload;
  Outcome outcome = kFailed;
  for (i32 attempt = 0; attempt < 2; ++attempt) {
    bool reused = false;
    NTlsConn* conn = AttemptConnection(c, &q, r, timeoutMs, &reused);
    if (!conn) break;
    bool keep = false;
    outcome = Exchange11(c, &q, conn, reused, attempt == 0, r, timeoutMs, &keep);
    if (outcome == kRetry) {
      // A parked or kept connection the server had already closed: once more on a fresh one.
      PoolDropHost(c, &q.key);
      if (PoolEnsure(c)) c->pool->noReuse = 1;
      HttpCloseConnection(c);
      c->lastError = 0;
      c->connectionReused = c->dataReceived = 0;
      c->firstByteTime = 0;
      HttpResponseReset(r);
      continue;
    }
    if (keep) MakeCurrent(c, &q, conn);
    else if (reused) HttpCloseConnection(c);
    else HttpFreeTls(conn);
    break;
  }
  if (c->pool) c->pool->noReuse = 0;
  if (c->firstByteTime > 0) r->firstByteMs = static_cast<i32>(static_cast<u64>(c->firstByteTime) - q.start);
  r->totalMs = static_cast<i32>(MonotonicMs() - q.start);
  if (outcome == kDone) LearnFromResponse(c, &q, r);
  RequestRelease(&q);
  return outcome == kDone;
}
