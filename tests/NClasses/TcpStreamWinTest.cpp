// TCP streams over loopback, once per poller back end. The peer side is plain blocking Winsock code on
// a thread of its own.
// test-option: timeout:120
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/Async/NCancelToken.h"
#include "NClasses/Async/NOsError.h"
#include "NClasses/NAllocator.h"
#include "NClasses/NClock.h"
#include "NClasses/NDnsResolver.h"
#include "NClasses/NCondition.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRuntime.h"
#include "NClasses/NTcpStream.h"
#include "NetTestSupport.h"
#include "TaskRunner.h"
#include "TestGate.h"
#include "TestResets.h"

namespace {

NSockAddr Loopback(int port, bool ipv6 = false) {
  NSockAddr a;
  ParseSockAddr(&a, ipv6 ? "::1" : "127.0.0.1", static_cast<u16>(port));
  return a;
}

struct Blackhole {
  int listener = -1;
  int port = 0;
  std::vector<int> fillers;
  bool Open() {
    listener = LoopbackBlackhole(&port, &fillers);
    return listener >= 0;
  }
  ~Blackhole() {
    for (int s : fillers) LoopbackClose(s);
    LoopbackClose(listener);
  }
};

class TcpStreamTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { SetIoBackendForTest(GetParam()); }
  void TearDown() override { SetIoBackendForTest(nullptr); }
  static NLoop* Loop() { return CurrentTask()->scheduler->loop; }
};

TEST_P(TcpStreamTest, ConnectWriteReadToEndOfStream) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  std::string received;
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    char buf[5];
    if (LoopbackRecvAll(s, buf, 5)) received.assign(buf, 5);
    LoopbackSendAll(s, "0123456789", 10);
    LoopbackClose(s);
  });
  std::vector<int> reads;
  bool connected = false;
  i32 writeAfterEnd = 0;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    connected = TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000);
    if (!connected) return;
    EXPECT_TRUE(TcpSetNoDelay(&st, true));
    EXPECT_EQ(5, TcpWriteAll(&st, "hello", 5, 0));
    char buf[4];
    for (int i = 0; i < 4; ++i) reads.push_back(TcpRead(&st, buf, 4, 5000));
    writeAfterEnd = TcpWriteAll(&st, "x", 1, 0);
    TcpStreamDestroy(&st);
  });
  peer.join();
  LoopbackClose(listener);
  ASSERT_TRUE(connected);
  EXPECT_EQ("hello", received);
  EXPECT_EQ((std::vector<int>{4, 4, 2, 0}), reads);
  EXPECT_EQ(kIoNotConnected, writeAfterEnd);
}

TEST_P(TcpStreamTest, ReadTimeoutLeavesTheStreamUsable) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  Gate sendNow;
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    sendNow.WaitOpen();
    LoopbackSendAll(s, "late", 4);
    char b;
    LoopbackRecvAll(s, &b, 1);  // until the stream closes
    LoopbackClose(s);
  });
  i32 first = 0, second = 0;
  u64 waited = 0;
  std::string got;
  // The name goes through the resolver to the one address the peer listens on: the system's "localhost"
  // may name ::1 first, where another program can listen on the same port.
  DnsClearCacheForTests();
  DnsSetLookupForTests(LocalhostOnlyLookup);
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    ASSERT_TRUE(TcpConnectHost(&st, "localhost", static_cast<u16>(port), 5000));
    EXPECT_GE(st.resolveTimeMs, 0);
    char buf[16];
    u64 start = MonotonicMs();
    first = TcpRead(&st, buf, sizeof(buf), 100);
    waited = MonotonicMs() - start;
    sendNow.Open();
    second = TcpRead(&st, buf, sizeof(buf), 0);
    if (second > 0) got.assign(buf, static_cast<size_t>(second));
    EXPECT_EQ(kIoInvalidArgument, TcpRead(&st, nullptr, 4, 0));
    EXPECT_EQ(kIoInvalidArgument, TcpRead(&st, buf, 0, 0));
    TcpStreamDestroy(&st);
  });
  DnsSetLookupForTests(nullptr);
  DnsClearCacheForTests();
  // Also when the connect failed: the peer is let go and its accept ended.
  sendNow.Open();
  LoopbackClose(listener);
  peer.join();
  EXPECT_EQ(kIoTimedOut, first);
  EXPECT_GE(waited, 90u);
  EXPECT_EQ(4, second);
  EXPECT_EQ("late", got);
}

TEST_P(TcpStreamTest, ConnectFailures) {
  int refusedPort = LoopbackFreePort();
  Blackhole hole;
  ASSERT_TRUE(hole.Open());
  struct Result {
    bool ok;
    i32 net;
    i32 os;
    u64 ms;
  };
  std::vector<Result> results;
  RunInTask([&] {
    auto attempt = [&](auto connect) {
      NTcpStream st;
      TcpStreamInit(&st, Loop());
      u64 start = MonotonicMs();
      bool ok = connect(&st);
      results.push_back({ok, st.netError, st.osError, MonotonicMs() - start});
      TcpStreamDestroy(&st);
    };
    attempt([&](NTcpStream* st) { return TcpConnectHost(st, "127.0.0.1", static_cast<u16>(refusedPort), 3000); });
    NSockAddr hang = Loopback(hole.port);
    attempt([&](NTcpStream* st) { return TcpConnectAddr(st, &hang, 200); });
    NSockAddr two[2] = {Loopback(hole.port), Loopback(hole.port)};
    attempt([&](NTcpStream* st) { return TcpConnectRace(st, two, 2, 200); });
    NSockAddr none;
    SockAddrClear(&none);
    attempt([&](NTcpStream* st) { return TcpConnectAddr(st, &none, 200); });
    attempt([&](NTcpStream* st) { return TcpConnectHost(st, "[::1", 80, 200); });
  });
  ASSERT_EQ(5u, results.size());
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(kTcpErrConnect, results[0].net);
  EXPECT_EQ(kIoRefused, results[0].os);
  // A connect that times out reports the framework's timeout code as well as the network error.
  for (int i : {1, 2}) {
    EXPECT_FALSE(results[i].ok) << i;
    EXPECT_EQ(kTcpErrTimeout, results[i].net) << i;
    EXPECT_EQ(kIoTimedOut, results[i].os) << i;
    EXPECT_GE(results[i].ms, 190u) << i;
  }
  EXPECT_EQ(kTcpErrConnect, results[3].net);
  EXPECT_EQ(kTcpErrResolve, results[4].net);
}

TEST_P(TcpStreamTest, RaceStaggersAndFallsThrough) {
  int goodPort = 0;
  int good = LoopbackListen(&goodPort, false, 8);
  ASSERT_GE(good, 0);
  Blackhole hole;
  ASSERT_TRUE(hole.Open());
  int refusedPort = LoopbackFreePort();
  struct Case {
    std::vector<NSockAddr> records;
    bool staggered;
  };
  // A refused attempt starts the next at once: fifteen refusals before the good address end the race well
  // before the fourteen staggers of 250 ms that waiting after each would cost, however loaded the machine.
  std::vector<NSockAddr> refusals(15, Loopback(refusedPort, true));
  refusals.push_back(Loopback(goodPort));
  std::vector<Case> cases = {
      {{Loopback(hole.port), Loopback(goodPort)}, true},  // first attempt hangs: the next starts later
      {refusals, false},
  };
  std::vector<u64> times;
  std::vector<bool> oks;
  RunInTask([&] {
    for (Case& c : cases) {
      NTcpStream st;
      TcpStreamInit(&st, Loop());
      u64 start = MonotonicMs();
      oks.push_back(TcpConnectRace(&st, c.records.data(), static_cast<i32>(c.records.size()), 20000));
      times.push_back(MonotonicMs() - start);
      if (oks.back()) {
        EXPECT_EQ(2, TcpWriteAll(&st, "ok", 2, 0));
      }
      TcpStreamDestroy(&st);
    }
  });
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(oks[i]) << i;
    if (cases[i].staggered) {
      EXPECT_GE(times[i], 240u) << i;
    } else {
      EXPECT_LT(times[i], 14 * 250u) << i;
    }
  }
  for (size_t i = 0; i < cases.size(); ++i) LoopbackClose(LoopbackAccept(good));
  LoopbackClose(good);
}

TEST_P(TcpStreamTest, FamilyPreferenceAndBindAddress) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 8);
  ASSERT_GE(listener, 0);
  std::vector<i32> nets;
  std::vector<bool> oks;
  RunInTask([&] {
    i32 previous = SetThreadIpFamily(4);
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    SetThreadIpFamily(previous);
    EXPECT_EQ(4, st.familyPreference);
    NSockAddr v6[2] = {Loopback(port, true), Loopback(port, true)};
    oks.push_back(TcpConnectRace(&st, v6, 2, 1000));
    nets.push_back(st.netError);
    oks.push_back(TcpConnectAddr(&st, &v6[0], 1000));
    nets.push_back(st.netError);
    TcpStreamDestroy(&st);

    // A bind address of the other family fails every attempt with the bind error.
    NSockAddr v4[2] = {Loopback(port), Loopback(port)};
    for (int n : {2, 1}) {
      TcpStreamInit(&st, Loop());
      StringAssignCStr(&st.bindAddress, "::1");
      oks.push_back(TcpConnectRace(&st, v4, n, 1000));
      nets.push_back(st.netError);
      TcpStreamDestroy(&st);
    }
    // A bind address of the right family works.
    TcpStreamInit(&st, Loop());
    StringAssignCStr(&st.bindAddress, "127.0.0.1");
    oks.push_back(TcpConnectRace(&st, v4, 2, 1000));
    nets.push_back(st.netError);
    TcpStreamDestroy(&st);
  });
  LoopbackClose(listener);
  EXPECT_EQ((std::vector<bool>{false, false, false, false, true}), oks);
  EXPECT_EQ((std::vector<i32>{kTcpErrConnect, kTcpErrConnect, kTcpErrBind, kTcpErrBind, kTcpErrNone}), nets);
}

// A lookup that answers only once the test lets it, after the connect has given up on it.
struct HeldLookup {
  Gate release;
  Gate done;
};
HeldLookup* g_heldLookup = nullptr;

i32 SlowLookup(const char*, NSockAddr* out, i32) {
  HeldLookup* held = g_heldLookup;
  held->release.WaitOpen();
  ParseSockAddr(out, "127.0.0.1", 0);
  held->done.Open();
  return 1;
}

TEST(TcpConnectHostTimeout, ResolutionGetsHalfTheTime) {
  DnsClearCacheForTests();  // an answer cached by an earlier case would skip the slow lookup
  HeldLookup held;
  g_heldLookup = &held;
  DnsSetLookupForTests(SlowLookup);
  bool ok = true;
  i32 net = 0;
  u64 elapsed = 0;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, CurrentTask()->scheduler->loop);
    u64 start = MonotonicMs();
    ok = TcpConnectHost(&st, "slow.test", 80, 1000);
    elapsed = MonotonicMs() - start;
    net = st.netError;
    TcpStreamDestroy(&st);
  });
  held.release.Open();
  held.done.WaitOpen();  // the abandoned lookup is over before its gates go away
  DnsSetLookupForTests(nullptr);
  g_heldLookup = nullptr;
  EXPECT_FALSE(ok);
  // The lookup cannot answer before the connect has returned: the resolve error shows the cut, and the
  // time spent that the lookup had half of it.
  EXPECT_EQ(kTcpErrResolve, net);
  EXPECT_GE(elapsed, 450u);
}

TEST(TcpOrder, InterleavesFamilies) {
  struct Case {
    const char* in;
    bool ipv6First;
    const char* want;
  };
  static const Case kCases[] = {
      {"6644", true, "6464"}, {"6644", false, "4646"}, {"6664", true, "6466"},
      {"4444", true, "4444"}, {"4664", false, "4646"},
  };
  for (const Case& c : kCases) {
    NSockAddr a[4];
    for (int i = 0; i < 4; ++i) {
      SockAddrClear(&a[i]);
      a[i].family = static_cast<u8>(c.in[i] - '0');
      a[i].port = static_cast<u16>(i);
    }
    TcpOrderAddresses(a, 4, c.ipv6First);
    std::string got;
    for (int i = 0; i < 4; ++i) got += static_cast<char>('0' + a[i].family);
    EXPECT_EQ(c.want, got) << c.in;
  }
  // Each family keeps its own order.
  NSockAddr b[4];
  for (int i = 0; i < 4; ++i) {
    SockAddrClear(&b[i]);
    b[i].family = i < 2 ? 6 : 4;
    b[i].port = static_cast<u16>(i);
  }
  TcpOrderAddresses(b, 4, true);
  EXPECT_EQ(0, b[0].port);
  EXPECT_EQ(2, b[1].port);
  EXPECT_EQ(1, b[2].port);
  EXPECT_EQ(3, b[3].port);
}

TEST_P(TcpStreamTest, WriteAllWaitsForTheQueueAndFailsWhenClosed) {
  const int kBig = 4 << 20, kHuge = 32 << 20;  // the second is more than the socket buffers hold
  std::vector<char> data(kHuge);
  for (int i = 0; i < kHuge; ++i) data[i] = static_cast<char>(i * 7);
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  std::string slowGot;
  Gate closedByTask;
  Gate firstWriting;  // the peer starts reading only once the writer has had to wait for it
  std::thread peer([&] {
    // The first connection is read slowly to the end; the second is never read, and stays open until our
    // side has closed it (a close from the peer first would end the write with another error).
    int s = LoopbackAccept(listener);
    firstWriting.WaitOpen();
    slowGot = LoopbackRecvUntilClose(s, kBig + 1);
    LoopbackClose(s);
    int t = LoopbackAccept(listener);
    closedByTask.WaitOpen();
    LoopbackClose(t);
  });
  i32 full = 0, closedResult = 0;
  TaskJob job;
  NTcpStream second;
  bool firstStarted = false, secondReady = false;
  job.Run({[&] {
             NTcpStream st;
             TcpStreamInit(&st, Loop());
             ASSERT_TRUE(TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000));
             firstStarted = true;
             full = TcpWriteAll(&st, data.data(), kBig, 0);
             TcpStreamDestroy(&st);
             TcpStreamInit(&second, Loop());
             ASSERT_TRUE(TcpConnectHost(&second, "127.0.0.1", static_cast<u16>(port), 5000));
             secondReady = true;
             closedResult = TcpWriteAll(&second, data.data(), kHuge, 0);
             TcpStreamDestroy(&second);
           },
           [&] {
             // Both tasks share one thread: the first yields after setting a flag only inside the write
             // that follows it, so seeing the flag here means it is waiting there.
             while (!firstStarted) SleepFor(1);
             firstWriting.Open();
             while (!secondReady) SleepFor(1);
             TcpStreamClose(&second);  // while the first task waits for the queue to drain
             closedByTask.Open();
           }});
  firstWriting.Open();  // also when a task failed early
  closedByTask.Open();
  peer.join();
  LoopbackClose(listener);
  EXPECT_EQ(kBig, full);
  EXPECT_EQ(static_cast<size_t>(kBig), slowGot.size());
  EXPECT_TRUE(slowGot == std::string(data.begin(), data.begin() + kBig));
  EXPECT_EQ(kIoNotConnected, closedResult);
}

// A peer that stops reading holds a write only until its limit; what did not leave stays queued in
// order, so once the peer reads again it gets every byte written, and a later write without limit
// returns only after all of it.
TEST_P(TcpStreamTest, WriteAllEndsAtItsLimitAndKeepsTheRestQueued) {
  const int kHuge = 32 << 20;  // more than the socket buffers hold
  std::vector<char> data(kHuge);
  for (int i = 0; i < kHuge; ++i) data[i] = static_cast<char>(i * 13);
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  Gate limited;
  std::string got;
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    limited.WaitOpen();
    got = LoopbackRecvUntilClose(s, kHuge + 2);
    LoopbackClose(s);
  });
  i32 first = 0, second = 0;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    if (TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000)) {
      first = TcpWriteAll(&st, data.data(), kHuge, 300);
      limited.Open();
      second = TcpWriteAll(&st, "!", 1, 0);
    }
    TcpStreamDestroy(&st);
  });
  limited.Open();  // also when the connect failed
  peer.join();
  LoopbackClose(listener);
  EXPECT_EQ(kIoTimedOut, first);
  EXPECT_EQ(1, second);
  ASSERT_EQ(static_cast<size_t>(kHuge) + 1, got.size());
  EXPECT_TRUE(got == std::string(data.begin(), data.end()) + "!");
}

// An allocator that refuses everything, to make the send queue unable to grow.
void* RefuseAllocate(NAllocator*, u64) { return nullptr; }
void* RefuseReallocate(NAllocator*, void*, u64) { return nullptr; }
void* RefuseZeroed(NAllocator*, i32, u64) { return nullptr; }
void IgnoreFree(NAllocator*, void*) {}
const NAllocatorOps kRefusingOps = {AllocatorBaseDestroy, RefuseAllocate, RefuseReallocate, RefuseZeroed,
                                    IgnoreFree,           AllocatorAlignedAllocate, AllocatorAlignedFree};

TEST_P(TcpStreamTest, PartialWriteIsNotReportedAsSuccess) {
  const int kBig = 32 << 20;
  std::vector<char> data(kBig, 'z');
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  Gate done;
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    done.WaitOpen();  // reads nothing, so the socket buffers fill up
    LoopbackClose(s);
  });
  i32 result = 0;
  i32 osError = 0;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    ASSERT_TRUE(TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000));
    NAllocator refusing = {&kRefusingOps};
    NAllocator** arenas = RuntimeArenas();
    NAllocator* saved = arenas[1];
    u32 savedArena = ThreadArena();
    arenas[1] = &refusing;
    SetThreadArena(1);
    result = TcpWriteAll(&st, data.data(), kBig, 0);
    SetThreadArena(savedArena);
    arenas[1] = saved;
    osError = st.osError;
    TcpStreamDestroy(&st);
  });
  done.Open();
  peer.join();
  LoopbackClose(listener);
  EXPECT_EQ(kIoNoMemory, result);
  EXPECT_EQ(kIoNoMemory, osError);
}

struct SelfDestroy {
  NTcpStream* stream;
  int calls = 0;
};

void DestroyOnClose(NTcpStream* s, void* user) {
  SelfDestroy* d = static_cast<SelfDestroy*>(user);
  ++d->calls;
  TcpStreamDestroy(s);
}

TEST_P(TcpStreamTest, DestroyFromTheCloseCallback) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    LoopbackSendAll(s, "bye", 3);
    LoopbackClose(s);
  });
  SelfDestroy d;
  RunInTask([&] {
    NTcpStream* st = static_cast<NTcpStream*>(MemAlloc(sizeof(NTcpStream)));
    TcpStreamInit(st, Loop());
    d.stream = st;
    ASSERT_TRUE(TcpConnectHost(st, "127.0.0.1", static_cast<u16>(port), 5000));
    st->closeCallback = DestroyOnClose;
    st->closeUser = &d;
    // The peer's data and close arrive while nobody reads: the event handler closes the stream, whose
    // callback destroys it.
    while (d.calls == 0) SleepFor(1);
    MemFree(st);
  });
  peer.join();
  LoopbackClose(listener);
  EXPECT_EQ(1, d.calls);
}

void CancelFromLoop(void* token) { CancelTokenCancel(static_cast<NCancelToken*>(token)); }

TEST_P(TcpStreamTest, CancelledReadKeepsTheBytesForLater) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  Gate cancelled_;  // the first read has returned: the peer sends only then
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    cancelled_.WaitOpen();
    LoopbackSendAll(s, "data", 4);
    char b;
    LoopbackRecvAll(s, &b, 1);
    LoopbackClose(s);
  });
  NCancelToken token;
  CancelTokenInit(&token, nullptr);
  i32 cancelled = 0, later = 0;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    ASSERT_TRUE(TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000));
    TaskAttachCancelToken(CurrentTask(), &token);
    // The timer fires on the loop once this task waits inside TcpRead: the cancel meets a pending read.
    LoopAddOneShotTimer(Loop(), 0, CancelFromLoop, &token);
    char buf[8];
    cancelled = TcpRead(&st, buf, sizeof(buf), 0);
    cancelled_.Open();
    CurrentTask()->cancelCheck = nullptr;
    later = TcpRead(&st, buf, sizeof(buf), 0);
    TcpStreamDestroy(&st);
  });
  cancelled_.Open();
  peer.join();
  LoopbackClose(listener);
  CancelTokenDestroy(&token);
  EXPECT_EQ(kIoCancelled, cancelled);
  EXPECT_EQ(4, later);
}

// A peer sends far more than a stream buffers while nobody reads: the stream stops reading at its bound
// instead of buffering everything, and a reader then gets every byte, in order.
TEST_P(TcpStreamTest, UnreadBytesStayBoundedUntilRead) {
  int port = 0;
  int listener = LoopbackListen(&port, false, 4);
  ASSERT_GE(listener, 0);
  const int kTotal = 12 << 20;
  const int kBlock = 1 << 16;
  std::thread peer([&] {
    int s = LoopbackAccept(listener);
    std::vector<char> block(kBlock);
    for (int sent = 0; sent < kTotal; sent += kBlock) {
      for (int i = 0; i < kBlock; ++i) block[i] = static_cast<char>((sent + i) % 251);
      if (!LoopbackSendAll(s, block.data(), kBlock)) break;
    }
    LoopbackClose(s);
  });
  i32 largest = 0;
  bool paused = false;
  i64 total = 0;
  i64 firstWrong = -1;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, Loop());
    ASSERT_TRUE(TcpConnectHost(&st, "127.0.0.1", static_cast<u16>(port), 5000));
    // Nobody reads: the loop takes readable events until the stream stops reading (or, were there no
    // bound, until everything sits in its buffer).
    while (!st.readPaused && !st.closed && st.recvLength - st.recvConsumed < kTotal) {
      SleepFor(1);
      largest = std::max(largest, st.recvLength - st.recvConsumed);
    }
    paused = st.readPaused;
    std::vector<char> buf(kBlock);
    for (;;) {
      i32 n = TcpRead(&st, buf.data(), kBlock, 0);
      if (n <= 0) break;
      largest = std::max(largest, st.recvLength - st.recvConsumed);
      for (i32 i = 0; i < n && firstWrong < 0; ++i) {
        if (buf[i] != static_cast<char>((total + i) % 251)) firstWrong = total + i;
      }
      total += n;
    }
    TcpStreamDestroy(&st);
  });
  peer.join();
  LoopbackClose(listener);
  EXPECT_TRUE(paused);
  EXPECT_LE(largest, kTcpReceiveBound + static_cast<i32>(kLoopScratchBytes));
  EXPECT_EQ(kTotal, total);
  EXPECT_EQ(-1, firstWrong);
}

INSTANTIATE_TEST_SUITE_P(Backends, TcpStreamTest, ::testing::Values("default", "select"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == 'd' ? "Default" : "Select");
                         });

}  // namespace
