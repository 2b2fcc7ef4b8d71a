// Keep-alive GETs of 1 KiB and 1 MiB files from nginx on loopback: the HTTP client (one kept
// connection, response read and stored) against the raw NTcpStream carrying the same request and
// reading the same response bytes on its own kept connection. Both sides run in one fiber task and are
// interleaved round by round; bodies are checked before anything is timed.
//   HttpWinBench            full rounds
//   HttpWinBench --smoke    one short round (checks that both sides agree)
// bench-option: link:nimbus_testsupport
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>

#include <string>

#include "BenchNginxWin.h"
#include "BenchRawHttp.h"
#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NTcpStream.h"
#include "net/NHttpClient.h"

namespace {

struct Job {
  const BenchNginx* server;
  BenchOptions options;
  int failures = 0;
};

void BenchBody(NLoop* loop, void* p) {
  Job* job = static_cast<Job*>(p);
  NHttpClient c;
  HttpClientInit(&c, loop);
  c.keepAlive = 1;
  NTcpStream stream;
  TcpStreamInit(&stream, loop);
  BenchRawConn raw;
  BenchRawInit(&raw, &stream);
  if (!TcpConnectHost(&stream, "127.0.0.1", static_cast<u16>(job->server->port), 5000)) {
    fprintf(stderr, "raw connect failed\n");
    ++job->failures;
  }
  PrintHeader("HTTP client keep-alive GETs from nginx (peer: raw NTcpStream on a kept connection)");
  std::string origin = "127.0.0.1:" + std::to_string(job->server->port);
  if (!job->failures)
    job->failures += BenchRawRow(job->options, "keep-alive GET 1 KiB", &c, &raw, "http", origin, "/1k", job->server->small);
  if (!job->failures)
    job->failures +=
        BenchRawRow(job->options, "keep-alive GET 1 MiB", &c, &raw, "http", origin, "/big.txt", job->server->big);
  TcpStreamDestroy(&stream);
  HttpClientDestroy(&c);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions options = ParseBenchOptions(argc, argv);
  BenchNginx server;
  BenchServerState state =
      BenchNginxStart(&server, false, "server { listen 127.0.0.1:@PORT@; keepalive_requests 1000000; root @WWW@; }\n");
  if (state != kBenchServerReady) return state == kBenchServerAbsent ? 0 : 1;
  Job job{&server, options};
  return BenchRunTask(BenchBody, &job) && !job.failures ? 0 : 1;
}
