// SOCKS connects against a scripted proxy (a thread that checks each request and answers with fixed
// bytes) and against real SOCKS servers from the host's packages (microsocks, danted), all on loopback.
// Exchanges that should succeed get the whole limit of the case: the servers are other programs of a
// machine that may be loaded, and only the cases about limits use short ones.
// test-option: timeout:120
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "LoopbackWin.h"
#include "NClasses/Async/NOsError.h"
#include "NClasses/NClock.h"
#include "NClasses/NSocks.h"
#include "NetTestSupport.h"
#include "TaskRunner.h"
#include "TestWait.h"
#include "UnixServiceWin.h"

namespace {

// Takes the bytes as a list because protocol messages contain zeros, at which a string built from
// a plain literal would end. Values above 127, such as 0xBB, are narrowed by the cast.
std::string Bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// One exchange: read exactly `expect.size()` bytes (recorded), then send `reply`. An empty reply with
// `silent` set keeps the connection open without answering.
struct Exchange {
  // Its length also tells the proxy how much to read. The proxy does not compare the contents; the
  // test does that later, using the recorded bytes.
  std::string expect;
  std::string reply;
};

// Serves a single connection on its own thread. The thread appends to got without a lock, so a
// test may read got only after Join, and must fill in script and holdOpen before Start.
struct ScriptedProxy {
  int listener = -1;
  int port = 0;
  std::vector<Exchange> script;
  std::vector<std::string> got;
  std::thread thread;
  bool holdOpen = false;  // after the script, wait for the client to close

  void Start() {
    // Listening begins before the thread starts, so port is known when Start returns and a client
    // can connect even if the thread has not reached its accept.
    listener = LoopbackListen(&port, false, 4);
    thread = std::thread([this] {
      int s = LoopbackAccept(listener);
      if (s < 0) return;
      LoopbackSetRecvTimeout(s, CaseLimitMs());
      for (const Exchange& e : script) {
        std::string buf(e.expect.size(), '\0');
        // A client that stops early leaves got shorter than script, which the tests notice by
        // comparing the counts.
        if (!LoopbackRecvAll(s, &buf[0], static_cast<int>(buf.size()))) break;
        got.push_back(buf);
        if (!e.reply.empty()) LoopbackSendAll(s, e.reply.data(), static_cast<int>(e.reply.size()));
      }
      // Keeps the socket open without answering, so the client has to end the exchange through its
      // own limit and not because the proxy closed.
      if (holdOpen) LoopbackRecvUntilClose(s, 1 << 20);
      LoopbackClose(s);
    });
  }
  // The client may give up before it ever connects (a limit used up before its first step): closing the
  // listener first ends the thread's accept, which would otherwise wait for it for ever.
  void Join() {
    LoopbackClose(listener);
    thread.join();
  }
};

// A copy of what the connect left in the stream, since the stream itself is destroyed before the
// task ends.
struct Outcome {
  bool ok = false;
  i32 net = 0;
  i32 os = 0;
  bool closed = false;
  std::string tunnel;  // bytes read through the tunnel after success
  u64 ms = 0;
};

// Runs the connect inside a task, because the stream is bound to the loop of the current task's
// scheduler. The time covers the connect alone, and RunInTask must have finished before the
// outcome is returned.
template <class F>
Outcome RunSocks(F connect) {
  Outcome o;
  RunInTask([&] {
    NTcpStream st;
    TcpStreamInit(&st, CurrentTask()->scheduler->loop);
    u64 start = MonotonicMs();
    o.ok = connect(&st);
    o.ms = MonotonicMs() - start;
    // Read before the tunnel is used, so the three fields describe the connect and not the read
    // that follows.
    o.net = st.netError;
    o.os = st.osError;
    o.closed = st.closed;
    if (o.ok) {
      char buf[16];
      // The scripted proxies send the final reply and "TUN" together. A connect that read past its
      // reply would swallow part of "TUN", and one that read too little would leave reply bytes in
      // front of it.
      i32 n = TcpRead(&st, buf, sizeof(buf), 2000);
      if (n > 0) o.tunnel.assign(buf, static_cast<size_t>(n));
    }
    TcpStreamDestroy(&st);
  });
  return o;
}

// A SOCKS4 reply is eight bytes: zero, a result code with 0x5A for granted, then a port and an
// address.
const std::string kGranted4 = Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0});

TEST(Socks4, RequestsAndReplies) {
  struct Case {
    const char* dest;
    const char* user;
    // Nonzero lets the proxy resolve the destination name. With zero the client resolves it first,
    // so "localhost" goes out as 127.0.0.1.
    u8 remote;
    std::string request;
    std::string reply;
    bool ok;
  };
  const Case kCases[] = {
      {"10.0.0.1", "u", 1, Bytes({4, 1, 0, 80, 10, 0, 0, 1, 'u', 0}), kGranted4 + "TUN", true},
      {"ex.test", nullptr, 1, Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, 'e', 'x', '.', 't', 'e', 's', 't', 0}),
       kGranted4 + "TUN", true},
      // Not IPv4 literals: sent as names.
      {"256.1.1.1", nullptr, 1, Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, '2', '5', '6', '.', '1', '.', '1', '.', '1', 0}),
       kGranted4 + "TUN", true},
      {"1.2.3", nullptr, 1, Bytes({4, 1, 0, 80, 0, 0, 0, 1, 0, '1', '.', '2', '.', '3', 0}), kGranted4 + "TUN", true},
      // Resolved here when the proxy may not resolve.
      {"localhost", "id", 0, Bytes({4, 1, 0, 80, 127, 0, 0, 1, 'i', 'd', 0}), kGranted4 + "TUN", true},
      {"10.0.0.1", nullptr, 0, Bytes({4, 1, 0, 80, 10, 0, 0, 1, 0}), Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0}), false},
      {"10.0.0.1", nullptr, 0, Bytes({4, 1, 0, 80, 10, 0, 0, 1, 0}), Bytes({4, 0x5A, 0, 0, 0, 0, 0, 0}), false},
      {"10.0.0.1", nullptr, 0, Bytes({4, 1, 0, 80, 10, 0, 0, 1, 0}), Bytes({0, 0x5A, 0}), false},  // short
  };
  for (const Case& c : kCases) {
    ScriptedProxy proxy;
    proxy.script = {{c.request, c.reply}};
    proxy.Start();
    Outcome o = RunSocks([&](NTcpStream* st) {
      return Socks4Connect(st, c.dest, 80, "127.0.0.1", static_cast<u16>(proxy.port), c.user, c.remote, CaseLimitMs());
    });
    proxy.Join();
    // Stops here if the request never arrived in full, because the next line reads got[0].
    ASSERT_EQ(1u, proxy.got.size()) << c.dest;
    EXPECT_EQ(c.request, proxy.got[0]) << c.dest;
    EXPECT_EQ(c.ok, o.ok) << c.dest;
    if (c.ok) {
      EXPECT_EQ("TUN", o.tunnel) << c.dest;
    } else {
      // A failed handshake closes the stream. The refusal code 0x5B, the wrong first byte and the
      // reply cut off after three bytes all end with the same error.
      EXPECT_TRUE(o.closed) << c.dest;
      EXPECT_EQ(kTcpErrConnect, o.net) << c.dest;
    }
  }
}

TEST(Socks4, ArgumentsAndLocalResolution) {
  // One character more than the 255 that are accepted at most.
  std::string longName(256, 'a');
  Outcome o = RunSocks([&](NTcpStream* st) { return Socks4Connect(st, longName.c_str(), 80, "127.0.0.1", 1, nullptr, 1, 0); });
  EXPECT_FALSE(o.ok);
  // Unlike a failed handshake, a refused argument leaves the stream open.
  EXPECT_FALSE(o.closed);
  o = RunSocks([&](NTcpStream* st) { return Socks4Connect(st, "", 80, "127.0.0.1", 1, nullptr, 1, 0); });
  EXPECT_FALSE(o.ok);
  // Local resolution needs an IPv4 answer.
  o = RunSocks([&](NTcpStream* st) { return Socks4Connect(st, "::1", 80, "127.0.0.1", 1, nullptr, 0, 1000); });
  EXPECT_FALSE(o.ok);
  // "::1" is an IPv6 address, and the four address bytes of a SOCKS4 request cannot hold one, so
  // this counts as a failure to resolve.
  EXPECT_EQ(kTcpErrResolve, o.net);
}

TEST(Socks5, Exchanges) {
  // Address type 3 is a name with its length in front, 7 for "ex.test". The last two bytes are
  // port 443, which is 0x01BB.
  const std::string connectName = Bytes({5, 1, 0, 3, 7, 'e', 'x', '.', 't', 'e', 's', 't', 0x01, 0xBB});
  const std::string okV4 = Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80});
  struct Case {
    const char* name;
    const char* dest;
    const char* user;
    const char* password;
    // The number of exchanges varies: greeting and connect, with a password step between them when
    // the proxy asks for one, or fewer when the proxy refuses early.
    std::vector<Exchange> script;
    bool ok;
  };
  std::string v6 = Bytes({5, 1, 0, 4});
  // Address type 4 takes 16 bytes, and ::1 is fifteen zeros and a one. The brackets around the
  // destination in the case below are not sent.
  v6 += std::string(15, '\0') + "\x01" + Bytes({0x01, 0xBB});
  const Case kCases[] = {
      {"no auth", "ex.test", nullptr, nullptr, {{Bytes({5, 1, 0}), Bytes({5, 0})}, {connectName, okV4 + "TUN"}}, true},
      {"user and password, IPv6 literal, bound name",
       "[::1]",
       "ab",
       "xyz",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})},
        {Bytes({1, 2, 'a', 'b', 3, 'x', 'y', 'z'}), Bytes({1, 0})},
        {v6, Bytes({5, 0, 0, 3, 5, 'a', 'b', 'c', 'd', 'e', 0, 80}) + "TUN"}},
       true},
      {"IPv4 literal", "10.1.2.3", nullptr, nullptr,
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {Bytes({5, 1, 0, 1, 10, 1, 2, 3, 0x01, 0xBB}), okV4 + "TUN"}}, true},
      // An empty password still offers authentication; the proxy choosing it then fails the call...
      {"empty password refused", "ex.test", "ab", "", {{Bytes({5, 2, 0, 2}), Bytes({5, 2})}}, false},
      // ...while a proxy choosing no authentication lets it proceed.
      {"empty password, no auth", "ex.test", "ab", "", {{Bytes({5, 2, 0, 2}), Bytes({5, 0})}, {connectName, okV4 + "TUN"}},
       true},
      {"auth chosen but not offered", "ex.test", nullptr, nullptr, {{Bytes({5, 1, 0}), Bytes({5, 2})}}, false},
      {"no acceptable method", "ex.test", nullptr, nullptr, {{Bytes({5, 1, 0}), Bytes({5, 0xFF})}}, false},
      {"wrong version", "ex.test", nullptr, nullptr, {{Bytes({5, 1, 0}), Bytes({4, 0})}}, false},
      {"auth rejected", "ex.test", "ab", "xyz",
       {{Bytes({5, 2, 0, 2}), Bytes({5, 2})}, {Bytes({1, 2, 'a', 'b', 3, 'x', 'y', 'z'}), Bytes({1, 1})}}, false},
      {"connection refused", "ex.test", nullptr, nullptr,
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {connectName, Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}, false},
      {"unknown address type", "ex.test", nullptr, nullptr,
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {connectName, Bytes({5, 0, 0, 9, 0, 0, 0, 0, 0, 0})}}, false},
      {"reply cut short", "ex.test", nullptr, nullptr,
       {{Bytes({5, 1, 0}), Bytes({5, 0})}, {connectName, Bytes({5, 0, 0, 3, 200, 'a'})}}, false},
  };
  for (const Case& c : kCases) {
    ScriptedProxy proxy;
    proxy.script = c.script;
    proxy.Start();
    Outcome o = RunSocks([&](NTcpStream* st) {
      return Socks5Connect(st, c.dest, 443, "127.0.0.1", static_cast<u16>(proxy.port), c.user, c.password,
                           CaseLimitMs());
    });
    proxy.Join();
    // An early end on the client's side would leave fewer requests than the script has. This check
    // also keeps the index into got within range in the next line.
    ASSERT_EQ(c.script.size(), proxy.got.size()) << c.name;
    for (size_t i = 0; i < c.script.size(); ++i) EXPECT_EQ(c.script[i].expect, proxy.got[i]) << c.name << " " << i;
    EXPECT_EQ(c.ok, o.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ("TUN", o.tunnel) << c.name;
    } else {
      EXPECT_TRUE(o.closed) << c.name;
      // Whichever step fails, from the greeting to the final reply, the caller sees this one code.
      EXPECT_EQ(kTcpErrConnect, o.net) << c.name;
    }
  }
}

TEST(Socks5, ArgumentChecks) {
  // SOCKS5 sends the length of a name in one byte, so 255 is the limit and 256 is refused.
  std::string longName(256, 'a');
  const char* dests[] = {"", longName.c_str()};
  for (const char* dest : dests) {
    Outcome o = RunSocks([&](NTcpStream* st) { return Socks5Connect(st, dest, 1, "127.0.0.1", 1, nullptr, nullptr, 0); });
    EXPECT_FALSE(o.ok);
    EXPECT_FALSE(o.closed);
    // Refused arguments set the same error as a failed handshake; closed is what tells the two
    // apart.
    EXPECT_EQ(kTcpErrConnect, o.net);
  }
  // A user without any password is refused, whereas the empty password in Exchanges is accepted
  // and offered to the proxy.
  Outcome o = RunSocks([&](NTcpStream* st) { return Socks5Connect(st, "a", 1, "127.0.0.1", 1, "user", nullptr, 0); });
  EXPECT_FALSE(o.ok);
  o = RunSocks([&](NTcpStream* st) { return Socks5Connect(st, "a", 1, "", 1, nullptr, nullptr, 0); });
  EXPECT_FALSE(o.ok);
}

// A proxy that stops answering: the overall limit ends the handshake, including limits so short that
// the time is used up exactly between two steps.
TEST(Socks5, SilentProxyTimesOut) {
  struct Case {
    u32 timeoutMs;
    bool afterGreeting;
  };
  // The proxy falls silent either after answering the greeting or from the start. The limits of 1
  // to 5 ms may run out in any step, and must give the same result wherever that happens.
  const Case kCases[] = {{300, true}, {300, false}, {1, false}, {2, false}, {3, false}, {5, true}};
  for (const Case& c : kCases) {
    ScriptedProxy proxy;
    proxy.holdOpen = true;
    // Without a script the proxy thread goes straight to waiting for the client to close.
    if (c.afterGreeting) proxy.script = {{Bytes({5, 1, 0}), Bytes({5, 0})}};
    proxy.Start();
    Outcome o = RunSocks([&](NTcpStream* st) {
      return Socks5Connect(st, "ex.test", 443, "127.0.0.1", static_cast<u16>(proxy.port), nullptr, nullptr, c.timeoutMs);
    });
    proxy.Join();
    EXPECT_FALSE(o.ok) << c.timeoutMs;
    EXPECT_EQ(kTcpErrTimeout, o.net) << c.timeoutMs;
    EXPECT_EQ(kIoTimedOut, o.os) << c.timeoutMs;
    // Checks that the call did not give up early, with 10 ms allowed for timer inaccuracy. The
    // very short limits are too close to that margin to be measured.
    if (c.timeoutMs == 300) {
      EXPECT_GE(o.ms, 290u);
    }
  }
}

// ---- real servers ----

// An echo server for the destination side.
struct Echo {
  int listener = -1;
  int port = 0;
  std::thread thread;
  // Serves the connections one after another, so a second client waits until the first has closed.
  // The count should be the number of tunnels the test expects to open.
  void Start(int connections) {
    listener = LoopbackListen(&port, false, 8);
    thread = std::thread([this, connections] {
      for (int i = 0; i < connections; ++i) {
        int s = LoopbackAccept(listener);
        if (s < 0) return;
        LoopbackSetRecvTimeout(s, 5000);
        char buf[64];
        int n;
        while ((n = TestSocketRecv(s, buf, sizeof(buf))) > 0) LoopbackSendAll(s, buf, n);
        LoopbackClose(s);
      }
    });
  }
  // Closing the listener ends an accept that is still waiting, which happens when fewer clients
  // came than planned. Without that the join would not return.
  void Stop() {
    // Unblock a pending accept by connecting once more if needed.
    LoopbackClose(listener);
    if (thread.joinable()) thread.join();
  }
};

// Returns text and not a flag, so a failed comparison prints which step went wrong. A read of
// fewer than four bytes gives a shorter string and fails as well.
std::string PingThroughTunnel(NTcpStream* st) {
  if (TcpWriteAll(st, "ping", 4, 0) != 4) return "write failed";
  char buf[8];
  i32 n = TcpRead(st, buf, 4, CaseLimitMs());
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "read " + std::to_string(n);
}

TEST(SocksRealServer, Microsocks) {
  if (!UnixFileExists("/usr/bin/microsocks")) GTEST_SKIP() << "microsocks is not installed (Debian package microsocks)";
  std::string dir = UnixTempDir("nimbus-microsocks");
  ASSERT_FALSE(dir.empty());
  UnixService open, authed;
  int openPort = LoopbackFreePort(), authPort = LoopbackFreePort();
  ASSERT_TRUE(UnixServiceStart("/usr/bin/microsocks -i 127.0.0.1 -p " + std::to_string(openPort), dir, openPort, &open));
  ASSERT_TRUE(UnixServiceStart("/usr/bin/microsocks -i 127.0.0.1 -p " + std::to_string(authPort) + " -u nimbus -P s3cret",
                               dir, authPort, &authed));
  Echo echo;
  // Two connections for three tries, because the one with the wrong password is turned away by the
  // proxy and does not reach the echo server.
  echo.Start(2);
  std::vector<std::string> replies;
  std::vector<bool> oks;
  RunInTask([&] {
    struct Try {
      int port;
      const char* user;
      const char* password;
    };
    const Try tries[] = {{openPort, nullptr, nullptr}, {authPort, "nimbus", "s3cret"}, {authPort, "nimbus", "wrong"}};
    for (const Try& t : tries) {
      NTcpStream st;
      TcpStreamInit(&st, CurrentTask()->scheduler->loop);
      bool ok = Socks5Connect(&st, "127.0.0.1", static_cast<u16>(echo.port), "127.0.0.1", static_cast<u16>(t.port),
                              t.user, t.password, CaseLimitMs());
      oks.push_back(ok);
      // Each try adds an entry, an empty one on failure, so the indexes used at the end of the
      // test exist whatever the outcome.
      replies.push_back(ok ? PingThroughTunnel(&st) : "");
      TcpStreamDestroy(&st);
    }
  });
  UnixServiceStop(&open);
  UnixServiceStop(&authed);
  UnixRemoveTempDir(dir);
  echo.Stop();
  EXPECT_EQ((std::vector<bool>{true, true, false}), oks);
  EXPECT_EQ("ping", replies[0]);
  EXPECT_EQ("ping", replies[1]);
}

TEST(SocksRealServer, Dante) {
  if (!UnixFileExists("/usr/sbin/danted")) GTEST_SKIP() << "danted is not installed (Debian package dante-server)";
  std::string dir = UnixTempDir("nimbus-danted");
  ASSERT_FALSE(dir.empty());
  int port = LoopbackFreePort();
  // Clients and destinations are both limited to loopback, connect is the one command allowed, and
  // no authentication is asked for.
  std::string conf = "logoutput: " + dir + "/danted.log\n"
                     "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                     "external: 127.0.0.1\n"
                     "clientmethod: none\n"
                     "socksmethod: none\n"
                     "user.privileged: root\n"
                     "user.unprivileged: nobody\n"
                     "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                     "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n";
  ASSERT_TRUE(UnixWriteFile(dir + "/danted.conf", conf));
  UnixService dante;
  // A server that does not start skips the test. The directory is left in place in that case,
  // because the skip message points to the log inside it.
  if (!UnixServiceStart("/usr/sbin/danted -f " + dir + "/danted.conf -p " + dir + "/danted.pid -N 1", dir, port, &dante)) {
    GTEST_SKIP() << "danted did not start (see " << dir << ")";
  }
  Echo echo;
  echo.Start(3);
  std::vector<std::string> replies;
  RunInTask([&] {
    // The three kinds are SOCKS4 with an address, SOCKS4 with a name resolved on the client's
    // side, and SOCKS5 without authentication, each through a new stream to the same proxy.
    for (int kind = 0; kind < 3; ++kind) {
      NTcpStream st;
      TcpStreamInit(&st, CurrentTask()->scheduler->loop);
      bool ok;
      if (kind == 0) {
        ok = Socks4Connect(&st, "127.0.0.1", static_cast<u16>(echo.port), "127.0.0.1", static_cast<u16>(port), "nimbus", 0, CaseLimitMs());
      } else if (kind == 1) {
        ok = Socks4Connect(&st, "localhost", static_cast<u16>(echo.port), "127.0.0.1", static_cast<u16>(port), nullptr, 0, CaseLimitMs());
      } else {
        ok = Socks5Connect(&st, "127.0.0.1", static_cast<u16>(echo.port), "127.0.0.1", static_cast<u16>(port), nullptr, nullptr, CaseLimitMs());
      }
      // The error code must be read before the stream is destroyed in the next line.
      replies.push_back(ok ? PingThroughTunnel(&st) : "connect failed " + std::to_string(st.netError));
      TcpStreamDestroy(&st);
    }
  });
  UnixServiceStop(&dante);
  UnixRemoveTempDir(dir);
  echo.Stop();
  EXPECT_EQ((std::vector<std::string>{"ping", "ping", "ping"}), replies);
}

}  // namespace
