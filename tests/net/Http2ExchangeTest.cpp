// The HTTP/2 request exchange against a scripted peer in memory: what a request puts on the wire, how
// answers of every shape end (interim, trailers, lengths that disagree, a peer that resets, goes away or
// hangs up), flow control of request bodies, how many streams run at once, and streams interleaved.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Http2TestPeer.h"
#include "NClasses/NClock.h"
#include "NClasses/NMemory.h"
#include "net/NHttp2Exchange.h"
#include "net/NHttp2Queue.h"
#include "net/NHttp2Session.h"
#include "net/NHttpClient.h"
#include "net/NHttpSource.h"
#include "net/NHttpStream.h"

namespace {

struct Http2Exchange : ::testing::Test {
  NHttpClient c;
  NHttpResponse r;
  Peer peer;
  void SetUp() override {
    HttpClientInit(&c, nullptr);
    HttpResponseInit(&r);
  }
  void TearDown() override {
    HttpResponseDestroy(&r);
    Http2QueueFree(&c);
    Http2SessionFree(c.http2Session);
    c.http2Session = nullptr;
    HttpClientDestroy(&c);
  }
  bool Get(const char* path = "/", const char* method = "GET", const std::string& body = "") {
    return Http2SubmitOver(&c, &peer.base, false, method, "example.test", 8443, path, body.empty() ? nullptr : body.data(),
                           static_cast<i32>(body.size()), nullptr, &r, 1000);
  }
};

TEST_F(Http2Exchange, RequestFieldsAndTrailersThatSetCookiesAndAltSvc) {
  c.cookies = 1;
  c.altSvcOn = 1;
  StringAssignCStr(&c.extraHeaders, "Connection: close\r\nX-Test:   a\r\nno colon\r\nAuthorization: Bearer t\r\n");
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    if (fresh.empty()) return;
    p.Settings();
    p.Headers(fresh[0], {{":status", "200"}, {"content-length", "5"}, {"content-type", "text/plain"}}, false);
    p.Data(fresh[0], "hel", false);
    p.Data(fresh[0], "lo", false);
    p.Headers(fresh[0], {{"set-cookie", "t=1; Path=/"}, {"alt-svc", "h2=\"alt.test:9443\"; ma=600"}}, true);
  };
  ASSERT_TRUE(Get("/a?b"));
  const Seen& s = peer.streams[1];
  EXPECT_EQ(Field(s, ":method"), "GET");
  EXPECT_EQ(Field(s, ":scheme"), "https");
  EXPECT_EQ(Field(s, ":authority"), "example.test:8443");
  EXPECT_EQ(Field(s, ":path"), "/a?b");
  EXPECT_EQ(Field(s, "user-agent"), "Nimbus/1.0");
  EXPECT_EQ(Field(s, "accept"), "*/*");
  EXPECT_EQ(Field(s, "x-test"), "a");
  EXPECT_EQ(Field(s, "authorization"), "Bearer t");
  EXPECT_EQ(Field(s, "connection"), "<none>");
  EXPECT_TRUE(s.ended);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Body(r), "hello");
  EXPECT_STREQ(StringData(&r.httpVersion), "2");
  EXPECT_STREQ(StringData(&r.contentType), "text/plain");
  EXPECT_NE(StringFind(&r.rawHeaders, "set-cookie: t=1"), -1);

  NString cookie = StringNull();
  CookieHeaderFor(&c.cookieJar, &cookie, "example.test", "/", true, NowUnixSeconds());
  EXPECT_STREQ(StringData(&cookie), "t=1");
  StringRelease(&cookie);
  ASSERT_NE(c.altSvc, nullptr);
  NString protocol = StringNull(), host = StringNull();
  u16 port = 0;
  EXPECT_TRUE(AltSvcCacheLookup(c.altSvc, "example.test", 8443, "h2", &protocol, &host, &port, NowUnixSeconds()));
  EXPECT_STREQ(StringData(&host), "alt.test");
  EXPECT_EQ(port, 9443);
  StringRelease(&protocol);
  StringRelease(&host);

  // The cookie goes back on the next request, and from a peer nobody verified no Alt-Svc is learnt.
  c.tlsInsecure = 1;
  AltSvcCacheDestroy(c.altSvc);
  AltSvcCacheInit(c.altSvc);
  Peer again;
  again.onWrite = peer.onWrite;
  ASSERT_TRUE(Http2SubmitOver(&c, &again.base, false, "GET", "example.test", 8443, "/", nullptr, 0, nullptr, &r, 1000));
  EXPECT_EQ(Field(again.streams[1], "cookie"), "t=1");
  NString unused = StringNull();
  EXPECT_FALSE(AltSvcCacheLookup(c.altSvc, "example.test", 8443, "h2", &protocol, &host, &port, NowUnixSeconds()));
  StringRelease(&unused);
  StringRelease(&protocol);
  StringRelease(&host);
}

// Answers of every shape to one request, and what the caller gets.
TEST_F(Http2Exchange, AnswerShapes) {
  struct Case {
    const char* name;
    const char* method;
    std::function<void(Peer&)> answer;
    i32 endResult;
    bool ok;
    i32 status;
    i32 error;
    bool truncated;
    bool unprocessed = false;  // safe to send again: the peer says it never processed the request
  };
  const Case cases[] = {
      {"interim 100 then 204", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "100"}, {"x-interim", "1"}}, false);
         p.Headers(1, {{":status", "204"}}, true);
       },
       0, true, 204, 0, false},
      {"HEAD with a length and no data", "HEAD",
       [](Peer& p) { p.Headers(1, {{":status", "200"}, {"content-length", "42"}}, true); }, 0, true, 200, 0, false},
      {"shorter body than its length", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "200"}, {"content-length", "10"}}, false);
         p.Data(1, "abc", true);
       },
       0, false, 200, 18, true},
      {"reset by the peer", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "200"}}, false);
         p.Reset(1, kH2InternalError);
       },
       0, false, 200, 56, false},
      {"refused", "GET", [](Peer& p) { p.Reset(1, kH2RefusedStream); }, 0, false, -1, 56, false, true},
      {"closed before any byte", "GET", [](Peer&) {}, 0, false, -1, 52, false},
      // The connection's end cuts a begun answer short, however it ends (18, as over HTTP/1.1).
      {"closed after the fields", "GET", [](Peer& p) { p.Headers(1, {{":status", "200"}}, false); }, 0, false, 200,
       18, true},
      {"reset inside the body", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "200"}, {"content-length", "10"}}, false);
         p.Data(1, "abc", false);
       },
       -5, false, 200, 18, true},
      {"silence", "GET", [](Peer&) {}, -2, false, -1, 28, false},
      {"goaway with an error", "GET", [](Peer& p) { p.GoAway(1, kH2InternalError); }, 0, false, -1, 56, false},
      {"lengths that disagree", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "200"}, {"content-length", "1"}, {"content-length", "2"}}, false);
         p.Data(1, "x", true);
       },
       0, false, 200, 56, false},
      {"data before the fields", "GET", [](Peer& p) { p.Data(1, "x", true); }, 0, false, -1, 56, false},
      // The frame for a stream never opened ends the connection, but not the answer that came whole before it.
      {"a whole answer, then a stream never opened", "GET",
       [](Peer& p) {
         p.Headers(1, {{":status", "200"}}, false);
         p.Data(1, "ok", true);
         p.Headers(3, {{":status", "200"}}, true);
       },
       0, true, 200, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c.lastError = 0;
    c.dataReceived = 0;
    HttpResponseReset(&r);
    Peer p;
    p.endResult = k.endResult;
    std::function<void(Peer&)> answer = k.answer;
    bool silent = std::string(k.name) == "closed before any byte" || std::string(k.name) == "silence";
    p.onWrite = [&](Peer& q, const std::vector<u32>& fresh) {
      if (fresh.empty()) return;
      if (!silent) q.Settings();
      answer(q);
    };
    bool ok = Http2SubmitOver(&c, &p.base, false, k.method, "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000);
    EXPECT_EQ(ok, k.ok);
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(c.lastError, k.error);
    EXPECT_EQ(r.truncated != 0, k.truncated);
    EXPECT_EQ(c.requestUnprocessed != 0, k.unprocessed);
    EXPECT_STREQ(StringData(&r.httpVersion), "2");
    EXPECT_EQ(Field(p.streams[1], ":authority"), "example.test");
  }
}

// A body larger than the peer's windows goes out as WINDOW_UPDATE frames make room.
TEST_F(Http2Exchange, RequestBodyFollowsFlowControl) {
  std::string body(150000, 'b');
  for (size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    if (!fresh.empty()) p.Settings();
  };
  peer.onIdle = [](Peer& p) {
    Seen& s = p.streams[1];
    u32 got = static_cast<u32>(s.body.size());
    p.streams[0].body.append(s.body);  // the total so far
    s.body.clear();
    if (s.ended) {
      p.Answer(1, "ok");
      return;
    }
    if (got == 0) return;
    p.Frame(kH2WindowUpdate, 0, 0, U32(got));
    p.Frame(kH2WindowUpdate, 0, 1, U32(got));
  };
  ASSERT_TRUE(Http2SubmitOver(&c, &peer.base, false, "POST", "example.test", 443, "/up", body.data(),
                              static_cast<i32>(body.size()), "text/plain", &r, 1000));
  EXPECT_EQ(peer.streams[0].body.size(), body.size());
  EXPECT_TRUE(peer.streams[0].body == body);
  EXPECT_EQ(Field(peer.streams[1], "content-length"), "150000");
  EXPECT_EQ(Field(peer.streams[1], "content-type"), "text/plain");
  EXPECT_EQ(Body(r), "ok");
  EXPECT_EQ(c.bytesSent, 150000);
}

struct Streams {
  std::vector<NHttpStream> s;
  std::vector<NHttpResponse> r;
  std::vector<NHttpStream*> list;
  explicit Streams(i32 n) : s(n), r(n) {
    for (i32 i = 0; i < n; ++i) {
      HttpResponseInit(&r[i]);
      HttpStreamInit(&s[i]);
      StringAssignCStr(&s[i].host, "example.test");
      s[i].port = 443;
      StringAssignCStr(&s[i].path, ("/" + std::to_string(i)).c_str());
      s[i].response = &r[i];
    }
    for (auto& st : s) list.push_back(&st);
  }
  ~Streams() {
    for (auto& st : s) HttpStreamDestroy(&st);
    for (auto& x : r) HttpResponseDestroy(&x);
  }
};

// One stream before the peer's SETTINGS, then at most 16 at a time however many the peer allows.
TEST_F(Http2Exchange, ConcurrentStreamLimit) {
  size_t firstWriteHeaders = 0, maxOutstanding = 0;
  std::vector<u32> outstanding;
  bool first = true;
  peer.onWrite = [&](Peer& p, const std::vector<u32>& fresh) {
    if (first && !fresh.empty()) {
      first = false;
      firstWriteHeaders = fresh.size();
      p.Settings({0, 3, 0, 0, 0, 100});
    }
    outstanding.insert(outstanding.end(), fresh.begin(), fresh.end());
    maxOutstanding = std::max(maxOutstanding, outstanding.size());
  };
  peer.onIdle = [&](Peer& p) {
    for (u32 id : outstanding) p.Answer(id, "#" + std::to_string(id));
    outstanding.clear();
  };
  NHttp2Session s;
  H2SessionInit(&s);
  H2StartClient(&s);
  Streams st(20);
  EXPECT_TRUE(Http2Run(&c, &peer.base, &s, st.list.data(), 20, 1000));
  H2SessionDestroy(&s);
  EXPECT_EQ(firstWriteHeaders, 1u);
  EXPECT_EQ(maxOutstanding, 16u);
  for (i32 i = 0; i < 20; ++i) {
    EXPECT_TRUE(st.s[i].success);
    EXPECT_EQ(Body(st.r[i]), "#" + std::to_string(st.s[i].streamId));
    EXPECT_EQ(Field(peer.streams[st.s[i].streamId], ":path"), "/" + std::to_string(i));
  }
}

// Two streams answered in interleaved frames; a graceful GOAWAY lets the stream at or below its last id
// finish and fails only the one above it.
TEST_F(Http2Exchange, InterleavedStreamsAndGracefulGoAway) {
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    if (fresh.size() == 1 && fresh[0] == 1) p.Settings();
    if (fresh.size() == 1 && fresh[0] == 3) {
      p.Headers(1, {{":status", "200"}}, false);
      p.Headers(3, {{":status", "201"}}, false);
      p.Data(3, "three-", false);
      p.Data(1, "one-", false);
      p.Data(3, "done", true);
      p.GoAway(3, kH2NoError);
      p.Data(1, "done", true);
    }
  };
  Streams st(2);
  NHttp2Session s;
  H2SessionInit(&s);
  H2StartClient(&s);
  EXPECT_TRUE(Http2Run(&c, &peer.base, &s, st.list.data(), 2, 1000));
  EXPECT_EQ(Body(st.r[0]), "one-done");
  EXPECT_EQ(Body(st.r[1]), "three-done");
  EXPECT_EQ(st.r[1].status, 201);
  H2SessionDestroy(&s);

  Peer p2;
  p2.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    if (fresh.size() == 1 && fresh[0] == 1) p.Settings();
    if (fresh.size() == 1 && fresh[0] == 3) {
      p.Headers(1, {{":status", "200"}}, false);
      p.GoAway(1, kH2NoError);
      p.Data(1, "still answered", true);
    }
  };
  Streams st2(2);
  H2SessionInit(&s);
  H2StartClient(&s);
  c.lastError = 0;
  EXPECT_FALSE(Http2Run(&c, &p2.base, &s, st2.list.data(), 2, 1000));
  H2SessionDestroy(&s);
  EXPECT_TRUE(st2.s[0].success);
  EXPECT_EQ(Body(st2.r[0]), "still answered");
  EXPECT_FALSE(st2.s[1].success);
  EXPECT_EQ(st2.s[1].error, 56);
  EXPECT_TRUE(st2.s[1].unprocessed) << "above the last stream id: never processed";
  EXPECT_FALSE(st2.s[0].unprocessed);
  EXPECT_EQ(c.lastError, 56);
}

// The client's own session carries request after request; a failed write fails the request with 55
// and closes the session, on which a later request fails at once.
TEST_F(Http2Exchange, CurrentSessionIsReusedAndWriteFailures) {
  c.http2Session = static_cast<NHttp2Session*>(MemAlloc(sizeof(NHttp2Session)));
  H2SessionInit(c.http2Session);
  H2StartClient(c.http2Session);
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    for (u32 id : fresh) {
      if (id == 1) p.Settings();
      p.Answer(id, "n" + std::to_string(id));
    }
  };
  for (const char* want : {"n1", "n3", "n5"}) {
    ASSERT_TRUE(Http2SubmitOver(&c, &peer.base, true, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
    EXPECT_EQ(Body(r), want);
  }
  ASSERT_NE(c.http2Queue, nullptr);
  EXPECT_TRUE(Http2QueueIdle(c.http2Queue));
  peer.failWrites = true;
  EXPECT_FALSE(Http2SubmitOver(&c, &peer.base, true, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
  EXPECT_EQ(c.lastError, 55);
  EXPECT_TRUE(Http2QueueIdle(c.http2Queue));
  // The session is closed now: a request that still comes to it fails at once instead of waiting.
  peer.failWrites = false;
  c.lastError = 0;
  EXPECT_FALSE(Http2SubmitOver(&c, &peer.base, true, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
  EXPECT_EQ(c.lastError, 56);
  EXPECT_EQ(peer.order.size(), 3u);
  EXPECT_TRUE(Http2QueueIdle(c.http2Queue));
}

// Frames go out within the call's deadline like any other write: once the time is up nothing more is
// written (a wait of 0 would mean no limit) and the request fails with 28, not with a send failure.
TEST_F(Http2Exchange, WritesEndByTheCallsDeadline) {
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    for (u32 id : fresh) p.Answer(id, "late");
  };
  c.deadlineMs = 1;  // long past
  EXPECT_FALSE(Get("/", "POST", std::string(100000, 'p')));
  EXPECT_EQ(c.lastError, 28);
  EXPECT_TRUE(peer.order.empty());
}

// What came on an idle session is taken in before the session carries a new request: control frames
// are answered and the session goes on; an answer on a stream nobody has opened yet ends the session, so
// the next request cannot get that id and take the answer for its own.
TEST_F(Http2Exchange, AnIdleSessionTakesInWhatWaitedBeforeANewStream) {
  c.http2Session = static_cast<NHttp2Session*>(MemAlloc(sizeof(NHttp2Session)));
  H2SessionInit(c.http2Session);
  H2StartClient(c.http2Session);
  peer.endResult = -2;  // nothing more waits once the script is read
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    for (u32 id : fresh) {
      if (id == 1) p.Settings();
      p.Answer(id, "n" + std::to_string(id));
    }
  };
  ASSERT_TRUE(Http2SubmitOver(&c, &peer.base, true, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
  peer.Frame(kH2Ping, 0, 0, {1, 2, 3, 4, 5, 6, 7, 8});
  Http2DrainIdle(&c, &peer.base, c.http2Session, 1000);
  EXPECT_TRUE(peer.pending.empty());
  EXPECT_FALSE(c.http2Session->closed);
  ASSERT_TRUE(Http2SubmitOver(&c, &peer.base, true, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
  EXPECT_EQ(Body(r), "n3");

  peer.Headers(5, {{":status", "200"}, {"content-length", "5"}}, false);
  peer.Data(5, "stray", true);
  Http2DrainIdle(&c, &peer.base, c.http2Session, 1000);
  EXPECT_TRUE(c.http2Session->closed);
  EXPECT_TRUE(peer.server.goAwayReceived) << "the peer is told why";
  EXPECT_TRUE(Http2QueueIdle(c.http2Queue));
}

// The body limit resets the stream; an on-data callback that says stop ends the transfer early but
// successfully, with the stream cancelled at the peer.
TEST_F(Http2Exchange, BodyLimitAndCallbackStop) {
  peer.onWrite = [](Peer& p, const std::vector<u32>& fresh) {
    if (fresh.empty()) return;
    p.Settings();
    p.Headers(1, {{":status", "200"}}, false);
    p.Data(1, std::string(600, 'x'), false);
    p.Data(1, std::string(600, 'y'), false);
  };
  c.maxBody = 1000;
  EXPECT_FALSE(Get());
  EXPECT_EQ(c.lastError, 56);
  EXPECT_EQ(peer.streams[1].reset, kH2Cancel);

  Peer p2;
  p2.onWrite = peer.onWrite;
  c.maxBody = 0;
  std::string got;
  c.onData = [](const u8* b, i32 n, void* user) {
    static_cast<std::string*>(user)->append(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
    return false;
  };
  c.callbackUser = &got;
  EXPECT_TRUE(Http2SubmitOver(&c, &p2.base, false, "GET", "example.test", 443, "/", nullptr, 0, nullptr, &r, 1000));
  EXPECT_EQ(got, std::string(600, 'x'));
  EXPECT_EQ(p2.streams[1].reset, kH2Cancel);
}

}  // namespace
