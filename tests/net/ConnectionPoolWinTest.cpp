// The connection pool over unconnected stream and TLS records, with the pool's clock set by the test:
// slot choice and eviction, the 90 s idle expiry at its boundary, TLS parking, route keys and the
// ticket cache.
// test-option: win-only
#include <gtest/gtest.h>

#include <string>

#include "NClasses/NMemory.h"
#include "NClasses/NTcpStream.h"
#include "net/NConnectionPool.h"
#include "net/NHttpClient.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

namespace {

// Milliseconds, as the expiry tests count them. SetUp puts it back to 1000, so no test inherits
// the time an earlier one left.
u64 g_now = 0;
u64 TestClock() { return g_now; }

// The caller owns the result. Once it is stored in c_.plainConn, it is freed by the pool or by
// TearDown.
NTcpStream* NewStream() {
  NTcpStream* s = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
  TcpStreamInit(s, nullptr);
  return s;
}

NTlsConn* NewTls() {
  NTlsConn* t = static_cast<NTlsConn*>(MemAlloc(sizeof(NTlsConn)));
  TlsConnInit(t, nullptr);
  return t;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpClientInit(&c_, nullptr);
    ASSERT_TRUE(PoolEnsure(&c_));
    // Needs the pool that PoolEnsure has just made. Without this line, parking times would not
    // follow g_now.
    c_.pool->clock = TestClock;
    g_now = 1000;
  }
  void TearDown() override {
    PoolDestroy(&c_);
    // The current connection sits in the client and not in a slot, so it is released apart from
    // the parked ones. The pointer is then cleared before HttpClientDestroy runs.
    HttpFreeStream(c_.plainConn);
    c_.plainConn = nullptr;
    HttpFreeTls(c_.tlsConn);
    c_.tlsConn = nullptr;
    if (c_.ticketCache) {
      TicketCacheDestroy(c_.ticketCache);
      MemFree(c_.ticketCache);
      c_.ticketCache = nullptr;
    }
    HttpClientDestroy(&c_);
  }

  // Makes a new plain connection current for `key`, parking the current one.
  NTcpStream* UsePlain(const char* key) {
    NString k = StringFromCStr(key);
    // One call does both halves: it parks the current connection and makes a live one parked under
    // `key` current. A null plainConn afterwards means there was no match.
    PoolParkPlain(&c_, &k);
    if (!c_.plainConn) {
      c_.plainConn = NewStream();
      // The next park files the connection under plainKey, so it has to be set together with
      // plainConn.
      StringAssign(&c_.plainKey, &k);
    }
    StringRelease(&k);
    return c_.plainConn;
  }
  NTlsConn* UseTls(const char* key) {
    NString k = StringFromCStr(key);
    PoolTakeTls(&c_, &k);
    if (!c_.tlsConn) {
      c_.tlsConn = NewTls();
      StringAssign(&c_.tlsKey, &k);
    }
    StringRelease(&k);
    return c_.tlsConn;
  }
  // Looks at occupied slots only, and does not tell a plain connection from a TLS one under the
  // same text.
  bool Parked(const char* key) {
    for (const NHttpPoolSlot& s : c_.pool->slots)
      if ((s.stream || s.tls) && StringCompareCStr(&s.key, key) == 0) return true;
    return false;
  }
  NHttpClient c_;
};

}  // namespace

TEST_F(PoolTest, TheSeventhOriginEvictsTheOldestAndTwoSlotsStayEmpty) {
  const char* keys[] = {"o1", "o2", "o3", "o4", "o5", "o6", "o7", "o8"};
  for (const char* k : keys) {
    UsePlain(k);
    // Gives each parking its own time: o1 is parked at 1001, o2 at 1002, and o7 at 1007, so o1 is
    // clearly the oldest.
    ++g_now;
  }
  // o1..o7 were parked in turn (o8 is current): six slots, so o1 went when o7 came.
  EXPECT_FALSE(Parked("o1"));
  for (int i = 1; i < 7; ++i) EXPECT_TRUE(Parked(keys[i])) << keys[i];
  EXPECT_EQ(nullptr, c_.pool->slots[6].stream);
  EXPECT_EQ(nullptr, c_.pool->slots[7].stream);
  NTcpStream* o3 = nullptr;
  for (const NHttpPoolSlot& s : c_.pool->slots)
    if (StringCompareCStr(&s.key, "o3") == 0) o3 = s.stream;
  EXPECT_EQ(o3, UsePlain("o3")) << "taken back";
  EXPECT_FALSE(Parked("o3"));
}

TEST_F(PoolTest, IdleExpiryBoundaryAndNoReuse) {
  NTcpStream* a = UsePlain("a");
  NTcpStream* b = UsePlain("b");  // parks a at 1000
  g_now = 1000 + 90000;
  EXPECT_EQ(a, UsePlain("a")) << "parked exactly 90000 ms ago: reused";
  g_now = 1000 + 90000 + 90001;  // b was parked at 91000
  NString key = StringFromCStr("b");
  // Called directly because UsePlain would make a new connection and hide the null result.
  PoolParkPlain(&c_, &key);
  EXPECT_EQ(nullptr, c_.plainConn) << "parked 90001 ms ago: closed instead of reused";
  EXPECT_FALSE(Parked("b"));
  (void)b;

  // The old b has expired, so this makes a fresh one.
  UsePlain("b");
  UsePlain("c");  // parks the new b
  c_.pool->noReuse = 1;
  PoolParkPlain(&c_, &key);
  EXPECT_EQ(nullptr, c_.plainConn) << "nothing is taken while no-reuse is set";
  EXPECT_TRUE(Parked("b"));
  PoolDropHost(&c_, &key);
  EXPECT_FALSE(Parked("b"));
  StringRelease(&key);
}

TEST_F(PoolTest, TlsConnectionsParkApartFromPlainOnesUnderTheirKeys) {
  NTlsConn* t1 = UseTls("tls-a");
  UsePlain("tls-a");  // a plain connection under the same text is a different kind
  NTlsConn* t2 = UseTls("tls-b");
  EXPECT_NE(t1, t2);
  // The plain connection is still current and in no slot, so this can only be t1.
  EXPECT_TRUE(Parked("tls-a"));
  EXPECT_EQ(t1, UseTls("tls-a")) << "the TLS connection, not the plain one";
  EXPECT_EQ(t1, c_.tlsConn);
  (void)t2;
  // t2 was parked at 1000 when t1 was taken back, so at 91001 it is 90001 ms old.
  g_now += 90001;
  NString b = StringFromCStr("tls-b");
  PoolTakeTls(&c_, &b);
  EXPECT_EQ(nullptr, c_.tlsConn) << "expired: closed instead of reused";
  EXPECT_FALSE(Parked("tls-b"));
  StringRelease(&b);
  NString key = StringFromCStr("tls-a");
  PoolDropHost(&c_, &key);
  EXPECT_FALSE(Parked("tls-a"));
  StringRelease(&key);
}

TEST_F(PoolTest, TlsRouteKeysFollowEverySettingThatDecidesTrust) {
  std::string base;
  {
    NString k = HttpTlsRouteKey(&c_, "h", 443, "h", 443);
    base = StringData(&k);
    StringRelease(&k);
  }
  auto differs = [&](const char* what) {
    NString k = HttpTlsRouteKey(&c_, "h", 443, "h", 443);
    EXPECT_NE(base, std::string(StringData(&k))) << what;
    // Each check compares with the key just before it, so every setting must change the key by
    // itself, on top of those already made.
    base = StringData(&k);
    StringRelease(&k);
  };
  c_.tlsInsecure = 1;
  differs("insecure");
  c_.trustAnchors[0] = BytesFromData("anchor", 6);
  c_.trustAnchorCount = 1;
  differs("an anchor");
  BytesRelease(&c_.trustAnchors[0]);
  // Six bytes again, so a key built from only the count and lengths of the anchors would not
  // change.
  c_.trustAnchors[0] = BytesFromData("other!", 6);
  differs("another anchor of the same length");
  StringAssignCStr(&c_.pinnedKeys, "pin");
  differs("pins");
  c_.clientIdentityInUse = 1;
  c_.clientKeyBytes = BytesFromData("key", 3);
  differs("a client identity");
  NString plain = HttpPlainRouteKey(&c_, "h", 443, "h", 443);
  EXPECT_NE(base, std::string(StringData(&plain)));
  StringRelease(&plain);
}

TEST_F(PoolTest, TicketCacheIsMadeOnlyWhenUsed) {
  c_.sessionTickets = 0;
  EXPECT_EQ(nullptr, GetTicketCache(&c_));
  EXPECT_EQ(nullptr, c_.ticketCache);
  c_.sessionTickets = 1;
  NTlsTicketCache outside;
  TicketCacheInit(&outside);
  c_.sharedTicketCache = &outside;
  EXPECT_EQ(&outside, GetTicketCache(&c_));
  EXPECT_EQ(nullptr, c_.ticketCache) << "the client's own cache is never made beside an outside one";
  // Lets the client make its own cache, and leaves no pointer to a local that ends with this test.
  c_.sharedTicketCache = nullptr;
  NTlsTicketCache* own = GetTicketCache(&c_);
  EXPECT_NE(nullptr, own);
  EXPECT_EQ(own, GetTicketCache(&c_));
  TicketCacheDestroy(&outside);
}
