// The HTTP client over real loopback connections: scripted servers on threads of the test (exact
// request bytes, canned and broken answers, slow drips), nginx for real keep-alive, gzip, redirects and
// cookies, tinyproxy as an HTTP proxy and microsocks as a SOCKS5 proxy, all on 127.0.0.1.
// test-option: win-only timeout:180
#include <winsock2.h>
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackWin.h"
#include "NginxWin.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NSocket.h"
#include "TaskRunner.h"
#include "TestGate.h"
#include "TestText.h"
#include "UnixServiceWin.h"
#include "net/NConnectionPool.h"
#include "net/NHttpClient.h"
#include "net/NUpdaterClient.h"
#include "TestResets.h"

namespace {

// Reads one request (head and a Content-Length or chunked body); empty at end of stream.
std::string ReadRequest(int s, std::string* pending) {
  // Bytes past the end of the request returned stay in the caller's buffer, so a second request
  // that came in the same recv is found by the next call before it reads again.
  std::string& buf = *pending;
  auto fill = [&]() {
    char tmp[4096];
    int n = static_cast<int>(recv(static_cast<SOCKET>(s), tmp, sizeof tmp, 0));
    // End of stream (0) and an error (negative) count alike: no more bytes will come.
    if (n <= 0) return false;
    buf.append(tmp, n);
    return true;
  };
  size_t end;
  // If the stream ends inside the head, the part received is dropped and the empty result makes
  // Serve leave its loop.
  while ((end = buf.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) return "";
  size_t total = end + 4;
  std::string head = buf.substr(0, total);
  // Only this copy is lowered, to find header names in whatever case they were sent. It has the
  // length of the head, so offsets found in it hold for the buffer too, and the caller gets the
  // bytes as sent.
  std::string lower = head;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  size_t cl = lower.find("content-length: ");
  bool expect = lower.find("expect: 100-continue") != std::string::npos;
  // Just the head is taken out of the buffer. A body sent after it would be read as the start of
  // the next request, so a handler that keeps such a connection open has to allow for that.
  if (expect) {
    std::string r = head;
    buf.erase(0, total);
    return r;  // the handler decides whether to read the body
  }
  if (cl != std::string::npos) {
    // 16 is the length of "content-length: ". With a head of 80 bytes and a length of 7, total
    // becomes 87 and the loop reads until the buffer holds that many.
    total += static_cast<size_t>(atoll(lower.c_str() + cl + 16));
    while (buf.size() < total)
      if (!fill()) break;
  } else if (lower.find("transfer-encoding: chunked") != std::string::npos) {
    // The search starts at the head's own blank line, not after it: with an empty body the last
    // chunk "0" comes right behind the head, and its leading line end is the one that closes the
    // blank line.
    while (buf.find("\r\n0\r\n\r\n", end) == std::string::npos)
      if (!fill()) break;
    size_t z = buf.find("\r\n0\r\n\r\n", end);
    // 7 is the length of the end mark: a line end, the "0" and two more line ends. Without the
    // mark the stream ended early, and all that arrived is taken.
    total = z == std::string::npos ? buf.size() : z + 7;
  }
  // A body cut off by the end of the stream still gives a request, shorter than announced, so that
  // a test can look at what was sent.
  if (total > buf.size()) total = buf.size();
  std::string r = buf.substr(0, total);
  buf.erase(0, total);
  return r;
}

// A scripted server: each accepted connection serves requests until the handler says close or the
// client goes away. The handler gets the request and the connection's number and returns the answer.
struct Server {
  struct Reply {
    std::string bytes;
    // A handler that leaves this alone gives one answer per connection. The close is seen on the
    // wire only as the end of the stream, unless the bytes hold a Connection header.
    bool close = true;
    int dripMs = 0;  // send one byte per interval, forever (until the client goes)
    std::function<void(int)> after;  // runs once the bytes are out, with the connection
  };
  int listener = -1;
  int port = 0;
  std::thread thread;
  std::vector<std::thread> workers;
  // Guards `requests`, which the connection threads append to while the test reads. `workers`
  // needs no lock, since only the thread in Run touches it.
  std::mutex lock;
  std::vector<std::string> requests;
  std::atomic<int> connections{0};
  std::atomic<bool> stopping{false};
  std::function<Reply(const std::string&, int)> handler;

  // The listener is open and `port` is set before the accept thread starts, so Url can be used as
  // soon as the constructor returns.
  explicit Server(std::function<Reply(const std::string&, int)> h) : handler(std::move(h)) {
    listener = LoopbackListen(&port, false, 16);
    thread = std::thread([this] { Run(); });
  }
  ~Server() {
    // Set before the connection that wakes the accept: in the other order Run could take that
    // connection for a client's and go back to waiting, and the join below would never return.
    stopping = true;
    int poke = LoopbackConnect(port, false);  // wakes the accept
    LoopbackClose(poke);
    // Run joins the connection threads before it returns, so this waits for them too. A thread
    // waiting in recv ends when its client closes, so clients with kept connections have to be
    // gone by now; Fetch destroys its client before it returns.
    thread.join();
    LoopbackClose(listener);
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> g(lock);
    return requests;
  }
  void Run() {
    for (;;) {
      int s = LoopbackAccept(listener);
      if (s < 0 || stopping) {
        LoopbackClose(s);
        break;
      }
      // Numbers start at 0 in the order of accepting. Handlers use them to tell a reused
      // connection from a new one.
      int number = connections++;
      // One thread per connection: a connection parked by the client must not hold up the next one.
      workers.emplace_back([this, s, number] { Serve(s, number); });
    }
    for (std::thread& t : workers) t.join();
  }
  void Serve(int s, int number) {
    LoopbackNoDelay(s);
    // A client that stopped reading (a head past its limit) must not hold a send forever: under Wine a
    // blocked send does not always end when the client closes.
    LoopbackSetSendTimeout(s, 10000);
    // Lives as long as the connection, so that bytes read ahead with one request are there for the
    // next.
    std::string pending;
    for (;;) {
      std::string req = ReadRequest(s, &pending);
      if (req.empty()) break;
      {
        // The request is recorded before its answer goes out, so a client that has the answer can
        // count on finding the request in Requests(). The lock is let go before the handler runs.
        std::lock_guard<std::mutex> g(lock);
        requests.push_back(req);
      }
      // Runs on the connection's thread without the lock, so two connections can be in the handler
      // at once. State that a handler shares with the test needs its own protection.
      Reply r = handler(req, number);
      if (r.dripMs > 0) {
        // The head goes out in one piece and only the filler bytes are slowed down. A drip ends
        // when the client goes or the server stops, and `after` and `close` play no part in it.
        LoopbackSendAll(s, r.bytes.data(), static_cast<int>(r.bytes.size()));
        while (!stopping && LoopbackSendAll(s, "x", 1)) std::this_thread::sleep_for(std::chrono::milliseconds(r.dripMs));
        break;
      }
      if (!LoopbackSendAll(s, r.bytes.data(), static_cast<int>(r.bytes.size()))) break;
      // Comes before the check of `close`, so the callback still has an open socket to write to.
      if (r.after) r.after(s);
      if (r.close) break;
    }
    LoopbackClose(s);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Server::Reply Ok(const std::string& body, bool close = true) {
  Server::Reply r;
  // The Connection line is there only if the server will close. A test that wants a close without
  // notice passes false here and sets `close` on the reply afterwards.
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
            (close ? "Connection: close\r\n" : "") + "\r\n" + body;
  r.close = close;
  return r;
}

Server::Reply Redirect(int status, const std::string& location) {
  Server::Reply r;
  // The length of 0 ends the answer without closing, so the next hop to the same origin may use
  // the same connection.
  r.bytes = "HTTP/1.1 " + std::to_string(status) + " X\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  r.close = false;
  return r;
}

std::string Path(const std::string& request) {
  // The target stands between the first two spaces: in "GET /p?q HTTP/1.1" they are at 3 and 8,
  // which gives the 4 characters "/p?q", query included.
  size_t a = request.find(' '), b = request.find(' ', a + 1);
  return request.substr(a + 1, b - a - 1);
}

// A copy in plain types, so that tests can compare after the client and its response have been
// destroyed.
struct Result {
  bool ok = false;
  i32 error = 0;
  i32 status = -1;
  std::string body;
  i32 redirects = 0;
  bool truncated = false;
  i32 newConnection = 0;
  std::string contentEncoding;
};

// Has to be called right after the request: lastError belongs to the client and not to the
// response, so a later call may change it, and the response is destroyed next.
Result Capture(NHttpClient* c, NHttpResponse* r, bool ok) {
  Result out;
  out.ok = ok;
  out.error = c->lastError;
  out.status = r->status;
  out.body.assign(reinterpret_cast<const char*>(BytesData(&r->body)), BytesSize(&r->body));
  out.redirects = r->redirectCount;
  out.truncated = r->truncated;
  out.newConnection = r->newConnection;
  out.contentEncoding = StringData(&r->contentEncoding);
  return out;
}

// Runs requests with one client in a task; `setup` adjusts the client first.
std::vector<Result> Fetch(const std::vector<std::function<bool(NHttpClient*, NHttpResponse*)>>& calls,
                          const std::function<void(NHttpClient*)>& setup = nullptr) {
  std::vector<Result> results;
  // The calls run one after the other on one client, so what one leaves behind (a kept connection,
  // cookies, changed settings) is there for the next. Tests rely on this, and a call that must not
  // affect later ones has to put its settings back.
  RunInTask([&] {
    NHttpClient c;
    HttpClientInit(&c, CurrentTask()->scheduler->loop);
    if (setup) setup(&c);
    for (const auto& call : calls) {
      NHttpResponse r;
      HttpResponseInit(&r);
      bool ok = call(&c, &r);
      // Pushed for every entry, even one that sends no request, so the index of a result is the
      // index of its call.
      results.push_back(Capture(&c, &r, ok));
      HttpResponseDestroy(&r);
    }
    HttpClientDestroy(&c);
  });
  return results;
}

std::function<bool(NHttpClient*, NHttpResponse*)> Get(const std::string& url, i32 timeoutMs = 10000) {
  // The URL is captured by value: the callers pass temporaries, which are gone by the time Fetch
  // runs the call.
  return [url, timeoutMs](NHttpClient* c, NHttpResponse* r) { return HttpGet(c, url.c_str(), r, timeoutMs); };
}

i32 TestLookup(const char* host, NSockAddr* out, i32 capacity) {
  if (capacity < 1) return 0;
  size_t n = strlen(host);
  // The length is checked first, since for a shorter name `host + n - 5` would point before its
  // start.
  if (n < 5 || strcmp(host + n - 5, ".test") != 0) return 0;
  ParseSockAddr(out, "127.0.0.1", 0);
  return 1;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache is emptied on both sides of a test: addresses found by an earlier lookup must not
    // answer here, and those of TestLookup must not reach later tests.
    DnsClearCacheForTests();
    DnsSetLookupForTests(TestLookup);
  }
  void TearDown() override {
    DnsSetLookupForTests(nullptr);
    DnsClearCacheForTests();
  }
};

}  // namespace

TEST_F(HttpClientTest, RequestHeadIsExact) {
  Server s([](const std::string&, int) { return Ok("hi"); });
  // The fragment must stay out of the request line while the query stays in. The second URL has a
  // name, to show that Host carries the name and port of the URL and not the address it resolved
  // to.
  std::vector<Result> r = Fetch({Get(s.Url("/p?q#frag")), Get("http://h.test:" + std::to_string(s.port) + "/")},
                                [](NHttpClient* c) { HttpAddHeader(c, "X-A: 1"); });
  ASSERT_TRUE(r[0].ok);
  EXPECT_EQ("hi", r[0].body);
  std::vector<std::string> q = s.Requests();
  ASSERT_EQ(2u, q.size());
  EXPECT_EQ("GET /p?q HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) +
                "\r\nUser-Agent: Nimbus/1.0\r\nAccept: */*\r\nConnection: close\r\nX-A: 1\r\n\r\n",
            q[0]);
  EXPECT_NE(std::string::npos, q[1].find("Host: h.test:" + std::to_string(s.port) + "\r\n"));
  // A header given by the caller replaces the default of the same name, whatever its case: with
  // "accept:" added, the default Accept line must be missing.
  Fetch({Get(s.Url("/"))}, [](NHttpClient* c) { HttpAddHeader(c, "accept: text/plain"); });
  // The server lives through both Fetch calls and its list goes on, so index 2 is the first
  // request of the second one.
  std::string third = s.Requests()[2];
  EXPECT_EQ(std::string::npos, third.find("Accept: */*")) << third;
}

TEST_F(HttpClientTest, RedirectsMethodsLimitsAndCredentials) {
  // The same address on another port is another origin, which is enough to test that credentials
  // stay behind.
  Server other([](const std::string&, int) { return Ok("other"); });
  std::string otherUrl = other.Url("/landed");
  Server s([&](const std::string& req, int) {
    std::string p = Path(req);
    if (p == "/post302") return Redirect(302, "/after");
    if (p == "/post307") return Redirect(307, "/after");
    // An endless chain: the number after the 6 characters of "/loop/" goes up by one per hop,
    // /loop/0 to /loop/1 and so on, so only the client's limit ends it.
    if (p.rfind("/loop/", 0) == 0) return Redirect(302, "/loop/" + std::to_string(atoi(p.c_str() + 6) + 1));
    if (p == "/away") return Redirect(301, otherUrl);
    if (p == "/https") return Redirect(302, "https://127.0.0.1/");
    // Echoes the method and the count of bytes after the head, so the body tells what arrived
    // after the redirect: "POST 7" for a "payload" sent on, "GET 0" for one dropped.
    return Ok(req.substr(0, req.find(' ')) + " " + std::to_string(req.size() - req.find("\r\n\r\n") - 4), false);
  });
  const char body[] = "payload";
  auto post = [&](const std::string& url) {
    return [url, &body](NHttpClient* c, NHttpResponse* r) {
      return HttpPerform(c, "POST", url.c_str(), body, 7, nullptr, nullptr, -1, "text/plain", r, 10000);
    };
  };
  NString headersAfter = StringNull();
  std::vector<Result> r = Fetch({post(s.Url("/post302")), post(s.Url("/post307")), Get(s.Url("/loop/0")),
                                 Get(s.Url("/away")),
                                 [&](NHttpClient* c, NHttpResponse*) {
                                   // Sends nothing. It runs last, after the redirect to the other
                                   // origin, to see whether the caller's headers are whole again
                                   // on the client.
                                   headersAfter = StringCopy(&c->extraHeaders);
                                   return true;
                                 }},
                                [](NHttpClient* c) { HttpAddHeader(c, "Authorization: Bearer secret"); });
  EXPECT_EQ("GET 0", r[0].body) << "302 turns the POST into a GET without body";
  EXPECT_EQ("POST 7", r[1].body) << "307 keeps the method and body";
  // Reaching the limit is no failure: the call succeeds and hands over the last redirect as its
  // answer, status 302 after 5 hops.
  EXPECT_TRUE(r[2].ok);
  EXPECT_EQ(302, r[2].status);
  EXPECT_EQ(5, r[2].redirects);
  EXPECT_EQ("other", r[3].body);
  std::vector<std::string> landed = other.Requests();
  ASSERT_EQ(1u, landed.size());
  EXPECT_EQ(std::string::npos, landed[0].find("Authorization")) << "not sent to another origin";
  EXPECT_EQ("Authorization: Bearer secret\r\n", Take(headersAfter)) << "the block is back after the call";
  std::vector<Result> strict = Fetch({Get(s.Url("/https"))}, [](NHttpClient* c) { c->maxRedirects = 5; });
  EXPECT_FALSE(strict[0].ok) << "the https hop is followed and fails: nothing listens on 443";
  EXPECT_EQ(7, strict[0].error);
  std::vector<Result> only = Fetch({Get(s.Url("/"))}, [](NHttpClient* c) { c->httpsOnly = 1; });
  EXPECT_FALSE(only[0].ok);
  // A plain URL is turned down with error 1 when only https is allowed, although the server is
  // there and would answer.
  EXPECT_EQ(1, only[0].error);
  std::vector<Result> pre = Fetch({Get("http://github.com/")});
  EXPECT_EQ(6, pre[0].error) << "a preloaded HSTS host goes to the TLS path (its name resolves nowhere here)";
}

TEST_F(HttpClientTest, KeepAliveReusesRetriesAndKeepsRoutesApart) {
  // Connection 0 answers once and then closes without saying so; later connections stay.
  Server s([](const std::string&, int conn) {
    Server::Reply r = Ok("c" + std::to_string(conn), false);
    // Ok was told to keep the connection, so the answer does not announce this close. The client
    // parks connection 0 in good faith and finds it dead on the next request.
    r.close = conn == 0;
    return r;
  });
  Server other([](const std::string&, int conn) { return Ok("o" + std::to_string(conn), false); });
  // The bodies name the connection that answered: c0, then c1 after the retry, c1 again, o0 from
  // the other origin, and c1 once more. That makes two connections to the first server.
  std::vector<Result> r = Fetch({Get(s.Url("/1")), Get(s.Url("/2")), Get(s.Url("/3")), Get(other.Url("/")),
                                 Get(s.Url("/4"))},
                                [](NHttpClient* c) { c->keepAlive = 1; });
  EXPECT_EQ("c0", r[0].body);
  EXPECT_TRUE(r[1].ok) << "the stale pooled connection is retried once on a new one";
  EXPECT_EQ("c1", r[1].body);
  EXPECT_EQ("c1", r[2].body);
  EXPECT_EQ(0, r[2].newConnection);
  EXPECT_EQ("o0", r[3].body);
  EXPECT_EQ("c1", r[4].body) << "parked while the other origin was used, taken back";
  EXPECT_EQ(2, s.connections.load());
}

TEST_F(HttpClientTest, ConnectionsAreNotKeptAfterUntrustedFraming) {
  Server s([](const std::string& req, int conn) {
    Server::Reply r;
    r.close = false;
    std::string p = Path(req);
    // The length covers just "ok". What follows looks like the start of another answer, and on a
    // reused connection it could be taken for the reply to the next request.
    if (p == "/surplus") r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 200 OK\r\n\r\n";
    else if (p == "/both") r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n";
    else r = Ok("n" + std::to_string(conn), false);
    return r;
  });
  std::vector<Result> r = Fetch({Get(s.Url("/surplus")), Get(s.Url("/x")), Get(s.Url("/both")), Get(s.Url("/y"))},
                                [](NHttpClient* c) { c->keepAlive = 1; });
  EXPECT_EQ("ok", r[0].body);
  EXPECT_EQ(1, r[1].newConnection) << "surplus bytes: not reused";
  // The length said 1 and the chunks hold 2 bytes, so "ok" shows that the chunked coding decided
  // where the body ends.
  EXPECT_EQ("ok", r[2].body);
  EXPECT_EQ(1, r[3].newConnection) << "length and chunked both given: not reused";
}

TEST_F(HttpClientTest, ExpectUploadsAndRemap) {
  Server s([](const std::string& req, int) {
    // This answer is final, not a 100, so the client must not send its body. The reply keeps the
    // default close, which ends the connection after it.
    if (req.find("Expect: 100-continue") != std::string::npos) {
      Server::Reply r;
      r.bytes = "HTTP/1.1 417 Expectation Failed\r\nContent-Length: 0\r\n\r\n";
      return r;
    }
    return Ok("done");
  });
  struct Upload {
    int calls = 0;
    static i32 Read(u8* buf, i32 cap, void* user) {
      Upload* u = static_cast<Upload*>(user);
      // Gives 4096 bytes, then 904, then 0 for the end. In hexadecimal these are 1000 and 388, the
      // chunk sizes looked for below.
      i32 n = u->calls == 0 ? 4096 : u->calls == 1 ? 904 : 0;
      ++u->calls;
      if (n > cap) return -1;
      memset(buf, 'u', n);
      return n;
    }
  } upload;
  const char body[] = "0123456789";
  std::vector<Result> r = Fetch(
      {[&](NHttpClient* c, NHttpResponse* resp) {
         // With a reader and a length of -1 the size is not known beforehand, so the client has to
         // send the body in chunks.
         return HttpPerform(c, "PUT", s.Url("/up").c_str(), nullptr, 0, Upload::Read, &upload, -1, nullptr, resp, 10000);
       },
       [&](NHttpClient* c, NHttpResponse* resp) {
         c->expectContinue = 1;
         bool ok = HttpPost(c, s.Url("/expect").c_str(), body, 10, nullptr, resp, 10000);
         // The client is shared with the next call, which must go out without the Expect header.
         c->expectContinue = 0;
         return ok;
       },
       [&](NHttpClient* c, NHttpResponse* resp) {
         // TestLookup has no address for elsewhere.invalid, so the request can reach the server
         // only through this entry, which ends in the server's address and port. The Host header
         // must still carry the name from the URL.
         StringAssignCStr(&c->hostRemap, ("\t0\t127.0.0.1\t" + std::to_string(s.port)).c_str());
         return HttpGet(c, "http://elsewhere.invalid/r", resp, 10000);
       }});
  std::vector<std::string> q = s.Requests();
  ASSERT_EQ(3u, q.size());
  EXPECT_NE(std::string::npos, q[0].find("Transfer-Encoding: chunked\r\n"));
  // The chunk size right behind the blank line shows that the body starts there, with nothing in
  // between.
  EXPECT_NE(std::string::npos, q[0].find("\r\n\r\n1000\r\n"));
  EXPECT_NE(std::string::npos, q[0].find("\r\n388\r\n"));
  EXPECT_EQ("done", r[0].body);
  EXPECT_EQ(417, r[1].status);
  EXPECT_EQ(std::string::npos, q[1].find("0123456789")) << "the body is not sent after a final answer";
  EXPECT_TRUE(r[2].ok);
  EXPECT_NE(std::string::npos, q[2].find("Host: elsewhere.invalid\r\n"));
}

TEST_F(HttpClientTest, OneDeadlinePerCallAndCutBodies) {
  Server s([](const std::string& req, int) {
    Server::Reply r;
    if (Path(req) == "/drip") {
      // At one byte per 50 ms the announced 100000 bytes would take 5000 seconds, so within the
      // 1500 ms of the call about 30 arrive.
      r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
      r.dripMs = 50;
    } else {
      // Announces 10 bytes, sends 5 and closes. The call fails with 18, but the part received
      // stays in the response, marked as truncated.
      r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello";
    }
    return r;
  });
  // Every single read gets a byte well within its own limit: only the call's deadline ends it.
  std::vector<Result> r = Fetch({Get(s.Url("/drip"), 1500), Get(s.Url("/cut"))});
  EXPECT_FALSE(r[0].ok);
  EXPECT_EQ(28, r[0].error);
  EXPECT_FALSE(r[1].ok);
  EXPECT_EQ(18, r[1].error);
  EXPECT_TRUE(r[1].truncated);
  EXPECT_EQ("hello", r[1].body);
}

// The server answers, then writes an answer nobody asked for on the kept connection (after a 204 too).
// The next request must not take it for its own: the connection is not idle, so it is left.
TEST_F(HttpClientTest, AKeptConnectionHandsOnNoStrayAnswer) {
  // `go` is opened by the client's side and `sent` by the server's, which puts the stray answer
  // after the end of one request and before the start of the next.
  struct Stray {
    Gate go, sent;
    std::atomic<bool> armed{false};
  } first, afterNoContent;
  Server s([&](const std::string& req, int) {
    std::string p = Path(req);
    Server::Reply r = Ok("asked " + p, false);
    if (p == "/204") r.bytes = "HTTP/1.1 204 No Content\r\n\r\n";
    Stray* stray = p == "/first" ? &first : p == "/204" ? &afterNoContent : nullptr;
    if (stray) {
      // Set before the answer goes out, so once the client has its answer the flag tells whether
      // the server will ever open `sent`.
      stray->armed = true;
      r.after = [stray](int sock) {
        stray->go.WaitOpen();
        // 43 is the length of the whole answer: 17 for the status line, 19 for the length line, 2
        // for the blank line and 5 for "stray".
        LoopbackSendAll(sock, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nstray", 43);
        stray->sent.Open();
      };
    }
    return r;
  });
  auto send = [](Stray* stray) {
    // A step between two requests that sends nothing itself. It waits until the stray bytes are
    // written, since otherwise the next request might win the race and prove nothing. If the
    // request never reached the handler, `armed` is false and waiting would hang the test.
    return [stray](NHttpClient*, NHttpResponse*) {
      stray->go.Open();
      if (stray->armed) stray->sent.WaitOpen();
      return true;
    };
  };
  // Results 1 and 4 belong to the steps without a request and are not looked at.
  std::vector<Result> r = Fetch({Get(s.Url("/first")), send(&first), Get(s.Url("/second")), Get(s.Url("/204")),
                                 send(&afterNoContent), Get(s.Url("/third"))},
                                [](NHttpClient* c) { c->keepAlive = 1; });
  EXPECT_EQ("asked /first", r[0].body);
  EXPECT_EQ("asked /second", r[2].body);
  EXPECT_EQ(1, r[2].newConnection);
  EXPECT_EQ(204, r[3].status);
  // /second left its connection in order, so /204 takes it over. /first, /second and /third each
  // open one, hence the count of 3.
  EXPECT_EQ(0, r[3].newConnection);
  EXPECT_EQ("asked /third", r[5].body);
  EXPECT_EQ(1, r[5].newConnection);
  EXPECT_EQ(3, s.connections.load());
}

// The failures of a plain exchange carry the numbers of the client's table (as over TLS). Answers that
// leave the connection open fail without waiting for more.
TEST_F(HttpClientTest, EveryFailureHasItsNumber) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string chunked = ok + "Transfer-Encoding: chunked\r\n\r\n";
  std::string headers;
  // The lines are all short, so this case tests the limit on the number or total size of headers,
  // while the case after it has one huge line.
  for (int i = 0; i < 10000; ++i) headers += "X-H: " + std::to_string(i) + "\r\n";
  struct Case {
    const char* what;
    std::string answer;
    bool keepOpen;
    i64 maxBody;
    i32 error;
  };
  // Three numbers are told apart: 52 for a connection that closes without a byte, 18 for a body
  // that ends before its announced length, and 56 for an answer that breaks the rules or a limit.
  const std::vector<Case> cases = {
      {"closes at once", "", false, 0, 52},
      {"a status of 2000", "HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n", true, 0, 56},
      {"no status line", "hello\r\n\r\n", true, 0, 56},
      {"a head with bare line feeds", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", true, 0, 56},
      {"10,000 headers", ok + headers + "\r\n", true, 0, 56},
      {"a 10 MB header line", ok + "X-Long: " + std::string(10 << 20, 'a') + "\r\n\r\n", true, 0, 56},
      {"an absurd Content-Length", ok + "Content-Length: 99999999999999999999\r\n\r\nx", true, 0, 56},
      {"two Content-Lengths", ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nabc", true, 0, 56},
      {"a malformed Content-Length", ok + "Content-Length: 1 0\r\n\r\n0123456789", true, 0, 56},
      {"a chunk size that overflows", chunked + "fffffffffffffffff\r\n", true, 0, 56},
      {"a negative chunk size", chunked + "-5\r\nabcde\r\n", true, 0, 56},
      {"chunk data without its line end", chunked + "2\r\nabXY", true, 0, 56},
      {"a body past the maximum", ok + "Content-Length: 5\r\n\r\nhello", true, 4, 56},
      {"a transfer coding it cannot undo", ok + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", true, 0,
       56},
      {"a status line of another protocol", "ICY 200 OK\r\nContent-Length: 2\r\n\r\nok", true, 0, 56},
      {"a bare carriage return that hides the length", "HTTP/1.1 200 OK\rContent-Length: 2\r\n\r\nok", true, 0, 56},
      {"a length cut by the end", ok + "Content-Length: 10\r\n\r\nhello", false, 0, 18},
  };
  Server s([&](const std::string& req, int) {
    // The path holds the index of the case, so "/12" is answered with case 12.
    const Case& k = cases[static_cast<size_t>(atoi(Path(req).c_str() + 1))];
    Server::Reply r;
    r.bytes = k.answer;
    // An open connection shows that the client decides from the bytes it has: if it waited for
    // more, the call would run into its 10 seconds and end with a time-out instead of 56.
    r.close = !k.keepOpen;
    return r;
  });
  std::vector<std::function<bool(NHttpClient*, NHttpResponse*)>> calls;
  for (size_t i = 0; i < cases.size(); ++i) {
    // `i` is captured by value because the calls run after this loop has ended; the rest outlives
    // Fetch.
    calls.push_back([&, i](NHttpClient* c, NHttpResponse* resp) {
      // Set on every call, since the client is shared: the maximum of 4 for the body of 5 bytes
      // must not stay for the cases after it.
      c->maxBody = cases[i].maxBody;
      return HttpGet(c, s.Url("/" + std::to_string(i)).c_str(), resp, 10000);
    });
  }
  std::vector<Result> r = Fetch(calls);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(r[i].ok) << cases[i].what;
    EXPECT_EQ(cases[i].error, r[i].error) << cases[i].what;
  }
}

TEST_F(HttpClientTest, UpdaterFetchRunsOverTheHttpClient) {
  Server s([](const std::string& req, int) {
    if (Path(req) == "/missing") {
      Server::Reply r;
      r.bytes = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
      return r;
    }
    // The check of the request head is made here and shows in the body: the JSON comes back only
    // if both the agent and the Accept line were sent.
    return Ok(req.find("User-Agent: Nimbus-Updater/1.0\r\n") != std::string::npos &&
                      req.find("Accept: application/json\r\n") != std::string::npos
                  ? "{\"v\":1}"
                  : "bad head");
  });
  NUpdaterClient u;
  UpdaterClientInit(&u);
  NString body = StringNull();
  // allowPlainHttp has not been set yet, so the http URL is refused, although a server is
  // listening there.
  EXPECT_EQ(-1, UpdaterFetch(&u, s.Url("/").c_str(), &body));
  EXPECT_EQ("https required", Take(StringCopy(&u.lastError)));
  // The different message shows that the scheme was accepted in capitals: the call got past the
  // check and failed only at connecting.
  EXPECT_EQ(-1, UpdaterFetch(&u, "HTTPS://updates.test/", &body));
  EXPECT_EQ("transport failure", Take(StringCopy(&u.lastError))) << "nothing listens on its port 443";
  u.allowPlainHttp = 1;
  std::string upper = "HTTP://127.0.0.1:" + std::to_string(s.port) + "/";
  EXPECT_EQ(200, UpdaterFetch(&u, upper.c_str(), &body));
  EXPECT_EQ("{\"v\":1}", Take(StringCopy(&body)));
  EXPECT_EQ("", Take(StringCopy(&u.lastError)));
  // An HTTP error is not a failed fetch: the status is returned and the body is filled in. -1 is
  // for calls that got no answer.
  EXPECT_EQ(404, UpdaterFetch(&u, s.Url("/missing").c_str(), &body));
  EXPECT_EQ("nope", Take(StringCopy(&body)));
  StringRelease(&body);
  UpdaterClientDestroy(&u);
}

namespace {

const char kNginxServer[] =
    "server { listen 127.0.0.1:@PORT@; keepalive_requests 2; gzip on; gzip_types text/plain; gzip_min_length 10;\n"
    "  root @WWW@;\n"
    "  location = /r1 { return 302 /r2; }\n"
    "  location = /r2 { return 301 /big.txt; }\n"
    "  location = /cookie { add_header Set-Cookie \"sid=abc; Path=/\"; return 200 \"set\"; }\n"
    "  location = /echo { return 200 \"cookie=$http_cookie\"; }\n"
    "}\n";

}  // namespace

TEST_F(HttpClientTest, AgainstNginxAndProxies) {
  if (!UnixFileExists("/usr/sbin/nginx")) GTEST_SKIP() << "nginx is not installed (Debian package nginx)";
  int port = LoopbackFreePort();
  Nginx nginx;
  ASSERT_TRUE(nginx.Start(kNginxServer, port));
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  // All six calls use one client, and the order matters: the third has to follow two requests on
  // one connection, and /echo has to come after /cookie, whose cookie it sends back.
  std::vector<Result> r = Fetch({Get(base + "/big.txt"), Get(base + "/big.txt"), Get(base + "/big.txt"),
                                 Get(base + "/r1"), Get(base + "/cookie"), Get(base + "/echo")},
                                [](NHttpClient* c) {
                                  c->keepAlive = 1;
                                  c->contentDecoding = 1;
                                  c->cookies = 1;
                                  // The test asks for gzip itself; contentDecoding is what undoes
                                  // it and empties the encoding label.
                                  HttpAddHeader(c, "Accept-Encoding: gzip");
                                });
  ASSERT_TRUE(r[0].ok);
  EXPECT_EQ(1u << 20, r[0].body.size());
  EXPECT_EQ("", r[0].contentEncoding) << "gzip from nginx decoded";
  EXPECT_EQ(r[0].body, r[1].body);
  EXPECT_EQ(1, r[0].newConnection);
  EXPECT_EQ(0, r[1].newConnection);
  EXPECT_EQ(1, r[2].newConnection) << "keepalive_requests 2: nginx closed after the second";
  EXPECT_EQ(r[0].body, r[3].body);
  EXPECT_EQ(2, r[3].redirects);
  EXPECT_EQ("cookie=sid=abc", r[5].body);

  // Installed by scripts/setup.sh: a missing one fails the case rather than passing it untried.
  const bool tinyproxy = UnixFileExists("/usr/bin/tinyproxy");
  EXPECT_TRUE(tinyproxy) << "tinyproxy is not installed (Debian package tinyproxy)";
  if (tinyproxy) {
    int proxyPort = LoopbackFreePort();
    std::string pdir = UnixTempDir("nimbus-tinyproxy");
    UnixWriteFile(pdir + "/tinyproxy.conf", "Port " + std::to_string(proxyPort) +
                                                "\nListen 127.0.0.1\nTimeout 30\nMaxClients 10\nAllow 127.0.0.1\n"
                                                "LogLevel Critical\nLogFile \"" + pdir + "/log\"\n");
    UnixService proxy;
    ASSERT_TRUE(UnixServiceStart("/usr/bin/tinyproxy -d -c " + pdir + "/tinyproxy.conf", pdir, proxyPort, &proxy));
    // A new client without cookies, so /echo shows an empty value even though the session above
    // had one.
    std::vector<Result> p = Fetch({Get(base + "/echo")}, [&](NHttpClient* c) {
      StringAssignCStr(&c->proxyHost, "127.0.0.1");
      c->proxyPort = static_cast<u16>(proxyPort);
    });
    UnixServiceStop(&proxy);
    UnixRemoveTempDir(pdir);
    EXPECT_TRUE(p[0].ok);
    EXPECT_EQ("cookie=", p[0].body);
  }
  const bool microsocks = UnixFileExists("/usr/bin/microsocks");
  EXPECT_TRUE(microsocks) << "microsocks is not installed (Debian package microsocks)";
  if (microsocks) {
    int socksPort = LoopbackFreePort();
    std::string sdir = UnixTempDir("nimbus-microsocks");
    UnixService socks;
    ASSERT_TRUE(UnixServiceStart("/usr/bin/microsocks -i 127.0.0.1 -p " + std::to_string(socksPort), sdir, socksPort,
                                 &socks));
    // Keeps its connections open, so that the client has a direct one parked when the route
    // changes to SOCKS.
    Server direct([](const std::string& req, int) {
      return Ok(req.find("Host: ") != std::string::npos ? "seen" : "?", false);
    });
    std::vector<Result> p = Fetch({Get(direct.Url("/a")),
                                   [&](NHttpClient* c, NHttpResponse* resp) {
                                     // Set within the second call, so that the first goes out
                                     // directly. It stays on the client, so the third call goes
                                     // through the proxy as well.
                                     StringAssignCStr(&c->socks5Host, "127.0.0.1");
                                     c->socks5Port = static_cast<u16>(socksPort);
                                     return HttpGet(c, direct.Url("/b").c_str(), resp, 10000);
                                   },
                                   Get(base + "/echo")},
                                  [](NHttpClient* c) { c->keepAlive = 1; });
    // Comes before `direct` is destroyed, whose destructor waits for its connections; one of them
    // was made by microsocks.
    UnixServiceStop(&socks);
    UnixRemoveTempDir(sdir);
    EXPECT_EQ("seen", p[0].body) << p[0].ok << " " << p[0].error << " " << p[0].status;
    EXPECT_EQ("seen", p[1].body) << p[1].ok << " " << p[1].error << " " << p[1].status;
    EXPECT_EQ(1, p[1].newConnection) << "a direct connection is not reused for a SOCKS route";
    // One connection came from the client itself and one from microsocks on its behalf.
    EXPECT_EQ(2, direct.connections.load());
    EXPECT_EQ("cookie=", p[2].body) << "through SOCKS5";
  }
}
