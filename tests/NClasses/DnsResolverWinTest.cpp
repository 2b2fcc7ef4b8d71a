// Name resolution without a network: IP literals, "localhost" and a scripted stand-in for the system
// resolver installed with DnsSetLookupFunction.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "NClasses/Async/NCancelToken.h"
#include "NClasses/NClock.h"
#include "NClasses/NCondition.h"
#include "NClasses/NDnsResolver.h"
#include "ProbeProcess.h"
#include "TaskRunner.h"
#include "TestGate.h"
#include "TestResets.h"

namespace {

std::atomic<int> g_calls{0};
// A held lookup opens `entered` and then blocks until the test opens `release`.
struct HeldLookup {
  Gate entered;
  Gate release;
};
std::atomic<HeldLookup*> g_held{nullptr};
std::string g_lastHost;

NSockAddr Addr(const char* text) {
  NSockAddr a;
  ParseSockAddr(&a, text, 0);
  return a;
}

// Every name has 1.2.3.4 twice (as for two socket types), then ::5 and 1.2.3.6.
i32 ScriptedLookup(const char* host, NSockAddr* out, i32 capacity) {
  ++g_calls;
  g_lastHost = host;
  if (HeldLookup* held = g_held.exchange(nullptr)) {
    held->entered.Open();
    held->release.WaitOpen();
  }
  if (strncmp(host, "none.", 5) == 0) return 0;
  const char* list[] = {"1.2.3.4", "1.2.3.4", "::5", "1.2.3.6"};
  i32 n = 0;
  for (const char* t : list) {
    if (n < capacity) out[n++] = Addr(t);
  }
  return n;
}

class DnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = 0;
    g_held = nullptr;
    DnsClearCacheForTests();  // the cache is process-wide: answers of earlier cases must not count
    DnsSetLookupFunction(ScriptedLookup);
  }
  void TearDown() override { DnsSetLookupFunction(nullptr); }

  // Resolves in a task of a fresh job.
  static int Resolve(const std::string& host, int family, u32 timeoutMs, NSockAddr* out, int capacity = 16) {
    int n = -1;
    RunInTask([&] {
      NDnsClient client;
      DnsClientInit(&client, CurrentTaskLoop());
      n = ResolveHost(&client, host.c_str(), out, capacity, family, timeoutMs);
    });
    return n;
  }
  static NLoop* CurrentTaskLoop() { return CurrentTask()->scheduler->loop; }
  // The resolver works through its queue on one thread: once a lookup queued later has answered, every
  // earlier one has finished and cached its answer.
  static void WaitForEarlierLookups() {
    NSockAddr out[16];
    EXPECT_EQ(3, Resolve(Unique("after"), 0, 0, out));
  }
  static std::string Unique(const char* prefix) {
    static int counter = 0;
    return std::string(prefix) + std::to_string(++counter) + ".test";
  }
};

TEST(SockAddr, Literals) {
  struct Case {
    const char* text;
    int family;
    const char* same;  // an equal literal, for the address bytes
  };
  static const Case kCases[] = {
      {"127.0.0.1", 4, "127.0.0.1"}, {"::1", 6, "::1"},          {"[::1]", 6, "::1"},
      {"fe80::1%3", 6, "fe80::1"},   {"[fe80::1%25]", 6, "fe80::1"}, {"[::1", 0, nullptr},
      {"::1]", 0, nullptr},          {"[]", 0, nullptr},         {"", 0, nullptr},
      {"256.1.1.1", 0, nullptr},     {"1.2.3", 0, nullptr},      {"localhost", 0, nullptr},
      {"[::1]x", 0, nullptr},
  };
  for (const Case& c : kCases) {
    NSockAddr a;
    ParseSockAddr(&a, c.text, 443);
    EXPECT_EQ(c.family, a.family) << c.text;
    if (c.family) {
      EXPECT_EQ(443, a.port) << c.text;
      NSockAddr b = Addr(c.same);
      EXPECT_TRUE(SockAddrEqual(&a, &b)) << c.text;
    }
  }
  NSockAddr v4 = Addr("127.0.0.1"), v6 = Addr("::1"), none;
  SockAddrClear(&none);
  EXPECT_FALSE(SockAddrEqual(&v4, &v6));
  EXPECT_FALSE(SockAddrEqual(&none, &none));
  EXPECT_EQ(nullptr, SockAddrIpv6Bytes(&v4));
  EXPECT_EQ(1, SockAddrIpv6Bytes(&v6)[15]);
}

TEST_F(DnsTest, LiteralsAndLocalhostNeedNoLookup) {
  NSockAddr out[16];
  EXPECT_EQ(1, Resolve("[::1]", 0, 0, out));
  EXPECT_EQ(6, out[0].family);
  EXPECT_EQ(0, Resolve("127.0.0.1", 6, 0, out));  // the other family fails at once
  EXPECT_EQ(0, g_calls.load());

  DnsSetLookupFunction(nullptr);
  ASSERT_GE(Resolve("localhost", 4, 5000, out), 1);
  NSockAddr loopback = Addr("127.0.0.1");
  EXPECT_TRUE(SockAddrEqual(&out[0], &loopback));
}

TEST_F(DnsTest, AnswersAreDeduplicatedCachedAndFiltered) {
  std::string name = Unique("dup");
  NSockAddr out[16];
  ASSERT_EQ(3, Resolve(name, 0, 0, out));
  EXPECT_EQ(1, g_calls.load());
  NSockAddr want[] = {Addr("1.2.3.4"), Addr("::5"), Addr("1.2.3.6")};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SockAddrEqual(&out[i], &want[i])) << i;

  // Cache hits, filtered on the way out and cut to the capacity.
  ASSERT_EQ(2, Resolve(name, 4, 0, out));
  EXPECT_TRUE(SockAddrEqual(&out[1], &want[2]));
  ASSERT_EQ(1, Resolve(name, 0, 0, out, 1));
  ASSERT_EQ(1, Resolve(name, 6, 0, out));
  EXPECT_EQ(1, g_calls.load());

  EXPECT_EQ(0, Resolve(Unique("none."), 0, 0, out));
}

TEST_F(DnsTest, CacheHitWithoutTheFamilyAsksTheThread) {
  std::string name = Unique("v4only");
  DnsSetLookupFunction([](const char*, NSockAddr* out, i32) -> i32 {
    ++g_calls;
    out[0] = Addr("10.0.0.1");
    return 1;
  });
  NSockAddr out[16];
  ASSERT_EQ(1, Resolve(name, 4, 0, out));
  EXPECT_EQ(0, Resolve(name, 6, 0, out));
  EXPECT_EQ(2, g_calls.load());
}

TEST_F(DnsTest, ExpiredEntryIsResolvedAgainIntoItsSlot) {
  std::string name = Unique("expire");
  NSockAddr out[16];
  ASSERT_EQ(3, Resolve(name, 0, 0, out));
  NDnsResolver* resolver = DnsResolverGet();
  int slot = -1;
  for (int i = 0; i < kDnsCacheSlots; ++i) {
    if (name == resolver->cache[i].host) slot = i;
  }
  ASSERT_GE(slot, 0);
  int expected = -1;
  {
    NMutexScope scope(&resolver->cacheLock);
    resolver->cache[slot].expiry = 0;
    // The fresh answer goes to the first slot with the earliest expiry.
    for (int i = 0; i < kDnsCacheSlots && expected < 0; ++i) {
      if (resolver->cache[i].expiry == 0) expected = i;
    }
  }
  ASSERT_EQ(3, Resolve(name, 0, 0, out));
  EXPECT_EQ(2, g_calls.load());
  EXPECT_EQ(name, resolver->cache[expected].host);
  EXPECT_GT(resolver->cache[expected].expiry, MonotonicMs());
}

TEST_F(DnsTest, NamesLongerThan255BytesAreRefused) {
  NSockAddr out[16];
  std::string longest(251, 'a');
  longest += ".com";  // 255 bytes
  EXPECT_EQ(3, Resolve(longest, 0, 0, out));
  EXPECT_EQ(longest, g_lastHost);
  EXPECT_EQ(0, Resolve(longest + "m", 0, 0, out));
  EXPECT_EQ(1, g_calls.load());
}

TEST_F(DnsTest, TimeoutReturnsEarlyAndTheLateAnswerFillsTheCache) {
  std::string name = Unique("slow");
  HeldLookup held;
  g_held = &held;
  NSockAddr out[16];
  EXPECT_EQ(0, Resolve(name, 0, 10, out));  // the lookup is still held: only the timeout can end this
  held.release.Open();
  WaitForEarlierLookups();
  EXPECT_EQ(3, Resolve(name, 0, 0, out));
  EXPECT_EQ(2, g_calls.load());  // the slow name and the later one; the third answer came from the cache
}

// A token that cannot cancel the wait (shielded task) must not swallow the resolver's answer.
TEST_F(DnsTest, TokenFiringDuringALookup) {
  for (int shield : {0, 1}) {
    std::string name = Unique("cancel");
    HeldLookup held;
    g_held = &held;
    NCancelToken token;
    CancelTokenInit(&token, nullptr);
    int n = -1;
    // The token fires while the lookup is held. A shielded task waits on for the answer, so the lookup
    // is released then; otherwise only after the task has given up.
    std::thread canceller([&] {
      held.entered.WaitOpen();
      CancelTokenCancel(&token);
      if (shield) held.release.Open();
    });
    RunInTask([&] {
      NTask* task = CurrentTask();
      TaskAttachCancelToken(task, &token);
      task->shield = shield;
      NDnsClient client;
      DnsClientInit(&client, CurrentTaskLoop());
      NSockAddr out[16];
      n = ResolveHost(&client, name.c_str(), out, 16, 0, 0);
    });
    canceller.join();
    EXPECT_EQ(shield ? 3 : 0, n) << shield;
    held.release.Open();
    WaitForEarlierLookups();  // the abandoned lookup ends before its gates and the token go away
    CancelTokenDestroy(&token);
  }
}

// The probe's lookup never returns, so the probe ends at all only because the exit hook gives up on it.
TEST(DnsExit, StuckLookupDoesNotHoldUpProcessExit) {
  ProbeResult r = RunProbe("NetWinProbe", "resolver-exit");
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0, r.exitCode) << r.out << r.err;
}

}  // namespace
