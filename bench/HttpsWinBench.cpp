// Keep-alive GETs of 1 KiB and 1 MiB files from nginx over TLS on loopback: the HTTP client (one kept
// TLS connection, response read and stored) against a raw NTlsConn carrying the same request and
// reading the same response bytes on its own kept connection. nginx's certificate comes from a test CA
// made for the run and trusted by both sides; both sides run TLS 1.3 with the same defaults, in one
// fiber task, interleaved round by round; bodies are checked before anything is timed.
//   HttpsWinBench            full rounds
//   HttpsWinBench --smoke    one short round (checks that both sides agree)
// bench-option: link:nimbus_testsupport
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "BenchTimer.h"
#include "LoopbackWin.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NRuntime.h"
#include "NginxWin.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"
#include "net/NHttpClient.h"
#include "tls/NTlsConn.h"

namespace {

struct Job {
  NLoop* loop;
  int port;
  std::string ca;
  std::string small;
  std::string big;
  BenchOptions options;
  int failures = 0;
};

// The raw side: one kept TLS connection, the request written as is, the response read to its end by
// Content-Length.
struct Raw {
  NTlsConn conn;
  std::string buf;
  bool Get(const std::string& request, std::string* body) {
    const u8* out = reinterpret_cast<const u8*>(request.data());
    if (TlsWrite(&conn, out, static_cast<i32>(request.size())) != static_cast<i32>(request.size())) return false;
    u8 tmp[65536];
    size_t end;
    buf.clear();
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      i32 n = TlsRead(&conn, tmp, sizeof tmp, 10000);
      if (n <= 0) return false;
      buf.append(reinterpret_cast<const char*>(tmp), n);
    }
    size_t cl = buf.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) return false;
    size_t total = end + 4 + static_cast<size_t>(atoll(buf.c_str() + cl + 16));
    body->assign(buf, end + 4, std::string::npos);
    body->reserve(total - end - 4);
    while (end + 4 + body->size() < total) {
      i32 n = TlsRead(&conn, tmp, sizeof tmp, 10000);
      if (n <= 0) return false;
      body->append(reinterpret_cast<const char*>(tmp), n);
    }
    return true;
  }
};

bool Fetch(NHttpClient* c, const std::string& url, std::string* body) {
  NHttpResponse r;
  HttpResponseInit(&r);
  bool ok = HttpGet(c, url.c_str(), &r, 10000) && r.status == 200;
  body->assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
  HttpResponseDestroy(&r);
  return ok;
}

void Compare(Job* job, NHttpClient* c, Raw* raw, const char* file, const std::string& expected) {
  std::string origin = "127.0.0.1:" + std::to_string(job->port);
  std::string url = "https://" + origin + file;
  std::string request = std::string("GET ") + file + " HTTP/1.1\r\nHost: " + origin +
                        "\r\nUser-Agent: Nimbus/1.0\r\nAccept: */*\r\nConnection: keep-alive\r\n\r\n";
  std::string ours, peer;
  bool ok = Fetch(c, url, &ours) && c->tlsConn && !c->tlsConn->tls12;  // both sides on TLS 1.3
  bool peerOk = raw->Get(request, &peer);
  if (!ok || !peerOk || ours != expected || peer != expected) {
    fprintf(stderr, "%s: bodies differ from the file (ours %zu%s, raw %zu%s, file %zu)\n", file, ours.size(),
            ok ? "" : " failed", peer.size(), peerOk ? "" : " failed", expected.size());
    ++job->failures;
    return;
  }
  BenchResult result = BenchCompare(
      job->options, static_cast<double>(expected.size()),
      [&] {
        std::string body;
        if (!Fetch(c, url, &body) || body.size() != expected.size()) ++job->failures;
      },
      [&] {
        std::string body;
        if (!raw->Get(request, &body) || body.size() != expected.size()) ++job->failures;
      });
  PrintRow(file[1] == '1' ? "keep-alive GET 1 KiB over TLS" : "keep-alive GET 1 MiB over TLS", result);
}

void BenchBody(void* p) {
  Job* job = static_cast<Job*>(p);
  NHttpClient c;
  HttpClientInit(&c, job->loop);
  c.keepAlive = 1;
  c.trustAnchors[0] = BytesFromData(job->ca.data(), static_cast<i32>(job->ca.size()));
  c.trustAnchorCount = 1;
  Raw raw;
  TlsConnInit(&raw.conn, job->loop);
  TlsSetUseSystemStore(&raw.conn, false);  // the test CA alone, as the client has it in addition
  if (!TlsAddTrust(&raw.conn, reinterpret_cast<const u8*>(job->ca.data()), static_cast<i32>(job->ca.size())) ||
      !TlsConnectHost(&raw.conn, "127.0.0.1", static_cast<u16>(job->port), 10000) || raw.conn.tls12) {
    fprintf(stderr, "raw TLS 1.3 connect failed (error %d)\n", raw.conn.error);
    ++job->failures;
  }
  if (!job->failures) {
    PrintHeader("HTTP client keep-alive GETs from nginx over TLS (peer: raw NTlsConn on a kept connection)");
    Compare(job, &c, &raw, "/1k", job->small);
  }
  if (!job->failures) Compare(job, &c, &raw, "/big.txt", job->big);
  TlsClose(&raw.conn);
  TlsConnDestroy(&raw.conn);
  HttpClientDestroy(&c);
  LoopStop(job->loop);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  BenchOptions options = ParseBenchOptions(argc, argv);
  if (!UnixFileExists("/usr/sbin/nginx") || !UnixFileExists("/usr/bin/openssl")) {
    printf("nginx or openssl is not installed (Debian packages nginx, openssl): nothing to compare\n");
    return 0;
  }
  std::string certs = TestServerCerts("p256");
  if (certs.empty()) {
    fprintf(stderr, "could not make the server certificates\n");
    return 1;
  }
  Nginx nginx;
  // TLS 1.3 is named: this nginx offers only up to 1.2 by default.
  std::string servers = "ssl_protocols TLSv1.2 TLSv1.3; ssl_certificate " + certs + "/p256.pem; ssl_certificate_key " +
                        certs + "/p256.key;\nserver { listen 127.0.0.1:@PORT@ ssl; keepalive_requests 1000000; "
                        "root @WWW@; }\n";
  Job job;
  job.port = LoopbackFreePort();
  job.options = options;
  job.ca = UnixReadFile(certs + "/ca.pem");
  job.small.assign(1024, 's');
  if (!nginx.Start(servers, job.port) || !UnixWriteFile(nginx.dir + "/1k", job.small)) {
    fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  job.big = UnixReadFile(nginx.dir + "/big.txt");
  NLoop loop;
  if (!LoopInit(&loop)) return 1;
  NScheduler scheduler;
  SchedulerInit(&scheduler, &loop);
  job.loop = &loop;
  if (!Spawn(&scheduler, BenchBody, &job, 1 << 20)) return 1;
  LoopRun(&loop);
  SchedulerDestroy(&scheduler);
  LoopDestroy(&loop);
  return job.failures ? 1 : 0;
}
