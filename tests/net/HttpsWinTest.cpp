// HTTPS through the HTTP client against nginx on 127.0.0.1, over the project's TLS client: a test CA
// and a "localhost" leaf made afresh per run by tests/tls/peers/make-server-certs.sh, trusted as an
// extra anchor of the client. Also TLS-proxy mode with nginx as the TLS front.
// test-option: win-only timeout:300
#include <winsock2.h>
#include <windows.h>
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "AppUpdateCheck.h"
#include "LoopbackWin.h"
#include "NClasses/NClock.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NSocket.h"
#include "NClasses/NTcpStream.h"
#include "NginxWin.h"
#include "SuiteEnvironment.h"
#include "TaskRunner.h"
#include "TestText.h"
#include "TempTree.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"
#include "UserTrustedRootWin.h"
#include "net/NConnectionPool.h"
#include "net/NHttpClient.h"
#include "net/NHttpPolicy.h"
#include "net/NUpdaterClient.h"
#include "tls/NTlsConn.h"
#include "TestResets.h"

namespace {

// The tests send real requests to nginx and compare what the client reports with what the servers
// echo back. The fixture draws five distinct ports, fills them and the certificate paths into one
// configuration, and points name lookup at loopback. Fetch then runs a list of calls in order on
// one client inside a task, so connections, cookies and learnt policy carry over from call to
// call. The update tests use a client that is never given the test CA: they go over plain http, or
// to the server whose CA joined the user's roots before the first test.
i32 LocalhostLookup(const char* host, NSockAddr* out, i32 capacity) {
  // The result is the number of addresses written, so any other host name gets 0 and does not
  // resolve through this lookup.
  if (capacity < 1 || (strcmp(host, "localhost") != 0 && strcmp(host, "h.test") != 0)) return 0;
  ParseSockAddr(out, "127.0.0.1", 0);
  return 1;
}

// What one call left in the client and the response, copied out because both are destroyed before
// the task ends.
struct Result {
  bool ok = false;
  i32 error = 0;
  i32 status = -1;
  std::string body;
  i32 newConnection = 0;
  i32 certificateError = 0;
};

using Call = std::function<bool(NHttpClient*, NHttpResponse*)>;

// The url is captured by value: the temporary string from A() or B() is gone by the time the call
// runs.
Call Get(const std::string& url) {
  return [url](NHttpClient* c, NHttpResponse* r) { return HttpGet(c, url.c_str(), r, 20000); };
}

// Runs calls with one client in a task; `setup` adjusts the client first, `check` looks at it last.
std::vector<Result> Fetch(const std::vector<Call>& calls, const std::function<void(NHttpClient*)>& setup,
                          const std::function<void(NHttpClient*)>& check = nullptr) {
  std::vector<Result> results;
  // The client needs the loop of the current task's scheduler, so it is built, used and destroyed
  // inside the task. The lambda writes to locals of this function by reference.
  RunInTask([&] {
    NHttpClient c;
    HttpClientInit(&c, CurrentTask()->scheduler->loop);
    // Runs after HttpClientInit, so the settings are made on an initialised client.
    if (setup) setup(&c);
    // A failed call does not end the loop. There is one result per call, in order, and the tests
    // index them by position.
    for (const Call& call : calls) {
      NHttpResponse r;
      HttpResponseInit(&r);
      Result out;
      out.ok = call(&c, &r);
      // Read at once, since the next call on the same client may set it again.
      out.error = c.lastError;
      out.status = r.status;
      // Copied by length rather than as a C string, so zero bytes in a body survive, and before
      // HttpResponseDestroy below.
      out.body.assign(reinterpret_cast<const char*>(BytesData(&r.body)), BytesSize(&r.body));
      out.newConnection = r.newConnection;
      out.certificateError = r.certificateError;
      results.push_back(out);
      HttpResponseDestroy(&r);
    }
    // The client must still be alive here: the HSTS and Alt-Svc knowledge a check asks about is
    // looked up through it.
    if (check) check(&c);
    HttpClientDestroy(&c);
  });
  return results;
}

// Searches from the start again after each replacement, so `to` must not contain `from` or the
// loop never ends. The closing @ belongs to the mark, which keeps "@PORT@" from matching inside
// "@PORTB@".
void Replace(std::string* text, const std::string& from, const std::string& to) {
  for (size_t p; (p = text->find(from)) != std::string::npos;) text->replace(p, from.size(), to);
}

// Two origins (A on @PORT@ with TLS 1.3, as tunnels need it; B with TLS 1.2 only) and a TLS front that answers plain-http requests as a proxy would.
const char kServers[] =
    "ssl_certificate @CERTS@/p256.pem; ssl_certificate_key @CERTS@/p256.key; ssl_protocols TLSv1.2 TLSv1.3;\n"
    "server { listen 127.0.0.1:@PORT@ ssl; keepalive_requests 10; root @WWW@;\n"
    "  location = / { return 200 \"a\"; }\n"
    "  location = /sts { add_header Strict-Transport-Security \"max-age=1000\"; "
    "add_header Alt-Svc 'h2=\"127.0.0.1:@PORTB@\"'; return 200 \"sts\"; }\n"
    "  location = /cookie { add_header Set-Cookie \"sid=s1; Secure; Path=/\"; return 200 \"set\"; }\n"
    "  location = /echo { return 200 \"cookie=$http_cookie\"; }\n"
    "  location = /ua { return 200 \"$http_user_agent|$http_accept|$http_x_extra|$request_method|$content_type|"
    "$content_length\"; }\n"
    "  location = /api/v1/update/check { default_type application/json; return 200 "
    "'{\"version\":\"v1.2.0\",\"build\":10200,\"download_url\":\"https://localhost/ZPTidy-1.2.0.exe\","
    "\"notes\":\"$args|$http_user_agent\"}'; }\n"
    "  location = /post { return 200 \"len=$content_length te=$http_transfer_encoding c=$http_connection\"; }\n"
    "}\n"
    "server { listen 127.0.0.1:@PORTQ@; root @WWW@;\n"
    "  location = /ua { return 200 \"$http_user_agent|$http_accept|$http_x_extra|$request_method|$content_type|"
    "$content_length\"; }\n"
    "}\n"
    "server { listen 127.0.0.1:@PORTB@ ssl; ssl_protocols TLSv1.2; root @WWW@; location = / { return 200 \"b\"; } }\n"
    "server { listen 127.0.0.1:@PORTP@ ssl; location / { return 200 \"proxied $request_uri c=$http_connection\"; } }\n"
    "server { listen 127.0.0.1:@PORTS@ ssl; ssl_certificate @SYSCERTS@/p256.pem; "
    "ssl_certificate_key @SYSCERTS@/p256.key; root @WWW@;\n"
    "  location = /ua { return 200 \"$http_user_agent|$http_accept|$http_x_extra|$request_method|$content_type|"
    "$content_length\"; }\n"
    "  location = /api/v1/update/check { default_type application/json; return 200 "
    "'{\"version\":\"v1.2.0\",\"build\":10200,\"download_url\":\"https://localhost/ZPTidy-1.2.0.exe\","
    "\"notes\":\"$args|$http_user_agent\"}'; }\n"
    "}\n";

// The CA of a second certificate set ("system") among the user's roots while this file's cases run, as on a
// machine whose administrator added it. The chain engine reads the roots when the program builds its
// first chain, so it goes in before any test runs.
const char kSystemSet[] = "system";
// Stays null when the environment did not run for this suite or the certificates could not be
// made. UpdateChecksOverTls asserts on it before relying on the root.
UserTrustedRoot* g_systemRoot = nullptr;

// googletest runs SetUp before the first test of the program and TearDown after the last, so the
// root is in place for the whole run and not just for one case.
class SystemRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    // Leaves the user's roots alone when RunsCasesOf does not report this suite, or when there is
    // no openssl to make certificates with.
    if (!RunsCasesOf("HttpsTest") || !UnixFileExists("/usr/bin/openssl")) return;
    std::string certs = TestServerCerts("p256", kSystemSet);
    // No assertion on failure here: the pointer stays null, and the one test that needs the root
    // fails with its own message.
    if (!certs.empty()) g_systemRoot = new UserTrustedRoot(UnixReadFile(certs + "/ca.pem"));
  }
  void TearDown() override {
    // Deleting a null pointer does nothing, so this also fits a run in which no root was added.
    delete g_systemRoot;
    g_systemRoot = nullptr;
  }
};

// The variable exists for its initialiser, which registers the environment before main runs the
// tests. googletest takes ownership of the object, so nothing here deletes it.
const ::testing::Environment* const kSystemRoot = ::testing::AddGlobalTestEnvironment(new SystemRoot);

// Each test gets its own ports and its own nginx. The name lookup and the DNS cache are shared
// with other tests, so SetUp replaces them and TearDown puts them back.
class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnixFileExists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    if (!UnixFileExists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
    certs_ = TestServerCerts("p256");
    ASSERT_FALSE(certs_.empty()) << "the server certificates could not be made";
    // An address cached by an earlier test would otherwise answer for "localhost" before the
    // replaced lookup is asked.
    DnsClearCacheForTests();
    DnsSetLookupForTests(LocalhostLookup);
    ca_ = UnixReadFile(certs_ + "/ca.pem");
    ASSERT_FALSE(ca_.empty());
    portA_ = LoopbackFreePort();
    ASSERT_GT(portA_, 0) << "no loopback port could be bound";
    // A free port is not reserved by asking for it, so the same number can come up twice. Each
    // loop draws again until the port differs from those already chosen, as the servers must stay
    // separate origins.
    do portB_ = LoopbackFreePort(); while (portB_ == portA_);
    do portP_ = LoopbackFreePort(); while (portP_ == portA_ || portP_ == portB_);
    do portQ_ = LoopbackFreePort(); while (portQ_ == portA_ || portQ_ == portB_ || portQ_ == portP_);
    do portS_ = LoopbackFreePort();
    while (portS_ == portA_ || portS_ == portB_ || portS_ == portP_ || portS_ == portQ_);
    // Asked for a second time, as SystemRoot kept only the root. The server on portS_ is accepted
    // only if this is the same set whose CA went into the user's roots.
    std::string systemCerts = TestServerCerts("p256", kSystemSet);
    ASSERT_FALSE(systemCerts.empty()) << "the system set's certificates could not be made";
    // A copy, because Replace edits in place and the template is needed unchanged by the next
    // test.
    std::string servers = kServers;
    Replace(&servers, "@CERTS@", certs_);
    Replace(&servers, "@SYSCERTS@", systemCerts);
    Replace(&servers, "@PORTS@", std::to_string(portS_));
    Replace(&servers, "@PORTB@", std::to_string(portB_));
    Replace(&servers, "@PORTP@", std::to_string(portP_));
    Replace(&servers, "@PORTQ@", std::to_string(portQ_));
    // "@PORT@" and "@WWW@" are still in the text at this point; the port for the first of them is
    // handed over here.
    ASSERT_TRUE(nginx_.Start(servers, portA_));
  }
  // googletest also calls this after a skip or a failed assertion in SetUp, so it may run when no
  // lookup was installed.
  void TearDown() override {
    DnsSetLookupForTests(nullptr);
    DnsClearCacheForTests();
  }
  std::string A(const std::string& path) const { return "https://localhost:" + std::to_string(portA_) + path; }
  std::string B(const std::string& path) const { return "https://localhost:" + std::to_string(portB_) + path; }
  // The client trusts the test CA as an extra anchor.
  std::function<void(NHttpClient*)> Trusting(const std::function<void(NHttpClient*)>& more = nullptr) {
    // `more` is copied into the closure, but ca_ is reached through `this`, so the result must not
    // be used after the fixture is gone. `more` runs last and can override the anchor settings.
    return [this, more](NHttpClient* c) {
      c->trustAnchors[0] = BytesFromData(ca_.data(), static_cast<i32>(ca_.size()));
      // The count decides how many entries of trustAnchors apply. A test can set it to 0 to
      // distrust the CA and back to 1 to trust it again, without touching the entry.
      c->trustAnchorCount = 1;
      if (more) more(c);
    };
  }
  std::string certs_;
  std::string ca_;
  // A is the main origin and B a second one limited to TLS 1.2. P is the TLS front, Q serves plain
  // http, and S uses the certificate set whose CA is among the user's roots.
  int portA_ = 0, portB_ = 0, portP_ = 0, portQ_ = 0, portS_ = 0;
  Nginx nginx_;
};

}  // namespace

// The order of the calls is the test: A is dialled, then reused, then set aside for B, then taken
// back, and finally closed under the client before a fifth request.
TEST_F(HttpsTest, KeepAliveParksOtherOriginsAndRetriesAClosedConnection) {
  std::vector<Result> r = Fetch(
      {Get(A("/")), Get(A("/")), Get(B("/")), Get(A("/")),
       [&](NHttpClient* c, NHttpResponse* resp) {
         // The kept connection goes away under the client, as when the server drops an idle one.
         if (!c->tlsConn) return false;
         // Only the TCP stream under the TLS connection is closed. The client still holds tlsConn
         // as its kept connection and finds out when it tries to use it.
         TcpStreamClose(c->tlsConn->stream);
         return HttpGet(c, A("/").c_str(), resp, 20000);
       }},
      Trusting([](NHttpClient* c) { c->keepAlive = 1; }));
  for (const Result& x : r) EXPECT_TRUE(x.ok) << x.error;
  EXPECT_EQ("a", r[0].body);
  EXPECT_EQ(1, r[0].newConnection);
  EXPECT_EQ(0, r[1].newConnection) << "kept and reused";
  EXPECT_EQ("b", r[2].body);
  EXPECT_EQ(0, r[3].newConnection) << "parked while B was used, taken back";
  EXPECT_EQ("a", r[4].body) << "retried once on a fresh connection";
  EXPECT_EQ(1, r[4].newConnection);
}

TEST_F(HttpsTest, HstsAndAltSvcAreLearntOnlyFromVerifiedPeers) {
  // An http URL on A's TLS port. nginx answers plain http there with an error page, so the body
  // "a" can only come back if the client switched to TLS by itself.
  std::string plain = "http://localhost:" + std::to_string(portA_) + "/";
  bool hsts = false, altSvc = false;
  // Run by both Fetch calls below, overwriting both flags each time, so the flags must be checked
  // before the next Fetch.
  auto look = [&](NHttpClient* c) {
    hsts = IsHstsHost(c, "localhost");
    NString protocol = StringNull(), host = StringNull();
    u16 port = 0;
    // The cache pointer may be null, which counts as nothing learnt. The lookup is by the origin
    // that sent the header, A's host and port, and not by the alternative it named.
    altSvc = c->altSvc &&
             AltSvcCacheLookup(c->altSvc, "localhost", static_cast<u16>(portA_), "h2", &protocol, &host, &port,
                               NowUnixSeconds());
    // Only the yes or no of the lookup matters, but the strings it may have filled still have to
    // be released.
    StringRelease(&protocol);
    StringRelease(&host);
  };
  std::vector<Result> verified =
      Fetch({Get(A("/sts")), Get(plain)}, Trusting([](NHttpClient* c) { c->altSvcOn = 1; }), look);
  EXPECT_EQ("sts", verified[0].body);
  EXPECT_TRUE(hsts);
  EXPECT_TRUE(altSvc);
  EXPECT_TRUE(verified[1].ok) << "the http URL went out over TLS";
  EXPECT_EQ("a", verified[1].body);

  // Same headers and same altSvcOn as above, with checks off and no anchor, so the missing
  // verification is what makes the difference.
  std::vector<Result> insecure = Fetch({Get(A("/sts")), Get(plain)}, [](NHttpClient* c) {
    c->tlsInsecure = 1;
    c->altSvcOn = 1;
  }, look);
  EXPECT_EQ("sts", insecure[0].body);
  EXPECT_FALSE(hsts);
  EXPECT_FALSE(altSvc);
  // The exact failure does not matter here, only that the request did not reach A over TLS.
  EXPECT_NE("a", insecure[1].body) << "no upgrade learnt from an unverified peer";
}

TEST_F(HttpsTest, BodiesCookiesAndConnectionValue) {
  std::vector<Result> r = Fetch(
      {[&](NHttpClient* c, NHttpResponse* resp) {
         return HttpPost(c, A("/post").c_str(), "hello", 5, "text/plain", resp, 20000);
       },
       Get(A("/cookie")), Get(A("/echo"))},
      Trusting([](NHttpClient* c) {
        // Keep-alive shows up in the Connection value that /post echoes. The cookie setting lets
        // the cookie from /cookie reach /echo, so those two calls must stay in this order.
        c->keepAlive = 1;
        c->cookies = 1;
      }));
  // An empty "te=" beside "len=5" shows the body went out with a Content-Length and not chunked.
  EXPECT_EQ("len=5 te= c=keep-alive", r[0].body);
  // Only the name and value are returned; Secure and Path are instructions to the client and are
  // not sent back.
  EXPECT_EQ("cookie=sid=s1", r[2].body) << "a Secure cookie goes back over TLS";
}

TEST_F(HttpsTest, InTlsProxyMode) {
  std::vector<Result> front = Fetch(
      {Get("http://h.test/x?y"),
       Get(A("/")),
       [&](NHttpClient* c, NHttpResponse* resp) {
         // Changed between calls on the same client, so the checked request must not profit from
         // the unchecked connection made earlier.
         c->proxyTlsInsecure = 0;  // the front's certificate is not in the system store
         return HttpGet(c, "http://h.test/x", resp, 20000);
       }},
      [&](NHttpClient* c) {
        // No Trusting here: the client knows nothing of the test CA, and the front is accepted
        // only because proxyTlsInsecure is set below.
        StringAssignCStr(&c->proxyHost, "127.0.0.1");
        c->proxyPort = static_cast<u16>(portP_);
        c->tlsProxyMode = 1;
        c->proxyTlsInsecure = 1;
        c->keepAlive = 1;
      });
  EXPECT_TRUE(front[0].ok) << front[0].error;
  // The front sees "close" although keepAlive is on. Its $request_uri holds just the path and
  // query, even though h.test was the host asked for.
  EXPECT_EQ("proxied /x?y c=close", front[0].body);
  EXPECT_FALSE(front[1].ok);
  EXPECT_EQ(7, front[1].error) << "no https URL through a TLS proxy";
  EXPECT_FALSE(front[2].ok);
  EXPECT_EQ(60, front[2].error);

}

TEST_F(HttpsTest, UpdateClientFetchesPostsAndResumes) {
  NUpdaterClient u;
  UpdaterClientInit(&u);
  NString body = StringNull();
  // Failures of the transfer itself give -1 instead of an HTTP status, with the reason in
  // lastError.
  EXPECT_EQ(-1, UpdaterFetch(&u, A("/ua").c_str(), &body)) << "the test CA is not among the system's anchors";
  // Take is given a copy, so the client keeps its own string, which UpdaterClientDestroy deals
  // with at the end.
  EXPECT_EQ("transport failure", Take(StringCopy(&u.lastError)));
  // Over plain http on loopback from here: the update client takes no trust anchors of its own.
  u.allowPlainHttp = 1;
  std::string q = "http://localhost:" + std::to_string(portQ_);
  // The upper-case scheme shows that the test for plain http does not depend on letter case.
  std::string upper = "HTTP://localhost:" + std::to_string(portQ_) + "/ua";
  EXPECT_EQ(200, UpdaterFetch(&u, upper.c_str(), &body));
  // /ua joins agent, accept, X-Extra, method, content type and content length with bars. A GET
  // without a body leaves the third and the last two empty.
  EXPECT_EQ("Nimbus-Updater/1.0|application/json||GET||", Take(StringCopy(&body)));
  // The success has cleared the message left by the failed fetch above.
  EXPECT_EQ("", Take(StringCopy(&u.lastError)));
  NString request = StringFromCStr("{\"q\":1}");
  EXPECT_EQ(200, UpdaterRequestJson(&u, (q + "/ua").c_str(), &request, &body, "X-Extra: 1"));
  // The last field is the body's length: {"q":1} is 7 bytes.
  EXPECT_EQ("Nimbus-Updater/1.0|application/json|1|POST|application/json|7", Take(StringCopy(&body)));
  StringRelease(&request);

  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string path = tree.Path("big.txt");
  NString etag = StringNull();
  i64 total = 0;
  // Starts at offset 0 with no validator. The size limit of 0 means no limit, as the 1 MiB file
  // passes.
  EXPECT_EQ(200, UpdaterDownload(&u, (q + "/big.txt").c_str(), path.c_str(), 0, nullptr, 0, &etag, &total, nullptr,
                                 nullptr));
  std::string whole;
  ASSERT_TRUE(tree.ReadFile("big.txt", &whole));
  ASSERT_EQ(1u << 20, whole.size());
  EXPECT_EQ(1 << 20, total);
  ASSERT_FALSE(StringIsEmpty(&etag));
  // Keeps the first 1000 bytes, as a download broken off there would. The 206 answer then has to
  // supply the other 1,047,576.
  ASSERT_TRUE(tree.WriteFile("big.txt", whole.substr(0, 1000)));
  // A separate copy, because the next call receives etag as an output while still using the
  // validator.
  std::string validator = StringData(&etag);
  EXPECT_EQ(206, UpdaterDownload(&u, (q + "/big.txt").c_str(), path.c_str(), 1000, validator.c_str(), 0, &etag, &total,
                                 nullptr, nullptr))
      << Take(StringCopy(&u.lastError));
  std::string resumed;
  ASSERT_TRUE(tree.ReadFile("big.txt", &resumed));
  EXPECT_TRUE(resumed == whole) << "continued at byte 1000";
  // The total is the size of the whole file and not of the part fetched on resuming.
  EXPECT_EQ(1 << 20, total);
  // The limit of 4000 is far below the file's 1,048,576 bytes, so the download must fail even
  // though the server would send it all.
  EXPECT_EQ(-1, UpdaterDownload(&u, (q + "/big.txt").c_str(), path.c_str(), 0, nullptr, 4000, &etag, &total, nullptr,
                                nullptr));
  EXPECT_EQ("download exceeded max size", Take(StringCopy(&u.lastError)));
  StringRelease(&etag);
  StringRelease(&body);
  UpdaterClientDestroy(&u);
}

// A connection refused by a check, or one made with checks off, must leave nothing behind that the
// next request trips over: the next verified request to the same server succeeds, with the same client
// (checks turned back on) and with a fresh one.
TEST_F(HttpsTest, AFailedOrUncheckedConnectionLeavesTheNextRequestWorking) {
  // `first` spoils the client's settings just before the second request; `error` is what that
  // request must report, with 0 meaning it succeeds.
  struct Case {
    const char* name;
    std::function<void(NHttpClient*)> first;
    i32 error;
  };
  const Case cases[] = {
      {"pin mismatch", [](NHttpClient* c) { StringAssignCStr(&c->pinnedKeys, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="); }, 90},
      {"untrusted CA", [](NHttpClient* c) { c->trustAnchorCount = 0; }, 60},
      {"checks off", [](NHttpClient* c) { c->tlsInsecure = 1; }, 0},
  };
  for (const Case& k : cases) {
    // Adds the case name to each failure message from this round of the loop.
    SCOPED_TRACE(k.name);
    // A good request first leaves a kept connection and a session ticket behind.
    std::vector<Result> same = Fetch(
        {Get(A("/")),
         [&](NHttpClient* c, NHttpResponse* resp) {
           // The kept connection from the first request is still there and would work. The
           // expected errors 90 and 60 show that it is not used to get round the changed settings.
           k.first(c);
           return HttpGet(c, A("/").c_str(), resp, 20000);
         },
         [&](NHttpClient* c, NHttpResponse* resp) {
           // Undoes all three possible changes, whichever case made one, so a single call serves
           // the whole table.
           StringAssignCStr(&c->pinnedKeys, "");
           c->trustAnchorCount = 1;
           c->tlsInsecure = 0;
           return HttpGet(c, A("/").c_str(), resp, 20000);
         }},
        Trusting([&](NHttpClient* c) { c->keepAlive = 1; }));
    EXPECT_TRUE(same[0].ok) << same[0].error;
    EXPECT_EQ(k.error == 0, same[1].ok) << same[1].error;
    EXPECT_EQ(k.error, same[1].error);
    EXPECT_TRUE(same[2].ok) << same[2].error;
    EXPECT_EQ("a", same[2].body);
    // A new client starts without kept connections of its own, so a failure here would point to
    // something left behind outside the first client.
    std::vector<Result> fresh = Fetch({Get(A("/"))}, Trusting([](NHttpClient* c) { c->keepAlive = 1; }));
    EXPECT_TRUE(fresh[0].ok) << fresh[0].error;
    EXPECT_EQ("a", fresh[0].body);
  }
}

// HTTPS through a CONNECT proxy: tinyproxy with a configuration written for this run that allows the
// origin's port. The name the client asks for ("localhost") is the proxy's to resolve.
TEST_F(HttpsTest, ThroughAConnectProxy) {
  if (!UnixFileExists("/usr/bin/tinyproxy")) GTEST_SKIP() << "tinyproxy is not installed (Debian package tinyproxy)";
  int proxyPort = LoopbackFreePort();
  std::string dir = UnixTempDir("nimbus-tinyproxy");
  ASSERT_FALSE(dir.empty());
  // Only A's port is listed as ConnectPort, which is why the later request to B is refused by the
  // proxy.
  UnixWriteFile(dir + "/tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                             "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                             "ConnectPort " + std::to_string(portA_) +
                                             "\nLogLevel Info\nLogFile \"" + dir + "/log\"\n");
  UnixService proxy;
  // With -d tinyproxy stays in the foreground, so the started process is the proxy itself and can
  // be stopped as such.
  ASSERT_TRUE(UnixServiceStart("/usr/bin/tinyproxy -d -c " + dir + "/tinyproxy.conf", dir, proxyPort, &proxy));
  std::vector<Result> r = Fetch({Get(A("/")), Get(A("/")), Get(B("/"))}, Trusting([&](NHttpClient* c) {
                                  StringAssignCStr(&c->proxyHost, "127.0.0.1");
                                  c->proxyPort = static_cast<u16>(proxyPort);
                                  c->keepAlive = 1;
                                }));
  // The proxy is stopped and its log read before the folder goes. The log text is kept for the
  // failure message below.
  UnixServiceStop(&proxy);
  std::string log = UnixReadFile(dir + "/log");
  UnixRemoveTempDir(dir);
  EXPECT_TRUE(r[0].ok) << r[0].error << "\n" << log;
  EXPECT_EQ("a", r[0].body);
  EXPECT_EQ(0, r[1].newConnection) << "the tunnel is kept";
  EXPECT_EQ("a", r[1].body);
  EXPECT_FALSE(r[2].ok) << "the proxy refuses a port it does not allow";
  EXPECT_EQ(7, r[2].error);
}

// Both update checks end to end over the project's TLS against nginx, with the server's CA among the
// system's roots (the system set): the cleaner's check (its English site is the server here), then the
// framework's transfer client asking, posting JSON and downloading with resume. The client takes no
// anchors of its own, so the system's chain engine decides. (The other CA stays untrusted: see
// UpdateClientFetchesPostsAndResumes.)
TEST_F(HttpsTest, UpdateChecksOverTls) {
  // The pointer is tested first, since it is null when the environment made no root.
  ASSERT_TRUE(g_systemRoot && g_systemRoot->ok()) << "the system set's CA could not be made or trusted";
  std::string origin = "https://localhost:" + std::to_string(portS_);

  UpdateIdentity id = {};
  id.appId = "zptidy";
  id.appName = "ZPTidy";
  id.version = "1.0.19";
  id.build = 10019;
  id.dataDirName = "Zephra";
  // Points into `origin`, which therefore has to outlive the check.
  id.siteUrlEn = origin.c_str();
  id.english = 1;
  UpdateFolders none = {"", ""};
  UpdateCheckResult r;
  CheckForUpdateIn(&id, &none, nullptr, &r);
  EXPECT_EQ(200, r.status);
  EXPECT_EQ(1, r.checkedOk);
  // The server offers build 10200 against the 10019 given above.
  EXPECT_EQ(1, r.hasUpdate);
  // The server sends "v1.2.0"; the leading "v" is dropped.
  EXPECT_EQ("1.2.0", Take(StringCopy(&r.latestVersion)));
  EXPECT_EQ(10200u, r.latestBuild);
  EXPECT_EQ("https://localhost/ZPTidy-1.2.0.exe", Take(StringCopy(&r.downloadUrl)));
  EXPECT_EQ(origin + "/api/v1/update/check?app=zptidy&version=1.0.19&build=10019", Take(StringCopy(&r.checkUrl)));
  // The server puts the query and the user agent it received into the notes, so this one string
  // checks both. The agent is appName, a slash and version.
  EXPECT_EQ("app=zptidy&version=1.0.19&build=10019|ZPTidy/1.0.19", Take(StringCopy(&r.notes)))
      << "what the server saw";
  UpdateCheckResultRelease(&r);

  NUpdaterClient u;
  UpdaterClientInit(&u);
  NString body = StringNull();
  NString request = StringFromCStr("{\"q\":1}");
  // Neither an anchor nor allowPlainHttp is set on this client, so a 200 means the system's roots
  // vouched for the server.
  EXPECT_EQ(200, UpdaterRequestJson(&u, (origin + "/ua").c_str(), &request, &body, "X-Extra: 1"))
      << Take(StringCopy(&u.lastError));
  EXPECT_EQ("Nimbus-Updater/1.0|application/json|1|POST|application/json|7", Take(StringCopy(&body)));
  StringRelease(&request);
  TempTree tree;
  ASSERT_TRUE(tree.ok());
  std::string path = tree.Path("big.txt");
  NString etag = StringNull();
  i64 total = 0;
  std::string url = origin + "/big.txt";
  EXPECT_EQ(200, UpdaterDownload(&u, url.c_str(), path.c_str(), 0, nullptr, 0, &etag, &total, nullptr, nullptr));
  std::string whole;
  ASSERT_TRUE(tree.ReadFile("big.txt", &whole));
  ASSERT_EQ(1u << 20, whole.size());
  // Cut at 5000 bytes, so the resumed request has 1,043,576 left to fetch. Comparing the whole
  // file afterwards would show a gap or an overlap at the seam.
  ASSERT_TRUE(tree.WriteFile("big.txt", whole.substr(0, 5000)));
  // Copied out because etag is passed again below as an output.
  std::string validator = StringData(&etag);
  EXPECT_EQ(206, UpdaterDownload(&u, url.c_str(), path.c_str(), 5000, validator.c_str(), 0, &etag, &total, nullptr,
                                 nullptr))
      << Take(StringCopy(&u.lastError));
  std::string resumed;
  ASSERT_TRUE(tree.ReadFile("big.txt", &resumed));
  EXPECT_TRUE(resumed == whole) << "continued at byte 5000";
  StringRelease(&etag);
  StringRelease(&body);
  UpdaterClientDestroy(&u);
}
