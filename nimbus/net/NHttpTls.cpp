// The HTTPS request path: find or make the TLS connection, run the HTTP/1.1 exchange over it, keep it
// when it may be reused, and learn HSTS, Alt-Svc and cookies from the answer.
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "NConnectionPool.h"
#include "NHttp2Exchange.h"
#include "NHttp2Queue.h"
#include "NHttp2Session.h"
#include "NHttpBody.h"
#include "NHttpClient.h"
#include "NHttpHead.h"
#include "NHttpHeaders.h"
#include "NHttpPlain.h"
#include "NHttpPolicy.h"
#include "NHttpReader.h"
#include "NHttpSource.h"
#include "NHttpTlsConnect.h"
#include "NHttpTlsLearn.h"
#include "tls/NTlsConn.h"

namespace {

constexpr i32 kChunkPiece = 8192;
// A request goes out again once when a reused connection turns out dead. One the HTTP/2 peer never
// processed (refused, or above its GOAWAY's last stream id) goes out again on a new connection, up to
// this many sends in all: a server that ends each connection after a few requests refuses the rest of a
// burst each time.
constexpr i32 kMaxSends = 4;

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
  bool http2;     // HTTP/2 usable: the option is on, the body is not streamed, keep-alive allows it
  bool viaHttp2;  // the answer came over HTTP/2 (which has learnt from it already)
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
  if (!written) return retryable ? kRetry : kFailed;
  bool bodySkipped = false;
  if (expect) {
    i32 status = WaitContinueStatus(c, &source.base, c->expectWaitMs);
    if (status < 0) return kFailed;
    bodySkipped = status >= 200;  // the final answer came first: the body is not sent
  }
  if (!bodySkipped) {
    if (HttpSendBody(c, &source.base, q->body, q->bodyLength, q->upload, q->uploadUser, kChunkPiece) !=
        kHttpBodySent)
      return kFailed;
  }
  bool close = false;
  if (!ReadHttpResponse(c, &source.base, r, timeoutMs, &close, q->method))
    return retryable && !q->upload && !c->dataReceived ? kRetry : kFailed;
  // A body the server never saw leaves the connection in an unknown state, as does a read to the end
  // of the connection: neither is kept.
  bool delimited = r->chunked || r->contentLength >= 0 || r->status == 204 || r->status == 304 ||
                   (r->status >= 100 && r->status < 200) || strcmp(q->method, "HEAD") == 0;
  *keep = q->keepAlive && delimited && !close && !ShouldCloseConnection(r) && !bodySkipped && !r->truncated;
  return kDone;
}

void MakeCurrent(NHttpClient* c, const Request* q, NTlsConn* conn) {
  if (c->tlsConn == conn) return;
  HttpCloseConnection(c);
  c->tlsConn = conn;
  StringAssign(&c->tlsKey, &q->key);
  StringAssign(&c->tlsHost, &q->host);
  c->tlsPort = q->port;
}

// An HTTP/1.1 connection carries one exchange at a time: the task that takes the current connection
// owns it until its response is read, and other tasks of the client meanwhile find no current
// connection and make (or take from the pool) their own. A kept connection becomes current again.
void TakeCurrent(NHttpClient* c) {
  c->tlsConn = nullptr;
  StringRelease(&c->tlsHost);
  StringRelease(&c->tlsKey);
  c->tlsPort = 0;
}

// The client's shared HTTP/2 queue when HTTP/2 may carry this request.
NHttp2Queue* SharedQueue(NHttpClient* c, const Request* q) {
  if (c->http2Option == 0 || q->upload) return nullptr;
  NHttp2Queue* queue = GetHttp2Queue(c);
  if (queue) queue->waitOps = &kHttp2TaskWaits;
  return queue;
}

// Other tasks have streams on the current connection: it must not be closed or parked under them.
bool SharedBusy(const NHttpClient* c) { return c->http2Queue && !Http2QueueIdle(c->http2Queue); }

bool NegotiatedH2(const NHttpClient* c, const NTlsConn* conn) {
  const char* alpn = TlsGetAlpn(conn);
  return c->http2Option == 2 || (alpn && strcmp(alpn, "h2") == 0);
}

// A kept connection carries nothing unasked. An HTTP/1.1 one with anything unread is closed; an HTTP/2
// one first has what already arrived fed to its session, where a frame for a stream we never opened ends
// the session (and so the connection) before a new stream could take that id.
void SettleIdle(NHttpClient* c, i32 timeoutMs) {
  NHttpTlsSource source;
  HttpTlsSourceInit(&source, c->tlsConn);
  if (c->http2Session) Http2DrainIdle(c, &source.base, c->http2Session, timeoutMs);
  else if (source.base.ops->hasInput(&source.base)) HttpCloseConnection(c);
}

// The connection of one attempt: the current one when it serves this route, else a parked one, else new.
// A task that makes the connection the shared queue waits for is its connector: the waiters wake when it
// is known not to carry HTTP/2, or (later) once its session exists.
NTlsConn* AttemptConnection(NHttpClient* c, const Request* q, NHttp2Queue* queue, NHttpResponse* r, i32 timeoutMs,
                            bool* reused) {
  *reused = false;
  while (queue && queue->connecting && StringEquals(&queue->key, &q->key))
    if (!Http2WaitForConnection(c, queue)) break;
  bool busy = SharedBusy(c);
  if (c->http2Session && c->http2Session->closed && !busy) HttpCloseConnection(c);
  if (q->keepAlive || q->http2) {
    if (!busy) PoolTakeTls(c, &q->key);
    if (!busy && c->tlsConn && StringEquals(&c->tlsKey, &q->key)) SettleIdle(c, timeoutMs);
    bool usable = c->http2Session ? queue && !c->http2Session->closed : q->keepAlive;
    if (c->tlsConn && StringEquals(&c->tlsKey, &q->key) && usable) {
      *reused = true;
      c->connectionReused = 1;
      NTlsConn* conn = c->tlsConn;
      if (!c->http2Session && !NegotiatedH2(c, conn)) TakeCurrent(c);
      return conn;
    }
  }
  bool connector = queue && !busy && !queue->connecting;
  if (connector) {
    queue->connecting = 1;
    StringAssign(&queue->key, &q->key);
    StringAssign(&queue->host, &q->host);
    queue->port = q->port;
  }
  if (!busy) HttpCloseConnection(c);
  NTlsConn* conn = HttpTlsConnectNew(c, StringData(&q->host), q->port, r, timeoutMs, queue != nullptr);
  if (connector && (!conn || !NegotiatedH2(c, conn))) Http2WakeConnectionWaiters(queue);
  return conn;
}

// The HTTP/2 exchange on `conn`, which becomes the shared connection when there is none.
Outcome ExchangeH2(NHttpClient* c, Request* q, NHttp2Queue* queue, NTlsConn* conn, bool reused, i32 attempt,
                   NHttpResponse* r, i32 timeoutMs) {
  q->viaHttp2 = true;
  if (!c->tlsConn && (q->http2 || queue->waiters)) MakeCurrent(c, q, conn);
  if (conn == c->tlsConn && !c->http2Session) {
    c->http2Session = static_cast<NHttp2Session*>(MemAlloc(sizeof(NHttp2Session)));
    if (!c->http2Session) {
      if (queue->connecting) Http2WakeConnectionWaiters(queue);
      HttpCloseConnection(c);
      SetError(c, kHttpErrMemory);
      return kFailed;
    }
    H2SessionInit(c->http2Session);
    H2StartClient(c->http2Session);
  }
  if (queue->connecting) Http2WakeConnectionWaiters(queue);
  // The shared connection belongs to the client: by the time this task runs again another task may
  // have closed it. Only a connection of this request alone is freed here.
  bool shared = conn == c->tlsConn;
  bool ok = Http2Submit(c, conn, q->method, StringData(&q->host), q->port, StringData(&q->target), q->body,
                        q->bodyLength, q->contentType, r, timeoutMs);
  StringAssignCStr(&r->httpVersion, "2");
  bool idle = Http2QueueIdle(queue);
  bool resend = !ok && ((reused && attempt == 0 && idle && !c->dataReceived) ||
                        (c->requestUnprocessed && attempt + 1 < kMaxSends));
  if (!shared) HttpFreeTls(conn);
  if (resend) return kRetry;
  if (shared && conn == c->tlsConn && idle && !(ok && q->http2 && !c->http2Session->closed)) HttpCloseConnection(c);
  return ok ? kDone : kFailed;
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
  q.http2 = c->http2Option != 0 && !upload && (c->keepAlive || !c->http2OnlyWithKeepAlive);
  NHttp2Queue* queue = SharedQueue(c, &q);
  Outcome outcome = kFailed;
  for (i32 attempt = 0; attempt < kMaxSends; ++attempt) {
    bool reused = false;
    NTlsConn* conn = AttemptConnection(c, &q, queue, r, timeoutMs, &reused);
    if (!conn) break;
    bool keep = false;
    bool h2 = queue && ((conn == c->tlsConn && c->http2Session) || NegotiatedH2(c, conn));
    if (h2) outcome = ExchangeH2(c, &q, queue, conn, reused, attempt, r, timeoutMs);
    else outcome = Exchange11(c, &q, conn, reused, attempt == 0, r, timeoutMs, &keep);
    if (outcome == kRetry) {
      // A parked or kept connection the server had already closed, or a request the peer never
      // processed: again on a fresh connection.
      PoolDropHost(c, &q.key);
      if (PoolEnsure(c)) c->pool->noReuse = 1;
      if (!h2) HttpFreeTls(conn);  // an HTTP/1.1 connection is this task's alone while it runs
      if (!SharedBusy(c)) HttpCloseConnection(c);
      c->lastError = 0;
      c->connectionReused = c->dataReceived = 0;
      c->firstByteTime = 0;
      HttpResponseReset(r);
      q.viaHttp2 = false;
      continue;
    }
    if (h2) break;
    if (keep && (conn == c->tlsConn || !SharedBusy(c))) MakeCurrent(c, &q, conn);
    else if (conn == c->tlsConn) HttpCloseConnection(c);
    else HttpFreeTls(conn);
    break;
  }
  if (c->pool) c->pool->noReuse = 0;
  if (c->firstByteTime > 0) r->firstByteMs = static_cast<i32>(static_cast<u64>(c->firstByteTime) - q.start);
  r->totalMs = static_cast<i32>(MonotonicMs() - q.start);
  if (outcome == kDone && !q.viaHttp2) HttpTlsLearn(c, StringData(&q.host), q.port, StringData(&q.target), r);
  RequestRelease(&q);
  return outcome == kDone;
}
