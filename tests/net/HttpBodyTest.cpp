// Request bodies over a connection in memory: each write takes what is left of the call's deadline, and
// a failed write says whether the time ran out (28) or the connection refused the bytes (55).
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NClock.h"
#include "net/NHttpBody.h"
#include "net/NHttpClient.h"
#include "net/NHttpSource.h"

namespace {

// A connection that takes writes, refuses them, or (as a peer that stops reading would make it) keeps
// them waiting until the call's time is up.
struct Sink {
  NHttpSource base;
  NHttpClient* client;
  enum { kTakes, kRefuses, kWaitsOut } mode;
  std::string got;
  u32 lastTimeout = ~0u;
  int writes = 0;

  static bool Write(NHttpSource* s, const void* bytes, i32 length, u32 timeoutMs) {
    Sink* k = reinterpret_cast<Sink*>(s);
    ++k->writes;
    k->lastTimeout = timeoutMs;
    if (k->mode == kWaitsOut) k->client->deadlineMs = 1;  // the wait used the time up
    if (k->mode != kTakes) return false;
    k->got.append(static_cast<const char*>(bytes), static_cast<size_t>(length));
    return true;
  }
  static i32 Read(NHttpSource*, void*, i32, u32) { return 0; }
  static bool HasInput(NHttpSource*) { return true; }
};

TEST(HttpBody, EveryWriteEndsByTheCallsDeadline) {
  static const NHttpSourceOps kOps = {Sink::Read, Sink::Write, Sink::HasInput};
  const std::string body(40000, 'b');  // three writes of at most 16384 bytes
  struct Case {
    const char* name;
    int mode;
    i64 deadlineFromNow;  // 0: none; negative: already passed
    bool sent;
    i32 error;
    int writes;
  };
  static const Case kCases[] = {
      {"no deadline", Sink::kTakes, 0, true, 0, 3},
      {"time left", Sink::kTakes, 60000, true, 0, 3},
      {"time up before the first write", Sink::kTakes, -1, false, 28, 0},
      {"refused", Sink::kRefuses, 60000, false, 55, 1},
      {"waited until the time was up", Sink::kWaitsOut, 60000, false, 28, 1},
  };
  for (const Case& k : kCases) {
    NHttpClient c;
    HttpClientInit(&c, nullptr);
    if (k.deadlineFromNow > 0) c.deadlineMs = MonotonicMs() + static_cast<u64>(k.deadlineFromNow);
    if (k.deadlineFromNow < 0) c.deadlineMs = 1;  // long past
    Sink sink = {{&kOps}, &c, static_cast<decltype(Sink::mode)>(k.mode)};
    NHttpBodyResult result = HttpSendBody(&c, &sink.base, body.data(), static_cast<i32>(body.size()), nullptr,
                                          nullptr, 0);
    EXPECT_EQ(k.sent, result == kHttpBodySent) << k.name;
    EXPECT_EQ(k.error, c.lastError) << k.name;
    EXPECT_EQ(k.writes, sink.writes) << k.name;
    EXPECT_EQ(k.sent ? static_cast<i64>(body.size()) : 0, c.bytesSent) << k.name;
    if (k.sent) {
      EXPECT_TRUE(sink.got == body) << k.name;
    }
    // Each write gets the time left (a wait of 0 would mean no limit), or no limit without a deadline.
    if (k.writes > 0 && k.deadlineFromNow == 0) {
      EXPECT_EQ(0u, sink.lastTimeout) << k.name;
    }
    if (k.writes > 0 && k.deadlineFromNow > 0) {
      EXPECT_GE(static_cast<u32>(k.deadlineFromNow), sink.lastTimeout) << k.name;
      EXPECT_LT(0u, sink.lastTimeout) << k.name;
    }
    HttpClientDestroy(&c);
  }
}

}  // namespace
