// HTTP/2 against HTTP/1.1 in the HTTP client, on one nginx listener over TLS (a CA and leaf made for the
// run): the client offering "h2" by ALPN (HTTP/2 on one kept connection) against the same client with
// HTTP/2 off (HTTP/1.1 with keep-alive on the same port). Rows: GETs of 1 KiB one at a time, of 1 MiB
// one at a time, and eight 1 KiB GETs at once from eight tasks (HTTP/2: one client, its streams on one
// connection; HTTP/1.1: eight clients, eight connections). Bodies and protocol versions are checked
// before anything is timed; the two sides are interleaved round by round.
// After each row, h2load (Debian nghttp2-client, a native program outside Wine) makes the same GETs over
// HTTP/2 on the same listener, as a reference for the fastest HTTP/2 client at hand.
//   Http2WinBench            full rounds (GETs per second; "peer" is the HTTP/1.1 side)
//   Http2WinBench --smoke    one short round (checks bodies and versions)
// bench-option: link:nimbus_testsupport
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "BenchTimer.h"
#include "BenchNginxWin.h"
#include "NClasses/Async/NLoop.h"
#include "NClasses/Async/NScheduler.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NRuntime.h"
#include "TestResets.h"
#include "UnixServiceWin.h"
#include "net/NHttpClient.h"

namespace {

constexpr int kParallel = 8;

// Task bodies run on one loop until all have returned; the loop lives across batches, so the clients'
// kept connections do too.
struct Tasks {
  NLoop loop;
  NScheduler scheduler;
  int remaining = 0;
  bool Init() {
    if (!LoopInit(&loop)) return false;
    SchedulerInit(&scheduler, &loop);
    return true;
  }
  void Destroy() {
    SchedulerDestroy(&scheduler);
    LoopDestroy(&loop);
  }
  void Run(std::vector<std::function<void()>>& bodies) {
    struct Entry {
      Tasks* tasks;
      std::function<void()>* body;
    };
    std::vector<Entry> entries;
    for (auto& b : bodies) entries.push_back({this, &b});
    remaining = static_cast<int>(entries.size());
    for (Entry& e : entries)
      if (!Spawn(&scheduler,
                 [](void* p) {
                   Entry* e = static_cast<Entry*>(p);
                   (*e->body)();
                   if (--e->tasks->remaining == 0) LoopStop(&e->tasks->loop);
                 },
                 &e, 0x40000))
        --remaining;
    if (remaining > 0) LoopRun(&loop);
  }
};

struct Side {
  std::vector<NHttpClient> clients;
  int failures = 0;
};

void InitSide(Side* side, NLoop* loop, int count, bool http2, const std::string& ca) {
  side->clients.resize(count);
  for (NHttpClient& c : side->clients) {
    HttpClientInit(&c, loop);
    c.keepAlive = 1;
    c.http2Option = http2 ? 1 : 0;
    c.trustAnchors[0] = BytesFromData(ca.data(), static_cast<i32>(ca.size()));
    c.trustAnchorCount = 1;
  }
}

// One GET; false unless the body is `want` and the response came over the expected protocol.
bool Fetch(NHttpClient* c, const std::string& url, const std::string& want, const char* version) {
  NHttpResponse r;
  HttpResponseInit(&r);
  bool ok = HttpGet(c, url.c_str(), &r, 20000) && r.status == 200 &&
            static_cast<size_t>(BytesSize(&r.body)) == want.size() &&
            memcmp(BytesData(&r.body), want.data(), want.size()) == 0 && StringCompareCStr(&r.httpVersion, version) == 0;
  if (!ok)
    fprintf(stderr, "GET %s: status %d, %d bytes, version \"%s\", error %d (want %zu bytes over %s)\n", url.c_str(),
            r.status, BytesSize(&r.body), StringData(&r.httpVersion), c->lastError, want.size(), version);
  HttpResponseDestroy(&r);
  return ok;
}

// `parallel` GETs at once, each from its own task; task i uses client i modulo the side's clients.
void Batch(Tasks* tasks, Side* side, int parallel, const std::string& url, const std::string& want,
           const char* version) {
  std::vector<std::function<void()>> bodies;
  for (int i = 0; i < parallel; ++i) {
    NHttpClient* c = &side->clients[i % side->clients.size()];
    bodies.push_back([=] {
      if (!Fetch(c, url, want, version)) ++side->failures;
    });
  }
  tasks->Run(bodies);
}

// GETs per second of h2load with `parallel` streams on one connection, from its own report ("finished
// in ..., N req/s"); 0 when it is missing or not every request succeeded.
double H2loadRate(const std::string& dir, const std::string& url, int requests, int parallel) {
  if (!UnixFileExists("/usr/bin/h2load")) return 0;
  static int run = 0;  // a marker per run: Wine may end the shell's wait before the script has started
  std::string name = dir + "/h2load-" + std::to_string(++run);
  std::string out = name + ".txt", marker = name + ".done";
  std::string script = "h2load -n " + std::to_string(requests) + " -c 1 -m " +
                       std::to_string(parallel) + " " + url + " > " + out + " 2>&1; touch " + marker;
  if (!UnixRunScriptUntil(script, marker, 120000)) return 0;
  std::string text = UnixReadFile(out);
  std::string done = std::to_string(requests) + " succeeded";
  size_t at = text.find(" req/s");
  if (at == std::string::npos || text.find(done) == std::string::npos) return 0;
  size_t from = text.rfind(' ', at - 1);
  return atof(text.c_str() + from + 1);
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions options = ParseBenchOptions(argc, argv);
  if (!options.smoke) options.roundSeconds = 0.05;  // a GET takes milliseconds under Wine
  int status = 0;
  {
    // Both sides on one listener: HTTP/2 where ALPN offers it, HTTP/1.1 with keep-alive otherwise.
    BenchNginx server;
    BenchServerState state = BenchNginxStart(
        &server, true,
        "ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key; ssl_protocols TLSv1.2 TLSv1.3;\n"
        "server { listen 127.0.0.1:@PORT@ ssl http2; keepalive_requests 1000000; root @WWW@; }\n");
    if (state != kBenchServerReady) return state == kBenchServerAbsent ? 0 : 1;
    const int port = server.port;
    const std::string &ca = server.ca, &small = server.small, &big = server.big;
    DnsSetLookupForTests(LocalhostOnlyLookup);
    Tasks tasks;
    if (!tasks.Init()) return 1;
    Side h2, h1;
    InitSide(&h2, &tasks.loop, 1, true, ca);
    InitSide(&h1, &tasks.loop, kParallel, false, ca);
    std::string base = "https://localhost:" + std::to_string(port);
    struct Row {
      const char* name;
      const char* path;
      int parallel;
    };
    const Row rows[] = {{"GET 1 KiB, one at a time", "/1k", 1},
                        {"GET 1 MiB, one at a time", "/big.txt", 1},
                        {"8 GETs of 1 KiB at once", "/1k", kParallel}};
    PrintHeader("HTTP/2 GETs from nginx over TLS (peer: the same client over HTTP/1.1, same listener)", "GET/s");
    for (const Row& row : rows) {
      if (!BenchWanted(options, row.name)) continue;
      const std::string url = base + row.path;
      const std::string& want = row.path[1] == '1' ? small : big;
      // Outputs first: every body whole and each side on its protocol.
      Batch(&tasks, &h2, row.parallel, url, want, "2");
      Batch(&tasks, &h1, row.parallel, url, want, "1.1");
      if (h2.failures || h1.failures) {
        fprintf(stderr, "%s: the responses are wrong; nothing timed\n", row.name);
        status = 1;
        break;
      }
      BenchResult r = BenchCompare(
          options, row.parallel, [&] { Batch(&tasks, &h2, row.parallel, url, want, "2"); },
          [&] { Batch(&tasks, &h1, row.parallel, url, want, "1.1"); }, 1.0);
      PrintRow(row.name, r);
      if (h2.failures || h1.failures) status = 1;
      if (!options.smoke) {
        std::string direct = "https://127.0.0.1:" + std::to_string(port) + row.path;
        double h2load = H2loadRate(server.nginx.dir, direct, row.parallel == 1 && row.path[1] != '1' ? 200 : 2000,
                                   row.parallel);
        if (h2load > 0)
          printf("  h2load, same GETs over HTTP/2: %.1f GET/s; ours over HTTP/2 / h2load: %.2f\n", h2load,
                 r.ours.median / h2load);
        else
          printf("  h2load: no reference (not installed, or its requests failed)\n");
      }
    }
    std::vector<std::function<void()>> close;
    for (Side* side : {&h2, &h1})
      for (NHttpClient& c : side->clients) close.push_back([&c] { HttpClientDestroy(&c); });
    tasks.Run(close);
    tasks.Destroy();
    DnsSetLookupForTests(nullptr);
  }
  return status;
}
