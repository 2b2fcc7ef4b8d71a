// HTTP/2 on the wire: the HTTP client's ordinary request calls against real HTTP/2 servers on 127.0.0.1
// (nghttpd of nghttp2-server, nginx with http2), trusted through a CA made afresh for this run. The
// client offers "h2" by ALPN and must pick HTTP/2 by what the server chose: trailers, padding, small
// flow-control windows both ways, a graceful GOAWAY at nginx's request limit, several tasks sharing one
// connection, and the fall-back to HTTP/1.1 when the server does not speak HTTP/2.
// test-option: win-only timeout:300
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/NClock.h"
#include "NClasses/NDnsResolver.h"
#include "NghttpdWin.h"
#include "NginxWin.h"
#include "TestServerCertsWin.h"
#include "TaskRunner.h"
#include "TestText.h"
#include "UnixServiceWin.h"
#include "net/NHttpClient.h"
#include "tls/NTlsConn.h"
#include "TestResets.h"

namespace {

std::string g_certs;  // the CA and the p256 leaf, made once per program

struct Result {
  bool ok = false;
  i32 error = 0;
  i32 status = -1;
  std::string body;
  std::string version;
  std::string headers;
  i32 newConnection = 0;
};

using Call = std::function<bool(NHttpClient*, NHttpResponse*)>;

Call Get(const std::string& url) {
  return [url](NHttpClient* c, NHttpResponse* r) { return HttpGet(c, url.c_str(), r, 20000); };
}

Call Post(const std::string& url, const std::string& body) {
  return [url, body](NHttpClient* c, NHttpResponse* r) {
    return HttpPost(c, url.c_str(), body.data(), static_cast<i32>(body.size()), "application/octet-stream", r, 20000);
  };
}

Result RunCall(NHttpClient* c, const Call& call) {
  NHttpResponse r;
  HttpResponseInit(&r);
  Result out;
  out.ok = call(c, &r);
  out.error = c->lastError;
  out.status = r.status;
  out.body.assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
  out.version = StringData(&r.httpVersion);
  out.headers = StringData(&r.rawHeaders);
  out.newConnection = r.newConnection;
  HttpResponseDestroy(&r);
  return out;
}

// Each list of calls runs in its own fiber task, all tasks on one loop and one client, so that their
// requests meet on the client's connection. `setup` adjusts the client first, `check` looks at it last.
std::vector<std::vector<Result>> FetchInTasks(const std::vector<std::vector<Call>>& tasks,
                                              const std::function<void(NHttpClient*)>& setup,
                                              const std::function<void(NHttpClient*)>& check = nullptr) {
  struct Entry {
    NHttpClient* client;
    const std::vector<Call>* calls;
    std::vector<Result> results;
    int* remaining;
    NLoop* loop;
  };
  std::vector<std::vector<Result>> out;
  TaskJob job;
  if (!job.ready) return out;
  NHttpClient c;
  HttpClientInit(&c, &job.loop);
  if (setup) setup(&c);
  int remaining = static_cast<int>(tasks.size());
  std::vector<Entry> entries;
  for (const std::vector<Call>& calls : tasks) entries.push_back({&c, &calls, {}, &remaining, &job.loop});
  for (Entry& e : entries) {
    bool spawned = Spawn(&job.scheduler,
                         [](void* p) {
                           Entry* e = static_cast<Entry*>(p);
                           for (const Call& call : *e->calls) e->results.push_back(RunCall(e->client, call));
                           if (--*e->remaining == 0) LoopStop(e->loop);
                         },
                         &e, 0x40000);
    EXPECT_TRUE(spawned);
  }
  LoopRun(&job.loop);
  if (check) check(&c);
  job.Run({[&] { HttpClientDestroy(&c); }});  // closing a TLS connection writes, so it runs in a task too
  for (Entry& e : entries) out.push_back(e.results);
  return out;
}

std::vector<Result> Fetch(const std::vector<Call>& calls, const std::function<void(NHttpClient*)>& setup,
                          const std::function<void(NHttpClient*)>& check = nullptr) {
  std::vector<std::vector<Result>> r = FetchInTasks({calls}, setup, check);
  return r.empty() ? std::vector<Result>() : r[0];
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t p; (p = text->find(from)) != std::string::npos;) text->replace(p, from.size(), to);
}

// "/conn" answers nginx's serial number of the connection, so that tests see which requests shared one.
const char kNginxServers[] =
    "ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key; ssl_protocols @TLS@;\n"
    "server { listen 127.0.0.1:@PORT@ ssl @HTTP2@; keepalive_requests @LIMIT@; root @WWW@;\n"
    "  location = /conn { return 200 \"$connection\"; }\n"
    "}\n";

// A fresh port for each server, so that a server just stopped (its kill is not waited for) never holds
// the next one's. Binding port 0 has been seen to fail now and then under Wine: it is tried again.
int FreshPort() {
  int port = -1;
  for (int i = 0; i < 5 && port <= 0; ++i) port = LoopbackFreePort();
  return port;
}

class Http2WireTest : public ::testing::Test {
 protected:
  // Made once for the program (repeated runs share them) and removed when it exits.
  static void SetUpTestSuite() {
    if (!g_certs.empty()) return;
    g_certs = TestServerCerts("p256");
  }
  void SetUp() override {
    if (!UnixFileExists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    ASSERT_FALSE(g_certs.empty()) << "the server certificates could not be made";
    DnsClearCacheForTests();
    DnsSetLookupForTests(LocalhostOnlyLookup);
    ca_ = UnixReadFile(g_certs + "/ca.pem");
    ASSERT_FALSE(ca_.empty());
    port_ = FreshPort();
  }
  void TearDown() override {
    DnsSetLookupForTests(nullptr);
    DnsClearCacheForTests();
  }
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  // HTTP/2 offered by ALPN on kept connections, the test CA trusted as an extra anchor.
  std::function<void(NHttpClient*)> H2Client(const std::function<void(NHttpClient*)>& more = nullptr) {
    return [this, more](NHttpClient* c) {
      c->trustAnchors[0] = BytesFromData(ca_.data(), static_cast<i32>(ca_.size()));
      c->trustAnchorCount = 1;
      c->http2Option = 1;
      c->keepAlive = 1;
      if (more) more(c);
    };
  }
  bool StartNginx(bool http2, int requestLimit, const char* tlsVersions = "TLSv1.2 TLSv1.3",
                  Nginx* server = nullptr) {
    if (!UnixFileExists("/usr/sbin/nginx")) return false;
    std::string servers = kNginxServers;
    Replace(&servers, "@CERTS@", g_certs);
    Replace(&servers, "@HTTP2@", http2 ? "http2" : "");
    Replace(&servers, "@LIMIT@", std::to_string(requestLimit));
    Replace(&servers, "@TLS@", tlsVersions);
    Nginx* n = server ? server : &nginx_;
    if (n->Start(servers, port_)) return true;
    ADD_FAILURE() << "nginx did not start: " << UnixReadFile(n->dir + "/error.log")
                  << UnixReadFile(n->dir + "/out-" + std::to_string(port_) + ".log");
    return false;
  }
  std::string ca_;
  int port_ = 0;
  Nginx nginx_;
};

std::string Alpn(NHttpClient* c) {
  if (!c->tlsConn) return "(no connection kept)";
  const char* p = TlsGetAlpn(c->tlsConn);
  return p ? p : "";
}

}  // namespace

// One server per row: a download larger than the client's initial windows (it must send WINDOW_UPDATE)
// and an upload larger than the server's (it must wait for the server's), both checked byte for byte,
// over one kept connection on which ALPN chose "h2".
TEST_F(Http2WireTest, NghttpdDownloadsAndUploadsOverH2) {
  if (!UnixFileExists("/usr/sbin/nghttpd")) GTEST_SKIP() << "nghttpd is not installed (Debian package nghttp2-server)";
  struct Row {
    const char* name;
    const char* options;
  };
  const Row rows[] = {
      {"plain", ""},
      {"padded frames", "--padding=255"},
      // Server windows of 1023 bytes per stream and 2047 for the connection.
      {"small windows", "-w 10 -W 11"},
      {"trailers", "--trailer='x-trailer: yes' --trailer='set-cookie: t=1; Secure' "
                   "--trailer='alt-svc: h2=\"127.0.0.1:7\"'"},
  };
  const std::string big = Nghttpd::Pattern(200 << 10);
  const std::string upload = Nghttpd::Pattern(150 << 10).substr(17);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    port_ = FreshPort();
    Nghttpd server;
    ASSERT_TRUE(server.Start(std::string("--echo-upload ") + row.options, g_certs, "p256", port_));
    std::string alpn, cookie;
    bool altSvc = false;
    std::vector<Result> r = Fetch({Get(Url("/big.bin")), Post(Url("/echo"), upload)},
                                  H2Client([](NHttpClient* c) {
                                    c->cookies = 1;
                                    c->altSvcOn = 1;
                                  }),
                                  [&](NHttpClient* c) {
                                    alpn = Alpn(c);
                                    NString v = StringNull();
                                    CookieHeaderFor(&c->cookieJar, &v, "localhost", "/", true, NowUnixSeconds());
                                    cookie = Take(v);
                                    NString protocol = StringNull(), host = StringNull();
                                    u16 port = 0;
                                    altSvc = c->altSvc && AltSvcCacheLookup(c->altSvc, "localhost",
                                                                            static_cast<u16>(port_), "h2", &protocol,
                                                                            &host, &port, NowUnixSeconds());
                                    StringRelease(&protocol);
                                    StringRelease(&host);
                                  });
    ASSERT_EQ(2u, r.size());
    for (const Result& x : r) {
      EXPECT_TRUE(x.ok) << x.error;
      EXPECT_EQ(200, x.status);
      EXPECT_EQ("2", x.version);
    }
    EXPECT_TRUE(r[0].body == big) << "download of " << r[0].body.size() << " bytes";
    EXPECT_TRUE(r[1].body == upload) << "echo of " << r[1].body.size() << " bytes";
    EXPECT_EQ(1, r[0].newConnection);
    EXPECT_EQ(0, r[1].newConnection) << "the HTTP/2 connection is kept";
    EXPECT_EQ("h2", alpn);
    if (strcmp(row.name, "trailers") == 0) {
      EXPECT_NE(std::string::npos, r[0].headers.find("x-trailer: yes")) << r[0].headers;
      EXPECT_EQ("t=1", cookie) << "Set-Cookie in trailers goes to the jar";
      EXPECT_TRUE(altSvc) << "Alt-Svc in trailers is recorded";
    }
  }
}

TEST_F(Http2WireTest, TasksShareOneConnection) {
  ASSERT_TRUE(StartNginx(true, 1000));
  // The first task's long download keeps the connection busy while the other tasks submit.
  std::vector<std::vector<Result>> r =
      FetchInTasks({{Get(Url("/big.txt")), Get(Url("/conn"))}, {Get(Url("/conn"))}, {Get(Url("/conn"))}},
                   H2Client());
  ASSERT_EQ(3u, r.size());
  int made = 0;
  for (const std::vector<Result>& task : r)
    for (const Result& x : task) {
      EXPECT_TRUE(x.ok) << x.error;
      EXPECT_EQ("2", x.version);
      made += x.newConnection;
    }
  EXPECT_EQ(1u << 20, r[0][0].body.size());
  EXPECT_EQ(1, made) << "one connection for all tasks";
  EXPECT_FALSE(r[0][1].body.empty());
  EXPECT_EQ(r[0][1].body, r[1][0].body);
  EXPECT_EQ(r[0][1].body, r[2][0].body);
}

// nginx answers the request that reaches its limit and sends GOAWAY (NO_ERROR) with it: that response
// must still be read, and the next requests go out on a new connection.
TEST_F(Http2WireTest, GoAwayAtTheRequestLimitMovesToANewConnection) {
  ASSERT_TRUE(StartNginx(true, 3));
  std::vector<Call> calls(7, Get(Url("/conn")));
  std::vector<Result> serial = Fetch(calls, H2Client());
  ASSERT_EQ(7u, serial.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(serial[i].ok) << serial[i].error;
    EXPECT_EQ("2", serial[i].version);
    EXPECT_EQ(i % 3 == 0 ? 1 : 0, serial[i].newConnection);
    if (i % 3 != 0) {
      EXPECT_EQ(serial[i - 1].body, serial[i].body);
    }
  }
  EXPECT_NE(serial[2].body, serial[3].body);
}

// Five tasks at once against a limit of two: the streams the server answered complete, those it refused
// or never saw are sent again on a new connection, and none fails.
TEST_F(Http2WireTest, GoAwayWithStreamsInFlight) {
  ASSERT_TRUE(StartNginx(true, 2));
  std::vector<std::vector<Result>> r = FetchInTasks(
      {{Get(Url("/conn"))}, {Get(Url("/conn"))}, {Get(Url("/conn"))}, {Get(Url("/conn"))}, {Get(Url("/conn"))}},
      H2Client());
  std::map<std::string, int> perConnection;
  for (const std::vector<Result>& task : r) {
    ASSERT_EQ(1u, task.size());
    EXPECT_TRUE(task[0].ok) << task[0].error;
    EXPECT_EQ("2", task[0].version);
    if (task[0].ok) ++perConnection[task[0].body];
  }
  for (const auto& kv : perConnection) EXPECT_LE(kv.second, 2) << "connection " << kv.first;
}

// A server without HTTP/2 answers ALPN with "http/1.1": the requests go out as HTTP/1.1 on a kept
// connection, in TLS 1.3 as in TLS 1.2.
TEST_F(Http2WireTest, AlpnFallsBackToHttp11) {
  for (const char* tls : {"TLSv1.3", "TLSv1.2"}) {
    SCOPED_TRACE(tls);
    port_ = FreshPort();
    Nginx server;
    ASSERT_TRUE(StartNginx(false, 1000, tls, &server));
    std::vector<Result> r = Fetch({Get(Url("/conn")), Get(Url("/big.txt")), Get(Url("/conn"))}, H2Client());
    ASSERT_EQ(3u, r.size());
    for (const Result& x : r) {
      EXPECT_TRUE(x.ok) << x.error;
      EXPECT_EQ(200, x.status);
      EXPECT_EQ("1.1", x.version);
    }
    EXPECT_EQ(1u << 20, r[1].body.size());
    EXPECT_EQ(r[0].body, r[2].body) << "kept alive";
  }
}

// Tasks that waited for the shared connection while ALPN chose HTTP/1.1 are woken to connect by
// themselves; the task already reading its response must keep its connection.
TEST_F(Http2WireTest, TasksWaitingForAnHttp11ConnectionMakeTheirOwn) {
  ASSERT_TRUE(StartNginx(false, 1000));
  std::vector<std::vector<Result>> r =
      FetchInTasks({{Get(Url("/conn")), Get(Url("/big.txt"))}, {Get(Url("/conn")), Get(Url("/conn"))}}, H2Client());
  ASSERT_EQ(2u, r.size());
  for (const std::vector<Result>& task : r) {
    ASSERT_EQ(2u, task.size());
    for (const Result& x : task) {
      EXPECT_TRUE(x.ok) << x.error;
      EXPECT_EQ("1.1", x.version);
    }
  }
  EXPECT_EQ(1u << 20, r[0][1].body.size());
}
