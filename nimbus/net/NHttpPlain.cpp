#include "NHttpPlain.h"

#include <stdio.h>
#include <string.h>

#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "NClasses/NSocks.h"
#include "NClasses/NTcpStream.h"
#include "NConnectionPool.h"
#include "NHttpHeaders.h"
#include "NHttpPolicy.h"
#include "NHttpReader.h"
#include "NHttpSource.h"
#include "NHttpThrottle.h"

namespace {

constexpr i32 kHeadSize = 4096;
constexpr i32 kBodyPiece = 16384;

// The request head under construction; zeroed when done, as it may hold cookies and credentials.
struct Head {
  char bytes[kHeadSize];
  i32 length;
};

bool HeadAppend(Head* h, const char* text, i32 n, i32 spare) {
  if (h->length + n > kHeadSize - spare) return false;
  memcpy(h->bytes + h->length, text, n);
  h->length += n;
  return true;
}

void HeadWipe(Head* h) {
  volatile char* p = h->bytes;
  for (i32 i = 0; i < kHeadSize; ++i) p[i] = 0;
  h->length = 0;
}

const char* OrNull(const NString* s) { return StringIsEmpty(s) ? nullptr : StringData(s); }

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
  StringInit(&r->connectHost);
  StringInit(&r->host);
  StringInit(&r->target);
  if (!ParseProxyTarget(url, &r->host, &r->port, &r->target)) return false;
  if (!StringIsEmpty(&c->socks5Host)) {
    r->kind = 1, r->connectHost = StringCopy(&c->socks5Host), r->connectPort = c->socks5Port;
  } else if (!StringIsEmpty(&c->socks4Host)) {
    r->kind = 2, r->connectHost = StringCopy(&c->socks4Host), r->connectPort = c->socks4Port;
  } else if (!StringIsEmpty(&c->proxyHost)) {
    r->kind = 3, r->connectHost = StringCopy(&c->proxyHost), r->connectPort = c->proxyPort;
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
    c->lastError = s->netError ? s->netError : kHttpErrConnect;
    HttpFreeStream(s);
    return nullptr;
  }
  if (c->tcpNoDelay) TcpSetNoDelay(s, true);
  return s;
}

bool BuildHead(NHttpClient* c, Head* h, const char* method, const Route* r, const void* body, i32 bodyLength,
               NHttpUploadRead upload, const char* contentType, bool expect) {
  char hostValue[300];
  const char* hs = StringData(&r->host);
  bool v6 = strchr(hs, ':') != nullptr;
  if (r->port == 80) snprintf(hostValue, sizeof hostValue, "%s%s%s", v6 ? "[" : "", hs, v6 ? "]" : "");
  else snprintf(hostValue, sizeof hostValue, "%s%s%s:%u", v6 ? "[" : "", hs, v6 ? "]" : "", r->port);
  const char* accept = HasHeaderLine(&c->extraHeaders, "accept:") ? "" : "Accept: */*\r\n";
  const char* connection = c->keepAlive ? "keep-alive" : "close";
  const char* type = contentType && *contentType ? contentType : "application/octet-stream";
  const char* ua = StringData(&c->userAgent);
  const char* target = StringData(&r->target);
  i32 n;
  if (!upload && body && bodyLength > 0)
    n = snprintf(h->bytes, kHeadSize,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: %d\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, bodyLength, connection);
  else if (!upload)
    n = snprintf(h->bytes, kHeadSize, "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sConnection: %s\r\n", method,
                 target, hostValue, ua, accept, connection);
  else if (c->uploadLength < 0)
    n = snprintf(h->bytes, kHeadSize,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nTransfer-Encoding: chunked\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, connection);
  else
    n = snprintf(h->bytes, kHeadSize,
                 "%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n%sContent-Type: %s\r\nContent-Length: %lld\r\n"
                 "Connection: %s\r\n",
                 method, target, hostValue, ua, accept, type, static_cast<long long>(c->uploadLength), connection);
  if (n <= 0 || n >= kHeadSize) return false;
  h->length = n;
  if (!HeadAppend(h, StringData(&c->extraHeaders), StringLength(&c->extraHeaders), 2)) return false;
  if (c->cookies) {
    NString cookie = StringNull();
    CookieHeaderFor(&c->cookieJar, &cookie, StringData(&r->host), StringData(&r->target), false, NowUnixSeconds());
    bool ok = StringIsEmpty(&cookie) ||
              (HeadAppend(h, "Cookie: ", 8, 12) && HeadAppend(h, StringData(&cookie), StringLength(&cookie), 12) &&
               HeadAppend(h, "\r\n", 2, 12));
    StringSecureClear(&cookie);
    StringRelease(&cookie);
    if (!ok) return false;
  }
  if (expect && !HeadAppend(h, "Expect: 100-continue\r\n", 22, 24)) return false;
  return HeadAppend(h, "\r\n", 2, 0);
}

bool WriteAll(NHttpClient* c, NTcpStream* s, const void* bytes, i32 n) {
  if (n <= 0) return true;
  if (TcpWriteAll(s, bytes, n) != n) return false;
  c->bytesSent += n;
  return true;
}

bool SendBody(NHttpClient* c, NTcpStream* s, const void* body, i32 bodyLength, NHttpUploadRead upload, void* user) {
  u64 start = MonotonicMs();
  if (!upload) {
    if (!body || bodyLength <= 0) return true;
    if (c->trace) c->trace(0, static_cast<const u8*>(body), bodyLength, c->traceUser);
    for (i32 off = 0; off < bodyLength; off += kBodyPiece) {
      i32 n = bodyLength - off < kBodyPiece ? bodyLength - off : kBodyPiece;
      if (!WriteAll(c, s, static_cast<const u8*>(body) + off, n)) return false;
      ThrottleUpload(c, off + n, start);
    }
    return true;
  }
  static_assert(kBodyPiece >= 4096 + 16, "chunk framing fits the piece buffer");
  u8* buf = static_cast<u8*>(MemAlloc(kBodyPiece + 16));
  if (!buf) return false;
  bool ok = true;
  i64 sent = 0;
  if (c->uploadLength < 0) {
    for (;;) {
      i32 n = upload(buf + 10, 4096, user);
      if (n < 0 || n > 4096) {
        ok = false;
        break;
      }
      if (n == 0) {
        ok = WriteAll(c, s, "0\r\n\r\n", 5);
        break;
      }
      char size[10];
      i32 sl = snprintf(size, sizeof size, "%x\r\n", n);
      memcpy(buf + 10 - sl, size, sl);
      memcpy(buf + 10 + n, "\r\n", 2);
      if (!(ok = WriteAll(c, s, buf + 10 - sl, sl + n + 2))) break;
      sent += n;
      ThrottleUpload(c, sent, start);
    }
  } else {
    while (sent < c->uploadLength) {
      i64 left = c->uploadLength - sent;
      i32 want = left < kBodyPiece ? static_cast<i32>(left) : kBodyPiece;
      i32 n = upload(buf, want, user);
      if (n <= 0) {
        ok = false;
        break;
      }
      if (n > want) n = want;
      if (!(ok = WriteAll(c, s, buf, n))) break;
      sent += n;
      ThrottleUpload(c, sent, start);
    }
  }
  MemFree(buf);
  return ok;
}

bool LeftoverAppend(NHttpClient* c, const u8* bytes, i32 n) {
  i32 need = c->leftoverCount + n;
  if (static_cast<u32>(need) > BytesSize(&c->leftover)) {
    NByteArray grown = BytesSized(static_cast<u32>(need) * 2, false);
    if (BytesSize(&grown) != static_cast<u32>(need) * 2) return false;
    memcpy(BytesChars(&grown), BytesData(&c->leftover), c->leftoverCount);
    BytesRelease(&c->leftover);
    c->leftover = grown;
  }
  memcpy(BytesChars(&c->leftover) + c->leftoverCount, bytes, n);
  c->leftoverCount = need;
  return true;
}

}  // namespace

i32 WaitContinueStatus(NHttpClient* c, NTcpStream* s, i32 waitMs) {
  c->leftoverCount = 0;
  if (waitMs <= 0) waitMs = 1000;
  u64 start = MonotonicMs();
  u8 buf[2048];
  for (;;) {
    u64 elapsed = MonotonicMs() - start;
    if (elapsed >= static_cast<u64>(waitMs)) return 0;
    i32 budget = HttpWaitBudget(c, waitMs - static_cast<i32>(elapsed));
    if (budget < 0) return 0;
    i32 n = TcpRead(s, buf, sizeof buf, static_cast<u32>(budget));
    if (n == -2) return 0;
    if (n == 0 || n == -1) return -1;
    if (n < 0) return n;
    if (!LeftoverAppend(c, buf, n)) return -1;
    c->bytesReceived += n;
    c->dataReceived = 1;
    if (c->firstByteTime == 0) c->firstByteTime = static_cast<i64>(MonotonicMs());
    const u8* held = BytesData(&c->leftover);
    if (FindHeaderEnd(held, c->leftoverCount) >= 0) {
      const u8* cr = static_cast<const u8*>(memchr(held, '\r', c->leftoverCount));
      i32 status = ParseStatusCode(held, static_cast<i32>(cr - held));
      return status < 0 ? -1 : status;
    }
    if (c->leftoverCount > c->headerBlockLimit) return -1;
  }
}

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

bool RemapHost(const NHttpClient* c, const char* host, u16 port, NString* outHost, u16* outPort) {
  const char* p = StringData(&c->hostRemap);
  while (*p) {
    const char* end = strchr(p, '\n');
    if (!end) end = p + strlen(p);
    const char* f[4];
    i32 len[4];
    i32 count = 0;
    for (const char* q = p; count < 4;) {
      const char* tab = static_cast<const char*>(memchr(q, '\t', end - q));
      const char* fe = tab ? tab : end;
      f[count] = q, len[count] = static_cast<i32>(fe - q), ++count;
      if (!tab) break;
      q = tab + 1;
    }
    if (count == 4) {
      u32 linePort = FieldNumber(f[1], len[1]);
      bool hostOk = len[0] == 0 || HostEqualsNoCase(f[0], len[0], host);
      if (hostOk && (linePort == 0 || linePort == port)) {
        StringRelease(outHost);
        *outHost = len[2] > 0 ? StringFromData(f[2], len[2]) : StringFromCStr(host);
        u32 newPort = FieldNumber(f[3], len[3]);
        *outPort = newPort == 0 || newPort > 65535 ? port : static_cast<u16>(newPort);
        return true;
      }
    }
    p = *end ? end + 1 : end;
  }
  return false;
}

namespace {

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
  c->connOps = &kHttpPlainConnOps;
  u64 start = MonotonicMs();
  Route route;
  if (!PickRoute(c, url, &route)) {
    RouteRelease(&route);
    return false;
  }
  i32 connectTimeout = c->connectTimeoutMs > 0 ? c->connectTimeoutMs : timeoutMs / 2;
  i32 exchangeTimeout = timeoutMs > connectTimeout ? timeoutMs - connectTimeout : timeoutMs;
  NString key = HttpPlainRouteKey(c, StringData(&route.connectHost), route.connectPort, StringData(&route.host),
                                  route.port);
  if (c->keepAlive) PoolParkPlain(c, &key);
  else HttpDropPlainConnection(c);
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
    if (c->keepAlive) {
      c->plainConn = stream;
      StringAssign(&c->plainKey, &key);
    } else {
      own = true;
    }
  }
  StringRelease(&key);
  bool hasBody = upload || (body && bodyLength > 0);
  bool expect = c->expectContinue && hasBody && !HasHeaderLine(&c->extraHeaders, "expect:");
  Head head;
  bool ok = BuildHead(c, &head, method, &route, body, bodyLength, upload, contentType, expect);
  if (ok) {
    response->requestSentMs = static_cast<i32>(MonotonicMs() - start);
    if (c->trace) c->trace(1, reinterpret_cast<const u8*>(head.bytes), head.length, c->traceUser);
    ok = WriteAll(c, stream, head.bytes, head.length);
  }
  HeadWipe(&head);
  bool bodySkipped = false;
  if (ok && expect) {
    i32 status = WaitContinueStatus(c, stream, c->expectWaitMs);
    if (status < 0) ok = false;
    else if (status >= 200) bodySkipped = true;
  }
  if (ok && !bodySkipped) ok = SendBody(c, stream, body, bodyLength, upload, uploadUser);
  u64 uploadEnd = MonotonicMs();
  bool close = false;
  if (ok) {
    NHttpTcpSource source;
    HttpTcpSourceInit(&source, stream);
    ok = ReadHttpResponse(c, &source.base, response, exchangeTimeout, &close, method);
    if (!ok && response->truncated && c->lastError == 0) c->lastError = kHttpErrPartial;
  }
  if (c->firstByteTime > 0) {
    response->firstByteMs = static_cast<i32>(static_cast<u64>(c->firstByteTime) - start);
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
  c->connectionReused = c->dataReceived = 0;
  c->firstByteTime = 0;
  bool ok = HttpExchange11(c, method, url, body, bodyLength, upload, uploadUser, contentType, response, timeoutMs);
  if (ok || !c->connectionReused || c->dataReceived || upload) return ok;
  // A pooled connection the server had already closed: once more on a fresh one.
  Route route;
  if (PickRoute(c, url, &route)) {
    NString key = HttpPlainRouteKey(c, StringData(&route.connectHost), route.connectPort, StringData(&route.host),
                                    route.port);
    PoolDropHost(c, &key);
    StringRelease(&key);
  }
  RouteRelease(&route);
  HttpDropPlainConnection(c);
  if (PoolEnsure(c)) c->pool->noReuse = 1;
  HttpResponseReset(response);
  c->connectionReused = c->dataReceived = 0;
  c->firstByteTime = 0;
  ok = HttpExchange11(c, method, url, body, bodyLength, upload, uploadUser, contentType, response, timeoutMs);
  if (c->pool) c->pool->noReuse = 0;
  return ok;
}
