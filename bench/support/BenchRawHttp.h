// The peer of the HTTP client benchmarks: the same GET written as it stands on a kept connection of its
// own, and the response read to its end by Content-Length, with no parsing beyond finding the end of the
// header and that one field. The connection is any byte stream (plain TCP or TLS), given by its calls.
#pragma once
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "BenchTimer.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NTcpStream.h"
#include "net/NHttpClient.h"
#include "tls/NTlsConn.h"

struct BenchRawConn {
  void* stream;
  i32 (*write)(void* stream, const void* bytes, i32 length);  // all the bytes, else fewer
  i32 (*read)(void* stream, void* buffer, i32 capacity, u32 timeoutMs);  // bytes read, <= 0 at the end
  std::string buf;
};

inline i32 BenchTcpWrite(void* s, const void* bytes, i32 n) { return TcpWriteAll(static_cast<NTcpStream*>(s), bytes, n, 0); }
inline i32 BenchTcpRead(void* s, void* buffer, i32 capacity, u32 timeoutMs) {
  return TcpRead(static_cast<NTcpStream*>(s), buffer, capacity, timeoutMs);
}
inline i32 BenchTlsWrite(void* s, const void* bytes, i32 n) {
  return TlsWrite(static_cast<NTlsConn*>(s), static_cast<const u8*>(bytes), n);
}
inline i32 BenchTlsRead(void* s, void* buffer, i32 capacity, u32 timeoutMs) {
  return TlsRead(static_cast<NTlsConn*>(s), static_cast<u8*>(buffer), capacity, timeoutMs);
}

inline void BenchRawInit(BenchRawConn* raw, NTcpStream* stream) {
  raw->stream = stream;
  raw->write = BenchTcpWrite;
  raw->read = BenchTcpRead;
}

inline void BenchRawInit(BenchRawConn* raw, NTlsConn* conn) {
  raw->stream = conn;
  raw->write = BenchTlsWrite;
  raw->read = BenchTlsRead;
}

// The request the client sends for the path, byte for byte.
inline std::string BenchRawRequest(const std::string& path, const std::string& origin) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + origin +
         "\r\nUser-Agent: Nimbus/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";
}

inline bool BenchRawGet(BenchRawConn* raw, const std::string& request, std::string* body) {
  if (raw->write(raw->stream, request.data(), static_cast<i32>(request.size())) != static_cast<i32>(request.size()))
    return false;
  char tmp[65536];
  size_t end;
  raw->buf.clear();
  while ((end = raw->buf.find("\r\n\r\n")) == std::string::npos) {
    i32 n = raw->read(raw->stream, tmp, sizeof tmp, 10000);
    if (n <= 0) return false;
    raw->buf.append(tmp, n);
  }
  size_t cl = raw->buf.find("Content-Length: ");
  if (cl == std::string::npos || cl > end) return false;
  size_t total = end + 4 + static_cast<size_t>(atoll(raw->buf.c_str() + cl + 16));
  body->assign(raw->buf, end + 4, std::string::npos);
  body->reserve(total - end - 4);
  while (end + 4 + body->size() < total) {
    i32 n = raw->read(raw->stream, tmp, sizeof tmp, 10000);
    if (n <= 0) return false;
    body->append(tmp, n);
  }
  return true;
}

// The client's GET of the url: true with a 200 and a body of `size` bytes (any size when negative); the
// body is copied out only when asked for, so timed calls measure the client alone.
inline bool BenchClientGet(NHttpClient* c, const std::string& url, long long size, std::string* body) {
  NHttpResponse r;
  HttpResponseInit(&r);
  bool ok = HttpGet(c, url.c_str(), &r, 10000) && r.status == 200 && (size < 0 || BytesSize(&r.body) == size);
  if (body) body->assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
  HttpResponseDestroy(&r);
  return ok;
}

// One row: the client's GET of origin + path against the raw GET on its own connection, both bodies
// checked against the file first (and the client's connection by `onProtocol`, when given). Returns
// the number of failures, those of timed calls included.
inline int BenchRawRow(const BenchOptions& o, const char* name, NHttpClient* c, BenchRawConn* raw,
                       const std::string& scheme, const std::string& origin, const char* path,
                       const std::string& expected, bool (*onProtocol)(NHttpClient*) = nullptr) {
  std::string url = scheme + "://" + origin + path, request = BenchRawRequest(path, origin);
  std::string ours, peer;
  bool ok = BenchClientGet(c, url, -1, &ours) && (!onProtocol || onProtocol(c));
  bool peerOk = BenchRawGet(raw, request, &peer);
  if (!ok || !peerOk || ours != expected || peer != expected) {
    fprintf(stderr, "%s: bodies differ from the file (ours %zu%s, raw %zu%s, file %zu)\n", path, ours.size(),
            ok ? "" : " failed", peer.size(), peerOk ? "" : " failed", expected.size());
    return 1;
  }
  int failures = 0;
  BenchResult result = BenchCompare(
      o, static_cast<double>(expected.size()),
      [&] {
        if (!BenchClientGet(c, url, static_cast<long long>(expected.size()), nullptr)) ++failures;
      },
      [&] {
        std::string body;
        if (!BenchRawGet(raw, request, &body) || body.size() != expected.size()) ++failures;
      });
  PrintRow(name, result);
  return failures;
}

// Both sides of a row run in one fiber task on a loop of their own, so that neither pays for a thread
// switch the other does not.
struct BenchTask {
  NLoop loop;
  void (*body)(NLoop* loop, void* job);
  void* job;
};

inline void BenchTaskEntry(void* p) {
  BenchTask* t = static_cast<BenchTask*>(p);
  t->body(&t->loop, t->job);
  LoopStop(&t->loop);
}

// Runs body(loop, job) to its end; false when the loop or the task could not start.
inline bool BenchRunTask(void (*body)(NLoop* loop, void* job), void* job) {
  BenchTask t;
  t.body = body;
  t.job = job;
  if (!LoopInit(&t.loop)) return false;
  NScheduler scheduler;
  SchedulerInit(&scheduler, &t.loop);
  bool started = Spawn(&scheduler, BenchTaskEntry, &t, 1 << 20);
  if (started) LoopRun(&t.loop);
  SchedulerDestroy(&scheduler);
  LoopDestroy(&t.loop);
  return started;
}
