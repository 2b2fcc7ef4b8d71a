// The routes an HTTPS request can take, against nginx on 127.0.0.1 over the project's TLS client with
// the per-run test CA as an extra anchor: request bodies (Expect: 100-continue, a body read from a
// callback, with and without a known length) PUT into a WebDAV folder and read back, SOCKS5 and SOCKS4
// tunnels, host remap and Alt-Svc alternatives, and kept connections as the server counts them.
// test-option: win-only timeout:300
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NSocket.h"
#include "NginxWin.h"
#include "TaskRunner.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"
#include "net/NHttpClient.h"
#include "net/NHttpHeaders.h"
#include "TestResets.h"

namespace {

i32 LocalhostLookup(const char* host, NSockAddr* out, i32 capacity) {
  if (capacity < 1 || (strcmp(host, "localhost") != 0 && strcmp(host, "h.test") != 0)) return 0;
  ParseSockAddr(out, "127.0.0.1", 0);
  return 1;
}

struct Reply {
  bool ok = false;
  i32 error = 0;
  i32 status = -1;
  std::string body;
  i32 newConnection = 0;
  std::string seen;  // the X-Seen header: what nginx saw of the request
};

using Step = std::function<bool(NHttpClient*, NHttpResponse*)>;

// Runs the steps with one client in a task, `setup` adjusting the client first.
std::vector<Reply> Exchange(const std::function<void(NHttpClient*)>& setup, const std::vector<Step>& steps) {
  std::vector<Reply> replies;
  RunInTask([&] {
    NHttpClient c;
    HttpClientInit(&c, CurrentTask()->scheduler->loop);
    setup(&c);
    for (const Step& step : steps) {
      NHttpResponse r;
      HttpResponseInit(&r);
      Reply out;
      out.ok = step(&c, &r);
      out.error = c.lastError;
      out.status = r.status;
      out.body.assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
      out.newConnection = r.newConnection;
      NString seen = StringNull();
      FindHeaderValue(&r, &seen, "X-Seen");
      out.seen = StringIsEmpty(&seen) ? "" : StringData(&seen);
      StringRelease(&seen);
      replies.push_back(out);
      HttpResponseDestroy(&r);
    }
    HttpClientDestroy(&c);
  });
  return replies;
}

Step Get(const std::string& url) {
  return [url](NHttpClient* c, NHttpResponse* r) { return HttpGet(c, url.c_str(), r, 20000); };
}

// A body handed out by the upload callback in pieces of changing size (1 byte, odd sizes, more than
// the caller's buffer), counting the calls.
struct Source {
  const std::string* data;
  size_t at = 0;
  int calls = 0;
  static i32 Read(u8* buffer, i32 capacity, void* user) {
    Source* s = static_cast<Source*>(user);
    static const size_t kSteps[] = {1, 777, 70000, 4093};
    size_t n = kSteps[s->calls++ % 4];
    if (n > static_cast<size_t>(capacity)) n = static_cast<size_t>(capacity);
    if (n > s->data->size() - s->at) n = s->data->size() - s->at;
    memcpy(buffer, s->data->data() + s->at, n);
    s->at += n;
    return static_cast<i32>(n);
  }
};

// Binary bytes with every value and many CR LF pairs, so a framing slip shows.
std::string Payload(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i % 3 == 0 ? "\r\n0"[(i / 3) % 3] : i * 7 + i / 251);
  return out;
}

void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t p; (p = text->find(from)) != std::string::npos;) text->replace(p, from.size(), to);
}

// A: the origin, closing a connection after its third request. B: a second origin and the
// alternative A advertises. /id answers the connection's serial number, the TLS version and the peer
// address seen. TLS 1.3 is named: this nginx offers only up to 1.2 by default, and tunnelled
// connections speak 1.3 only.
const char kServers[] =
    "ssl_protocols TLSv1.2 TLSv1.3; ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key;\n"
    "server { listen 127.0.0.1:@PORT@ ssl; keepalive_requests 3; root @WWW@;\n"
    "  location = /id { return 200 \"a $connection $ssl_protocol $remote_addr\"; }\n"
    "  location = /alt-h2 { add_header Alt-Svc 'h2=\":@PORTB@\"'; return 200 \"alt\"; }\n"
    "  location = /alt-http11 { add_header Alt-Svc 'http%2F1.1=\":@PORTB@\"'; return 200 \"alt\"; }\n"
    "  location /up/ { alias @WWW@/up-; dav_methods PUT; client_max_body_size 1m;\n"
    "    add_header X-Seen \"$http_expect|$http_transfer_encoding|$http_content_length|$http_connection\" always; }\n"
    "  location /small/ { dav_methods PUT; client_max_body_size 10; }\n"
    "}\n"
    "server { listen 127.0.0.1:@PORTB@ ssl http2; location = /id { return 200 \"b $connection $server_protocol\"; } }\n";

class HttpsRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnixFileExists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    if (!UnixFileExists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    std::string certs = TestServerCerts("p256");
    ASSERT_FALSE(certs.empty()) << "the server certificates could not be made";
    ca_ = UnixReadFile(certs + "/ca.pem");
    ASSERT_FALSE(ca_.empty());
    DnsClearCacheForTests();
    DnsSetLookupForTests(LocalhostLookup);
    portA_ = LoopbackFreePort();
    do portB_ = LoopbackFreePort(); while (portB_ == portA_);
    ASSERT_TRUE(portA_ > 0 && portB_ > 0) << "no free loopback ports";
    std::string servers = kServers;
    Replace(&servers, "@CERTS@", certs);
    Replace(&servers, "@PORTB@", std::to_string(portB_));
    ASSERT_TRUE(nginx_.Start(servers, portA_));
    // Uploads land in nginx's folder; its workers run as another user when the tests run as root.
    ASSERT_TRUE(UnixRunScriptUntil("chmod 777 '" + nginx_.dir + "' && touch '" + nginx_.dir + "/open'",
                                   nginx_.dir + "/open"));
  }
  void TearDown() override {
    for (UnixService& s : services_) UnixServiceStop(&s);
    for (const std::string& dir : dirs_) UnixRemoveTempDir(dir);
    DnsSetLookupForTests(nullptr);
    DnsClearCacheForTests();
  }
  std::string A(const std::string& path) const { return "https://localhost:" + std::to_string(portA_) + path; }
  std::string B(const std::string& path) const { return "https://localhost:" + std::to_string(portB_) + path; }
  // The client trusts the test CA; `more` sets the rest.
  std::function<void(NHttpClient*)> Trusting(const std::function<void(NHttpClient*)>& more) {
    return [this, more](NHttpClient* c) {
      c->trustAnchors[0] = BytesFromData(ca_.data(), static_cast<i32>(ca_.size()));
      c->trustAnchorCount = 1;
      more(c);
    };
  }
  // Starts a helper server that listens on a fresh port, "@PORT@" and "@DIR@" (a fresh folder, which
  // gets `conf` as "conf" when given) replaced in the command; 0 when it does not start.
  int Service(const std::string& command, const std::string& conf) {
    std::string dir = UnixTempDir("nimbus-route");
    if (dir.empty()) return 0;
    dirs_.push_back(dir);
    int port = LoopbackFreePort();
    std::string line = command, text = conf;
    Replace(&line, "@PORT@", std::to_string(port));
    Replace(&line, "@DIR@", dir);
    Replace(&text, "@PORT@", std::to_string(port));
    if (!text.empty() && !UnixWriteFile(dir + "/conf", text)) return 0;
    UnixService s;
    if (!UnixServiceStart(line, dir, port, &s)) return 0;
    services_.push_back(s);
    return port;
  }
  std::string ca_;
  int portA_ = 0, portB_ = 0;
  Nginx nginx_;
  std::vector<UnixService> services_;
  std::vector<std::string> dirs_;
};

// The first word after "a " or "b " of an /id answer: the server's connection number.
std::string ConnectionOf(const std::string& idBody) {
  size_t end = idBody.find(' ', 2);
  return idBody.substr(0, end);
}

}  // namespace

TEST_F(HttpsRoutesTest, UploadsArriveIntact) {
  std::string data = Payload(100003);
  std::string size = std::to_string(data.size());
  struct Case {
    const char* name;
    bool expect;
    bool stream;     // from the read callback
    bool announced;  // the callback's length is given (else the body goes chunked)
    std::string seen;
  };
  const Case kCases[] = {
      {"memory-expect", true, false, false, "100-continue||" + size + "|keep-alive"},
      {"stream-length-expect", true, true, true, "100-continue||" + size + "|close"},
      {"stream-chunked", false, true, false, "|chunked||close"},
      {"stream-chunked-expect", true, true, false, "100-continue|chunked||close"},
  };
  for (const Case& k : kCases) {
    std::string url = A(std::string("/up/") + k.name);
    Source source{&data};
    std::vector<Reply> r =
        Exchange(Trusting([&](NHttpClient* c) {
                   c->keepAlive = 1;
                   c->expectContinue = k.expect ? 1 : 0;
                 }),
                 {[&](NHttpClient* c, NHttpResponse* resp) {
                    if (!k.stream)
                      return HttpPerform(c, "PUT", url.c_str(), data.data(), static_cast<i32>(data.size()), nullptr,
                                         nullptr, -1, "application/octet-stream", resp, 20000);
                    return HttpPerform(c, "PUT", url.c_str(), nullptr, 0, Source::Read, &source,
                                       k.announced ? static_cast<i64>(data.size()) : -1, "application/octet-stream",
                                       resp, 20000);
                  },
                  Get(url)});
    ASSERT_TRUE(r[0].ok) << k.name << " error " << r[0].error;
    EXPECT_TRUE(r[0].status == 201 || r[0].status == 204) << k.name << " " << r[0].status;
    EXPECT_EQ(k.seen, r[0].seen) << k.name;
    EXPECT_TRUE(r[1].ok) << k.name;
    EXPECT_EQ(data.size(), r[1].body.size()) << k.name;
    EXPECT_TRUE(r[1].body == data) << k.name << ": the body read back differs";
    // A streamed body is never sent on a connection meant to be kept.
    EXPECT_EQ(k.stream ? 1 : 0, r[1].newConnection) << k.name;
  }
}

TEST_F(HttpsRoutesTest, FinalAnswerToExpectSkipsTheBody) {
  std::string data = Payload(5000);
  Source source{&data};
  std::vector<Reply> r =
      Exchange(Trusting([](NHttpClient* c) {
                 c->keepAlive = 1;
                 c->expectContinue = 1;
                 c->expectWaitMs = 60000;  // nginx refuses the announced length at once
               }),
               {[&](NHttpClient* c, NHttpResponse* resp) {
                  return HttpPerform(c, "PUT", A("/small/x").c_str(), nullptr, 0, Source::Read, &source,
                                     static_cast<i64>(data.size()), nullptr, resp, 20000);
                },
                Get(A("/id"))});
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_EQ(413, r[0].status);
  EXPECT_EQ(0, source.calls) << "the body was read for sending after a final answer";
  EXPECT_TRUE(r[1].ok) << r[1].error;
  EXPECT_EQ("a", r[1].body.substr(0, 1));
}

TEST_F(HttpsRoutesTest, FinalAnswerToExpectSkipsAnInMemoryBody) {
  std::string data = Payload(5000);
  std::vector<Reply> r = Exchange(Trusting([](NHttpClient* c) {
                                    c->keepAlive = 1;
                                    c->expectContinue = 1;
                                  }),
                                  {[&](NHttpClient* c, NHttpResponse* resp) {
                                     return HttpPerform(c, "PUT", A("/small/y").c_str(), data.data(),
                                                        static_cast<i32>(data.size()), nullptr, nullptr, -1, nullptr,
                                                        resp, 20000);
                                   },
                                   Get(A("/id"))});
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_EQ(413, r[0].status);
  EXPECT_TRUE(r[1].ok) << r[1].error;
  EXPECT_EQ("a", r[1].body.substr(0, 1));
}

TEST_F(HttpsRoutesTest, SocksTunnelsReachTheOrigin) {
  struct Case {
    const char* name;
    const char* program;
    const char* arguments;
    const std::string* conf;
    std::function<void(NHttpClient*, u16)> route;
    bool ok;
    i32 error;
    const char* from;  // the address nginx sees: the proxy's outgoing address
  };
  const char* microsocks = "/usr/bin/microsocks";
  const char* microsocksArgs = " -i 127.0.0.1 -p @PORT@ -b 127.0.0.2 -u nimbus -P s3cret";
  const std::string none;
  const char* danted = "/usr/sbin/danted";
  const char* dantedArgs = " -N 1 -f @DIR@/conf";
  const std::string dantedConf =
      "logoutput: stderr\ninternal: 127.0.0.1 port = @PORT@\nexternal: 127.0.0.3\nclientmethod: none\n"
      "socksmethod: none\nclient pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
      "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
  auto socks5 = [](const char* password) {
    return [password](NHttpClient* c, u16 port) {
      StringAssignCStr(&c->socks5Host, "127.0.0.1");
      c->socks5Port = port;
      StringAssignCStr(&c->socks5User, "nimbus");
      StringAssignCStr(&c->socks5Password, password);
    };
  };
  auto socks4 = [](u8 remoteResolve) {
    return [remoteResolve](NHttpClient* c, u16 port) {
      StringAssignCStr(&c->socks4Host, "127.0.0.1");
      c->socks4Port = port;
      c->socks4a = remoteResolve;
    };
  };
  const Case kCases[] = {
      {"socks5", microsocks, microsocksArgs, &none, socks5("s3cret"), true, 0, "127.0.0.2"},
      {"socks5 refused credentials", microsocks, microsocksArgs, &none, socks5("wrong"), false, 7, ""},
      {"socks4, name resolved here", danted, dantedArgs, &dantedConf, socks4(0), true, 0, "127.0.0.3"},
      // This proxy speaks SOCKS4 without the 4a extension: a name for it to resolve is refused.
      {"socks4a", danted, dantedArgs, &dantedConf, socks4(1), false, 7, ""},
  };
  for (const Case& k : kCases) {
    if (!UnixFileExists(k.program)) {
      ADD_FAILURE() << k.name << ": " << k.program << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    int port = Service(std::string(k.program) + k.arguments, *k.conf);
    ASSERT_NE(0, port) << k.name << ": the proxy did not start";
    std::vector<Reply> r = Exchange(Trusting([&](NHttpClient* c) {
                                      c->keepAlive = 1;
                                      k.route(c, static_cast<u16>(port));
                                    }),
                                    {Get(A("/id")), Get(A("/id"))});
    EXPECT_EQ(k.ok, r[0].ok) << k.name << " error " << r[0].error;
    if (!k.ok) {
      EXPECT_EQ(k.error, r[0].error) << k.name;
      continue;
    }
    EXPECT_EQ(std::string(k.from), r[0].body.substr(r[0].body.rfind(' ') + 1)) << k.name << ": " << r[0].body;
    EXPECT_EQ(r[0].body, r[1].body) << k.name << ": the tunnel is kept for the next request";
    EXPECT_EQ(0, r[1].newConnection) << k.name;
  }
}

TEST_F(HttpsRoutesTest, HostRemapConnectsElsewhereAndChecksTheRequestedName) {
  std::string b = std::to_string(portB_), a = std::to_string(portA_);
  struct Case {
    std::string remap;
    const char* host;    // requested, on B's port
    const char* answer;  // who answered, or "60" for a certificate refusal
  };
  const Case kCases[] = {
      {"localhost\t" + b + "\th.test\t" + a, "localhost", "a"},  // the certificate names localhost, not h.test
      {"\t" + b + "\t\t" + a, "localhost", "a"},                 // any host, same name
      {"LOCALHOST\t0\t127.0.0.1\t" + a, "localhost", "a"},       // any port, case-blind host
      {"localhost\t" + a + "\th.test\t" + a + "\nother\t0\th.test\t" + a, "localhost", "b"},  // no line for B
      {"h.test\t" + b + "\tlocalhost\t" + a, "h.test", "60"},  // the requested name is the one checked
  };
  for (const Case& k : kCases) {
    std::string url = std::string("https://") + k.host + ":" + b + "/id";
    std::vector<Reply> r =
        Exchange(Trusting([&](NHttpClient* c) { StringAssignCStr(&c->hostRemap, k.remap.c_str()); }), {Get(url)});
    std::string answer = r[0].ok ? r[0].body.substr(0, 1) : std::to_string(r[0].error);
    EXPECT_EQ(k.answer, answer) << k.remap;
  }
}

TEST_F(HttpsRoutesTest, Http2AlternativesAreNotUsedForHttp11) {
  struct Case {
    const char* advertised;
    i32 http2Option;
    bool insecure;
  };
  // With certificate checks off nothing advertised is learnt; without HTTP/2 an "h2" alternative has
  // nothing to offer.
  const Case kCases[] = {{"/alt-h2", 0, false}, {"/alt-h2", 0, true}, {"/alt-h2", 1, true}, {"/alt-http11", 0, true}};
  for (const Case& k : kCases) {
    std::vector<Reply> r = Exchange(Trusting([&](NHttpClient* c) {
                                      c->altSvcOn = 1;
                                      c->http2Option = k.http2Option;
                                      c->tlsInsecure = k.insecure ? 1 : 0;
                                    }),
                                    {Get(A(k.advertised)), Get(A("/id"))});
    EXPECT_EQ("alt", r[0].body) << k.advertised;
    ASSERT_TRUE(r[1].ok) << k.advertised << " error " << r[1].error;
    EXPECT_EQ("a", r[1].body.substr(0, 1)) << k.advertised << " h2 option " << k.http2Option;
  }
}

// A verified peer's "h2" alternative carries the next request when HTTP/2 is on, and it speaks HTTP/2
// there: the alternative is dialled only with "h2" in the offer.
TEST_F(HttpsRoutesTest, Http2AlternativeOfAVerifiedPeerServesTheNextRequest) {
  std::vector<Reply> r = Exchange(Trusting([](NHttpClient* c) {
                                    c->altSvcOn = 1;
                                    c->http2Option = 1;
                                  }),
                                  {Get(A("/alt-h2")), Get(A("/id"))});
  ASSERT_TRUE(r[1].ok) << r[1].error;
  EXPECT_EQ("b", r[1].body.substr(0, 1));
  EXPECT_TRUE(r[1].body.find("HTTP/2.0") != std::string::npos) << r[1].body;
}

TEST_F(HttpsRoutesTest, KeptConnectionsAsTheServerCountsThem) {
  std::vector<Reply> kept = Exchange(Trusting([](NHttpClient* c) { c->keepAlive = 1; }),
                                     {Get(A("/id")), Get(A("/id")), Get(B("/id")), Get(A("/id")), Get(A("/id")),
                                      [&](NHttpClient* c, NHttpResponse* resp) {
                                        c->tlsInsecure = 1;
                                        return HttpGet(c, A("/id").c_str(), resp, 20000);
                                      },
                                      [&](NHttpClient* c, NHttpResponse* resp) {
                                        c->tlsInsecure = 0;
                                        return HttpGet(c, A("/id").c_str(), resp, 20000);
                                      }});
  for (const Reply& x : kept) ASSERT_TRUE(x.ok) << x.error;
  std::vector<std::string> id;
  for (const Reply& x : kept) id.push_back(ConnectionOf(x.body));
  EXPECT_EQ(id[0], id[1]);
  EXPECT_EQ(id[0], id[3]) << "parked while B was used, then taken back";
  EXPECT_NE(id[0], id[4]) << "the server closed the connection after its third request";
  EXPECT_NE(id[4], id[5]) << "a verified connection does not serve a request with checks off";
  EXPECT_NE(id[5], id[6]) << "a connection made with checks off does not serve a request with checks on";
  EXPECT_EQ(id[4], id[6]) << "the verified connection was parked and is taken back";

  std::vector<Reply> closed = Exchange(Trusting([](NHttpClient*) {}), {Get(A("/id")), Get(A("/id"))});
  EXPECT_NE(ConnectionOf(closed[0].body), ConnectionOf(closed[1].body)) << "keep-alive off";
}
