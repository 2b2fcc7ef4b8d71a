/*
 * Exercises the poller directly, without a loop: back end choice, waits with nothing registered,
 * and readiness that follows the registered interest. The back end name has to be set before
 * PollerCreate and can be cleared straight after it. The parameterised cases share a fixture with
 * one poller and a connected socket pair, where pair[0] is watched and pair[1] plays the peer.
 */
#include <gtest/gtest.h>

#include <string>

#include "NClasses/Async/NPoller.h"
#include "NClasses/NClock.h"
#include "NetTestSupport.h"

namespace {

TEST(PollerBackend, ChosenByEnvironment) {
  struct Case {
    const char* value;
    bool afd;
  };
  // The match is exact and case-sensitive: only "select" gives the fallback, while unset, empty,
  // longer or unknown values give AFD.
  static const Case kCases[] = {
      {nullptr, true}, {"select", false}, {"SELECT", true}, {"selectselectsele", true},  // 16 characters
      {"iocp", true},  {"", true},         {"other", true},
  };
  for (const Case& c : kCases) {
    SetIoBackendForTest(c.value);
    NPoller* p = PollerCreate();
    ASSERT_NE(nullptr, p) << (c.value ? c.value : "(unset)");
    EXPECT_EQ(c.afd, p->afd != nullptr) << (c.value ? c.value : "(unset)");
    PollerDestroy(p);
  }
  SetIoBackendForTest(nullptr);
}

TEST(PollerBackend, EmptyFallbackWaitsInsteadOfSpinning) {
  SetIoBackendForTest("select");
  NPoller* p = PollerCreate();
  // Cleared before the assertion, so a failed create cannot leave the override set for later
  // tests.
  SetIoBackendForTest(nullptr);
  ASSERT_NE(nullptr, p);
  NPollEvent ev[4];
  u64 start = MonotonicMs();
  // Even with no time limit the wait returns 0 when nothing is registered, but only after a pause,
  // so a caller that loops on it does not spin.
  EXPECT_EQ(0, PollerWait(p, ev, 4, -1));
  EXPECT_GE(MonotonicMs() - start, 30u);
  EXPECT_EQ(0, PollerWait(p, ev, 4, 0));
  // Bad arguments give -1, which stays distinct from the 0 of a wait without events.
  EXPECT_EQ(-1, PollerWait(p, ev, 0, 0));
  EXPECT_EQ(-1, PollerWait(nullptr, ev, 4, 0));
  EXPECT_FALSE(PollerAdd(p, 0, kPollReadable, nullptr));
  EXPECT_FALSE(PollerAdd(p, -1, kPollReadable, nullptr));
  EXPECT_FALSE(PollerModify(p, 1234, kPollReadable, nullptr));
  EXPECT_FALSE(PollerRemove(p, 1234));
  PollerDestroy(p);
}

class PollerTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    SetIoBackendForTest(GetParam());
    poller = PollerCreate();
    SetIoBackendForTest(nullptr);
    ASSERT_NE(nullptr, poller);
    ASSERT_TRUE(TestSocketPair(pair));
  }
  void TearDown() override {
    if (poller) PollerDestroy(poller);
    TestSocketClose(pair[0]);
    TestSocketClose(pair[1]);
  }
  // Waits until at least one event arrives or the time runs out.
  int WaitFor(NPollEvent* ev, int cap, int ms) {
    // The deadline is fixed once, so an early empty return only uses up time: with ms = 50 and a
    // first wait of 30, the next gets 20.
    u64 end = MonotonicMs() + static_cast<u64>(ms);
    for (;;) {
      u64 now = MonotonicMs();
      // Tested before subtracting because the times are unsigned and end - now would wrap once the
      // deadline has passed.
      int left = now >= end ? 0 : static_cast<int>(end - now);
      int n = PollerWait(poller, ev, cap, left);
      // An error (-1) also ends the loop. A zero remainder still gets one non-blocking poll before
      // giving up.
      if (n != 0 || left == 0) return n;
    }
  }
  NPoller* poller = nullptr;
  int pair[2];
  int cookie = 0;
};

TEST_P(PollerTest, ZeroTimeoutDoesNotBlock) {
  ASSERT_TRUE(PollerAdd(poller, pair[0], kPollReadable, &cookie));
  EXPECT_FALSE(PollerAdd(poller, pair[0], kPollReadable, &cookie));
  NPollEvent ev[4];
  // Nothing will ever become ready: a wait that blocked would never return.
  EXPECT_EQ(0, PollerWait(poller, ev, 4, 0));
}

TEST_P(PollerTest, ReadinessFollowsInterest) {
  NPollEvent ev[4];
  ASSERT_TRUE(PollerAdd(poller, pair[0], kPollReadable, &cookie));
  EXPECT_EQ(0, PollerWait(poller, ev, 4, 0));
  // Same interest again while the poll is pending: no spurious event.
  ASSERT_TRUE(PollerModify(poller, pair[0], kPollReadable, &cookie));
  EXPECT_EQ(0, WaitFor(ev, 4, 50));
  ASSERT_TRUE(PollerModify(poller, pair[0], kPollWritable, &cookie));
  ASSERT_EQ(1, WaitFor(ev, 4, 1000));
  EXPECT_EQ(&cookie, ev[0].cookie);
  EXPECT_EQ(-1, ev[0].reserved);
  EXPECT_EQ(kPollWritable, ev[0].events);

  // No interest: incoming data alone is not reported, but the peer's close is.
  ASSERT_TRUE(PollerModify(poller, pair[0], 0, &cookie));
  EXPECT_EQ(1, TestSocketSend(pair[1], "x", 1));
  EXPECT_EQ(0, WaitFor(ev, 4, 100));
  char byte;
  // Empties the socket, so the readable event at the end comes from the close and not from this
  // byte.
  ASSERT_EQ(1, TestSocketRecv(pair[0], &byte, 1));
  TestSocketClose(pair[1]);
  // Keeps TearDown from closing the old descriptor number again.
  pair[1] = -1;
  ASSERT_EQ(1, WaitFor(ev, 4, 1000));
  EXPECT_TRUE(ev[0].events & kPollHangup) << ev[0].events;
  EXPECT_FALSE(ev[0].events & kPollReadable);

  // With interest restored, the same closed peer now counts as readable, since a receive would
  // return at once.
  ASSERT_TRUE(PollerModify(poller, pair[0], kPollReadable, &cookie));
  ASSERT_EQ(1, WaitFor(ev, 4, 1000));
  EXPECT_TRUE(ev[0].events & kPollReadable);
}

TEST_P(PollerTest, RemoveWithPendingPollThenDestroy) {
  NPollEvent ev[4];
  ASSERT_TRUE(PollerAdd(poller, pair[0], kPollReadable, &cookie));
  EXPECT_EQ(0, PollerWait(poller, ev, 4, 0));
  EXPECT_TRUE(PollerRemove(poller, pair[0]));
  EXPECT_FALSE(PollerRemove(poller, pair[0]));
  EXPECT_EQ(1, TestSocketSend(pair[1], "x", 1));
  EXPECT_EQ(0, WaitFor(ev, 4, 50));  // a removed socket reports nothing
  // Adding the socket again must work straight after its removal.
  ASSERT_TRUE(PollerAdd(poller, pair[0], kPollReadable, &cookie));
  EXPECT_TRUE(PollerRemove(poller, pair[0]));
  PollerDestroy(poller);  // the cancelled request is drained here
  // TearDown skips a null poller, which avoids a second destroy.
  poller = nullptr;
}

// "iocp" is no special name: anything but "select" picks AFD.
INSTANTIATE_TEST_SUITE_P(Backends, PollerTest, ::testing::Values("iocp", "select"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'i' ? "Afd" : "Select");
                         });

}  // namespace
