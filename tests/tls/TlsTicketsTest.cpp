// The ticket cache: one slot per host, port and verification settings, lifetimes, eviction, single use;
// and the settings digest that keeps a ticket from one trust setting away from another.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

namespace {

// The cache is built and destroyed around each test, so entry counts start from zero and nothing a
// test stores can reach another.
class TicketCache : public ::testing::Test {
 protected:
  void SetUp() override { TicketCacheInit(&cache); }
  void TearDown() override { TicketCacheDestroy(&cache); }
  bool Store(const char* host, u16 port, u64 settings, u32 lifetime, u64 now, u8 fill = 1) {
    u8 ticket[8], secret[32];
    // Ticket and secret are filled with one byte value, so Take can tell from a single byte which
    // of several stores it got back.
    memset(ticket, fill, sizeof(ticket));
    memset(secret, fill, sizeof(secret));
    return TicketCacheStore(&cache, host, port, settings, ticket, 8, secret, 32, 0x1301, lifetime, 7, now);
  }
  bool Take(const char* host, u16 port, u64 settings, u64 now, u8* fill = nullptr) {
    NTlsTicket t;
    TicketInit(&t);
    bool ok = TicketCacheTake(&cache, host, port, settings, now, &t);
    // The byte is copied out before TicketRelease, which runs on a miss as well as on a hit.
    if (ok && fill) *fill = t.secret[0];
    TicketRelease(&t);
    return ok;
  }
  NTlsTicketCache cache;
};

TEST_F(TicketCache, KeysByHostPortAndSettings) {
  ASSERT_TRUE(Store("Example.TEST", 443, 1, 60, 1000, 1));
  ASSERT_TRUE(Store("example.test", 443, 1, 60, 1000, 2));  // replaces: same slot
  ASSERT_TRUE(Store("example.test", 8443, 1, 60, 1000, 3));
  ASSERT_TRUE(Store("example.test", 443, 2, 60, 1000, 4));  // other verification settings
  EXPECT_EQ(cache.entryCount, 3);
  u8 fill = 0;
  EXPECT_FALSE(Take("example.test", 443, 3, 1000));
  ASSERT_TRUE(Take("EXAMPLE.test", 443, 1, 1000, &fill));
  EXPECT_EQ(fill, 2);
  EXPECT_FALSE(Take("example.test", 443, 1, 1000));  // single use
  ASSERT_TRUE(Take("example.test", 443, 2, 1000, &fill));
  EXPECT_EQ(fill, 4);
}

TEST_F(TicketCache, LifetimeLimitsAndExpiry) {
  EXPECT_FALSE(Store("h", 1, 0, 0, 0));
  // The longest lifetime accepted is seven days, 604800 seconds; one second more is refused, and
  // so are a zero lifetime and an empty host.
  EXPECT_FALSE(Store("h", 1, 0, 604801, 0));
  EXPECT_FALSE(Store("", 1, 0, 60, 0));
  ASSERT_TRUE(Store("h", 1, 0, 10, 5000));
  // Lifetimes are in seconds but clock values in milliseconds: 10 seconds from 5000 end at 15000,
  // so 14999 still hits and 15000 itself misses.
  EXPECT_TRUE(Take("h", 1, 0, 5000 + 9999));
  ASSERT_TRUE(Store("h", 1, 0, 10, 5000));
  EXPECT_FALSE(Take("h", 1, 0, 5000 + 10000));
  EXPECT_EQ(cache.entryCount, 0);  // an expired ticket is removed when taken
}

TEST_F(TicketCache, EvictsTheOldest) {
  // h5 is stored at time 100 and the others at 150, so the victim is found by age and not by its
  // position.
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(Store(("h" + std::to_string(i)).c_str(), 1, 0, 60, 100 + (i == 5 ? 0 : 50)));
  ASSERT_TRUE(Store("new", 1, 0, 60, 200));
  EXPECT_EQ(cache.entryCount, 32);
  EXPECT_FALSE(Take("h5", 1, 0, 200));
  EXPECT_TRUE(Take("h0", 1, 0, 200));
  EXPECT_TRUE(Take("new", 1, 0, 200));
}

TEST(TlsConnectReply, StatusLines) {
  struct Case {
    const char* reply;
    i32 want;
  };
  // Wanted results are 1 for an accepted reply, -1 for a refused one and 0 while the blank line
  // that ends the headers has not arrived.
  const Case kCases[] = {
      {"HTTP/1.1 200 Connection established\r\n\r\n", 1},
      {"HTTP/1.0 200\r\nVia: x\r\n\r\n", 1},
      {"HTTP/1.1  200\tok\r\n\r\n", 1},
      {"HTTP/1.1 2000 x\r\n\r\n", -1},
      {"HTTP/1.0 407 Proxy Authentication Required\r\n\r\n", -1},
      {"HTTP/2 200 x\r\n\r\n", -1},
      {"HTTP/1.1 200 ok\r\n", 0},
  };
  for (const Case& c : kCases) {
    i32 end = 0;
    EXPECT_EQ(TlsParseConnectReply(reinterpret_cast<const u8*>(c.reply), static_cast<i32>(strlen(c.reply)), &end),
              c.want)
        << c.reply;
  }
  const char extra[] = "HTTP/1.1 200 ok\r\n\r\n\x16\x03\x03";
  i32 end = 0;
  ASSERT_EQ(TlsParseConnectReply(reinterpret_cast<const u8*>(extra), sizeof(extra) - 1, &end), 1);
  // sizeof counts the terminating null, so 23 less that null and the three trailing bytes gives
  // 19, the length of the reply alone.
  EXPECT_EQ(end, static_cast<i32>(sizeof(extra)) - 4);
}

}  // namespace
