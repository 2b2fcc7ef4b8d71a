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

#include <string>

#include "BenchNginxWin.h"
#include "BenchRawHttp.h"
#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "net/NHttpClient.h"
#include "tls/NTlsConn.h"

namespace {

struct Job {
  const BenchNginx* server;
  BenchOptions options;
  int failures = 0;
};

bool OnTls13(NHttpClient* c) { return c->tlsConn && !c->tlsConn->tls12; }

void BenchBody(NLoop* loop, void* p) {
  Job* job = static_cast<Job*>(p);
  const BenchNginx& server = *job->server;
  NHttpClient c;
  HttpClientInit(&c, loop);
  c.keepAlive = 1;
  c.trustAnchors[0] = BytesFromData(server.ca.data(), static_cast<i32>(server.ca.size()));
  c.trustAnchorCount = 1;
  NTlsConn conn;
  TlsConnInit(&conn, loop);
  BenchRawConn raw;
  BenchRawInit(&raw, &conn);
  TlsSetUseSystemStore(&conn, false);  // the test CA alone, as the client has it in addition
  if (!TlsAddTrust(&conn, reinterpret_cast<const u8*>(server.ca.data()), static_cast<i32>(server.ca.size())) ||
      !TlsConnectHost(&conn, "127.0.0.1", static_cast<u16>(server.port), 10000) || conn.tls12) {
    fprintf(stderr, "raw TLS 1.3 connect failed (error %d)\n", conn.error);
    ++job->failures;
  }
  std::string origin = "127.0.0.1:" + std::to_string(server.port);
  if (!job->failures) {
    PrintHeader("HTTP client keep-alive GETs from nginx over TLS (peer: raw NTlsConn on a kept connection)");
    job->failures += BenchRawRow(job->options, "keep-alive GET 1 KiB over TLS", &c, &raw, "https", origin, "/1k",
                                 server.small, OnTls13);
  }
  if (!job->failures)
    job->failures += BenchRawRow(job->options, "keep-alive GET 1 MiB over TLS", &c, &raw, "https", origin, "/big.txt",
                                 server.big, OnTls13);
  TlsClose(&conn);
  TlsConnDestroy(&conn);
  HttpClientDestroy(&c);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions options = ParseBenchOptions(argc, argv);
  BenchNginx server;
  // TLS 1.3 is named: this nginx offers only up to 1.2 by default.
  BenchServerState state = BenchNginxStart(
      &server, true,
      "ssl_protocols TLSv1.2 TLSv1.3; ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key;\n"
      "server { listen 127.0.0.1:@PORT@ ssl; keepalive_requests 1000000; root @WWW@; }\n");
  if (state != kBenchServerReady) return state == kBenchServerAbsent ? 0 : 1;
  Job job{&server, options};
  return BenchRunTask(BenchBody, &job) && !job.failures ? 0 : 1;
}
