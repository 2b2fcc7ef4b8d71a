// The HTTPS client against hostile peers on 127.0.0.1: a scripted HTTPS server (tests/net/peers/
// hostile_https.py, HTTP/1.1 or HTTP/2 by ALPN) that answers unasked on kept connections, cuts bodies
// without close_notify and drips a record a byte at a time; servers on threads of the test that drip
// the TLS handshake and a proxy's CONNECT reply; and a server that stops reading during an upload
// (tests/net/peers/stalled_reader.py). Every drip and every stalled write is bounded by the client's own
// deadline.
// test-option: win-only timeout:300
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NSocket.h"
#include "TaskRunner.h"
#include "TestResets.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"
#include "net/NHttpClient.h"

namespace {

struct Result {
  bool ok = false;
  i32 error = 0;
  std::string body;
  std::string version;
  i32 newConnection = 0;
  bool truncated = false;
  i64 sent = 0;  // the client's bytes written so far
};

using Call = std::function<bool(NHttpClient*, NHttpResponse*)>;

Call Get(const std::string& url, i32 timeoutMs = 20000) {
  return [url, timeoutMs](NHttpClient* c, NHttpResponse* r) { return HttpGet(c, url.c_str(), r, timeoutMs); };
}

std::vector<Result> Fetch(const std::vector<Call>& calls, const std::function<void(NHttpClient*)>& setup) {
  std::vector<Result> results;
  RunInTask([&] {
    NHttpClient c;
    HttpClientInit(&c, CurrentTask()->scheduler->loop);
    setup(&c);
    for (const Call& call : calls) {
      NHttpResponse r;
      HttpResponseInit(&r);
      Result out;
      out.ok = call(&c, &r);
      out.error = c.lastError;
      out.body.assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
      out.version = StringData(&r.httpVersion);
      out.newConnection = r.newConnection;
      out.truncated = r.truncated;
      out.sent = c.bytesSent;
      results.push_back(out);
      HttpResponseDestroy(&r);
    }
    HttpClientDestroy(&c);
  });
  return results;
}

// A peer on a thread of the test: each connection gets `prefix`, then `drip` one byte every 100 ms, then
// the end of the connection (or the client's, whichever comes first).
struct DripServer {
  int listener = -1;
  int port = 0;
  std::string prefix, drip;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  std::thread thread;
  DripServer(std::string p, std::string d) : prefix(std::move(p)), drip(std::move(d)) {
    listener = LoopbackListen(&port, false, 4);
    thread = std::thread([this] {
      for (;;) {
        int s = LoopbackAccept(listener);
        if (s < 0 || stopping) {
          LoopbackClose(s);
          return;
        }
        ++connections;
        bool sent = LoopbackSendAll(s, prefix.data(), static_cast<int>(prefix.size()));
        for (size_t i = 0; sent && i < drip.size() && !stopping; ++i) {
          Sleep(100);  // the peer's pace, not a wait for the client
          sent = LoopbackSendAll(s, &drip[i], 1);
        }
        LoopbackClose(s);
      }
    });
  }
  ~DripServer() {
    stopping = true;
    LoopbackClose(LoopbackConnect(port, false));  // wakes the accept
    thread.join();
    LoopbackClose(listener);
  }
};

class HttpsHostilePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    DnsClearCacheForTests();
    DnsSetLookupForTests(LocalhostOnlyLookup);
  }
  void TearDown() override {
    if (peer_.pid) UnixServiceStop(&peer_);
    for (UnixService* s : {&plainStall_, &tlsStall_})
      if (s->pid) UnixServiceStop(s);
    if (!dir_.empty()) UnixRemoveTempDir(dir_);
    DnsSetLookupForTests(nullptr);
    DnsClearCacheForTests();
  }
  // Starts the scripted HTTPS peer; false (the test then skips) when python3-h2 or openssl is missing.
  bool StartPeer() {
    if (!UnixFileExists("/usr/bin/python3") || !UnixFileExists("/usr/lib/python3/dist-packages/h2/__init__.py"))
      return false;
    std::string certs = TestServerCerts("p256");
    if (certs.empty()) return false;
    ca_ = UnixReadFile(certs + "/ca.pem");
    std::string self = __FILE__;
    std::string script = self.substr(0, self.find_last_of('/')) + "/peers/hostile_https.py";
    port_ = LoopbackFreePort();
    do control_ = LoopbackFreePort(); while (control_ == port_);
    dir_ = UnixTempDir("nimbus-hostile");
    std::string command = "/usr/bin/python3 " + script + " " + std::to_string(port_) + " " +
                          std::to_string(control_) + " " + certs + "/p256.pem " + certs + "/p256.key";
    return !dir_.empty() && UnixServiceStart(command, dir_, port_, &peer_);
  }
  std::string Url(const std::string& path) const { return "https://localhost:" + std::to_string(port_) + path; }
  // Starts the peer that stops reading, once over plain TCP and once over TLS; false (the test then
  // skips) when python3 or openssl is missing.
  bool StartStalledReaders() {
    if (!UnixFileExists("/usr/bin/python3")) return false;
    std::string certs = TestServerCerts("p256");
    if (certs.empty()) return false;
    ca_ = UnixReadFile(certs + "/ca.pem");
    std::string self = __FILE__;
    std::string script = "/usr/bin/python3 " + self.substr(0, self.find_last_of('/')) + "/peers/stalled_reader.py ";
    int plain = LoopbackFreePort(), tls = 0;
    do tls = LoopbackFreePort(); while (tls == plain);
    dir_ = UnixTempDir("nimbus-stalled");
    return !dir_.empty() && UnixServiceStart(script + std::to_string(plain), dir_, plain, &plainStall_) &&
           UnixServiceStart(script + std::to_string(tls) + " " + certs + "/p256.pem " + certs + "/p256.key", dir_,
                            tls, &tlsStall_);
  }

 public:
  // Lets the peer's connection that waits take its next step, and returns once that step is on the wire.
  bool Step() const {
    int s = LoopbackConnect(control_, false);
    bool ok = s >= 0 && LoopbackSendAll(s, "go\n", 3) && LoopbackRecvUntilClose(s, 16) == "done\n";
    LoopbackClose(s);
    return ok;
  }
 protected:
  Call StepCall() const {
    return [this](NHttpClient*, NHttpResponse*) { return Step(); };
  }
  std::function<void(NHttpClient*)> Trusting(const std::function<void(NHttpClient*)>& more) {
    return [this, more](NHttpClient* c) {
      c->trustAnchors[0] = BytesFromData(ca_.data(), static_cast<i32>(ca_.size()));
      c->trustAnchorCount = 1;
      if (more) more(c);
    };
  }
  UnixService peer_, plainStall_, tlsStall_;
  std::string dir_, ca_;
  int port_ = 0, control_ = 0;
};

}  // namespace

// The peer answers, then writes a second answer nobody asked for on the kept connection. The next
// request must not take it for its own: over HTTP/1.1 the connection is not idle and is left; over
// HTTP/2 the frames for a stream the client has not opened end the session before the request opens it.
TEST_F(HttpsHostilePeer, AKeptConnectionHandsOnNoStrayAnswer) {
  if (!StartPeer()) GTEST_SKIP() << "needs python3-h2 and openssl";
  std::vector<Result> h1 = Fetch({Get(Url("/stray")), StepCall(), Get(Url("/next"))},
                                 Trusting([](NHttpClient* c) { c->keepAlive = 1; }));
  EXPECT_EQ("first", h1[0].body);
  EXPECT_TRUE(h1[1].ok) << "the stray answer went out";
  EXPECT_TRUE(h1[2].ok) << h1[2].error;
  EXPECT_EQ("asked /next", h1[2].body);
  EXPECT_EQ(1, h1[2].newConnection);

  std::vector<Result> h2 = Fetch({Get(Url("/stray")), StepCall(), Get(Url("/next"))}, Trusting([](NHttpClient* c) {
                                   c->keepAlive = 1;
                                   c->http2Option = 1;
                                 }));
  EXPECT_EQ("2", h2[0].version);
  EXPECT_EQ("asked /stray", h2[0].body);
  EXPECT_TRUE(h2[1].ok);
  EXPECT_TRUE(h2[2].ok) << h2[2].error;
  EXPECT_EQ("asked /next", h2[2].body);
  EXPECT_EQ(1, h2[2].newConnection);
}

// A body without a length ends only with close_notify: an end of the connection without it, by FIN or
// by reset, fails as a partial transfer.
TEST_F(HttpsHostilePeer, OnlyCloseNotifyEndsABodyWithoutLength) {
  if (!StartPeer()) GTEST_SKIP() << "needs python3-h2 and openssl";
  struct Sink {
    const HttpsHostilePeer* test;
    std::string got;
    bool stepped = false;
    // The peer resets only once the client holds the bytes it sent: a reset may drop unread bytes.
    static bool Take(const u8* bytes, i32 n, void* user) {
      Sink* s = static_cast<Sink*>(user);
      s->got.append(reinterpret_cast<const char*>(bytes), n);
      if (!s->stepped) s->stepped = s->test->Step();
      return true;
    }
  } sink{this};
  std::vector<Result> r = Fetch({Get(Url("/clean")), Get(Url("/fin")),
                                 [&](NHttpClient* c, NHttpResponse* resp) {
                                   c->onData = Sink::Take;
                                   c->callbackUser = &sink;
                                   return HttpGet(c, Url("/reset").c_str(), resp, 20000);
                                 }},
                                Trusting(nullptr));
  EXPECT_TRUE(r[0].ok) << r[0].error;
  EXPECT_EQ("whole", r[0].body);
  EXPECT_FALSE(r[1].ok);
  EXPECT_EQ(18, r[1].error);
  EXPECT_TRUE(r[1].truncated);
  EXPECT_EQ("partial", r[1].body);
  EXPECT_FALSE(r[2].ok);
  EXPECT_EQ(18, r[2].error);
  EXPECT_TRUE(sink.stepped);
  EXPECT_EQ("partial", sink.got);
}

// One deadline for the whole call: a peer that drips the handshake or a proxy's CONNECT reply one byte
// every 100 ms is cut off when the call's time is up (each drip would otherwise run for ten seconds and
// end in another failure).
TEST_F(HttpsHostilePeer, DrippedHandshakeAndConnectReplyEndWithTheCallsDeadline) {
  DripServer handshake(std::string("\x16\x03\x03\x00\x64", 5), std::string(100, '\x02'));
  DripServer proxy("HTTP/1.1 200 Connection established\r\n", std::string(100, 'x'));
  std::vector<Result> r =
      Fetch({Get("https://localhost:" + std::to_string(handshake.port) + "/", 1500),
             [&](NHttpClient* c, NHttpResponse* resp) {
               StringAssignCStr(&c->proxyHost, "127.0.0.1");
               c->proxyPort = static_cast<u16>(proxy.port);
               return HttpGet(c, "https://localhost:1/", resp, 1500);
             }},
            [](NHttpClient* c) { c->tlsInsecure = 1; });
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(28, r[0].error) << "the handshake ran out of time";
  EXPECT_LE(handshake.connections.load(), 1) << "no TLS 1.2 retry once the time is up";
  EXPECT_FALSE(r[1].ok);
  EXPECT_EQ(28, r[1].error) << "the CONNECT reply ran out of time";
}

// The same for a record of the body that drips after the answer's head (twelve seconds of it).
TEST_F(HttpsHostilePeer, ADrippedRecordEndsWithTheCallsDeadline) {
  if (!StartPeer()) GTEST_SKIP() << "needs python3-h2 and openssl";
  std::vector<Result> r = Fetch({Get(Url("/drip"), 1500)}, Trusting(nullptr));
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(28, r[0].error);
}

// An upload to a peer that stops reading waits for room in the socket buffers: only the call's deadline
// ends it, over plain TCP, over TLS, and over HTTP/2, where the peer opened the flow-control windows wide
// so that nothing but the full buffers holds the DATA back.
TEST_F(HttpsHostilePeer, AnUploadThePeerStopsReadingEndsWithTheCallsDeadline) {
  if (!StartStalledReaders()) GTEST_SKIP() << "needs python3 and openssl";
  const std::string body(32 << 20, 'u');  // far more than the socket buffers on both sides hold
  struct Case {
    const char* name;
    std::string url;
    bool h2;
  };
  const Case cases[] = {
      {"plain", "http://127.0.0.1:" + std::to_string(plainStall_.port) + "/up", false},
      {"tls", "https://localhost:" + std::to_string(tlsStall_.port) + "/up", false},
      {"h2", "https://localhost:" + std::to_string(tlsStall_.port) + "/up", true},
  };
  for (const Case& k : cases) {
    std::vector<Result> r = Fetch({[&](NHttpClient* c, NHttpResponse* resp) {
                                    return HttpPost(c, k.url.c_str(), body.data(), static_cast<i32>(body.size()),
                                                    "application/octet-stream", resp, 3000);
                                  }},
                                  Trusting([&](NHttpClient* c) {
                                    c->expectContinue = 0;
                                    c->http2Option = k.h2 ? 1 : 0;
                                  }));
    EXPECT_FALSE(r[0].ok) << k.name;
    EXPECT_EQ(28, r[0].error) << k.name;
    // Over HTTP/1.1 the body counts as it leaves: it never all did.
    if (!k.h2) {
      EXPECT_LT(r[0].sent, static_cast<i64>(body.size())) << k.name;
    }
  }
  std::string chosen = UnixReadFile(dir_ + "/out-" + std::to_string(tlsStall_.port) + ".log");
  EXPECT_NE(std::string::npos, chosen.find("alpn h2\n")) << "the last case ran over HTTP/2: " << chosen;
}
