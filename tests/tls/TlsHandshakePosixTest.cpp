// The TLS client's connect, handshakes, reads and writes under the native sanitizers, against openssl
// s_server on 127.0.0.1. The client's stream is replaced here by a blocking POSIX socket stand-in (the
// native tree has no fibers), so the handshake code itself runs exactly as in the product.
// test-option: native-only timeout:180
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "NClasses/NSocks.h"
#include "NClasses/NTcpStream.h"
#include "NClasses/Async/NLoop.h"
#include "crypto/NMlKem.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

// Runs the client's handshake code against openssl and Node child processes. The stream functions
// at the top carry the client's bytes over a plain socket; Spawn starts each helper program, and
// StartServer waits until a server has told its port. Fetch then makes one whole connection:
// trust, settings, handshake, request, reply, teardown. The fixture makes the certificates once
// for its cases and keeps their folder in g_dir, which the server and client sides both read. The
// last test leaves TLS out and compares the hybrid key agreement with a separate implementation.
extern char** environ;

// The stream operations the TLS code calls, over a blocking socket. They stand in for the loop-driven
// stream of the product, which needs the Windows fibers.
NTcpStream* TcpStreamInit(NTcpStream* stream, NLoop* loop) {
  memset(stream, 0, sizeof(*stream));
  stream->loop = loop;
  // The zeroed value would be descriptor 0, a valid one that TcpStreamClose would then close.
  stream->socket = -1;
  return stream;
}

// May be called repeatedly: the descriptor is reset to -1, so a later TcpStreamDestroy does not
// close a number that has been reused meanwhile. netError is left alone, so a failed connect keeps
// its code.
void TcpStreamClose(NTcpStream* stream) {
  if (stream->socket >= 0) close(stream->socket);
  stream->socket = -1;
  stream->closed = 1;
}

void TcpStreamDestroy(NTcpStream* stream) { TcpStreamClose(stream); }

bool TcpConnectHost(NTcpStream* stream, const char* host, u16 port, u32 timeoutMs) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // Set before the first early return, so each failure path reports a connect error; only success
  // clears it.
  stream->netError = kTcpErrConnect;
  // Takes a numeric IPv4 address only. A host name makes inet_pton return 0 and the connect fails
  // without a lookup.
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) return false;
  // Close-on-exec keeps the socket out of programs started by Spawn; an inherited copy would hold
  // the connection open after our close.
  stream->socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stream->socket < 0) return false;
  if (connect(stream->socket, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    TcpStreamClose(stream);
    return false;
  }
  stream->netError = 0;
  return true;
}

// Returns the byte count, 0 when the peer has closed, -1 on an error and -2 when the time limit
// passes with nothing to read.
i32 TcpRead(NTcpStream* stream, void* buffer, i32 capacity, u32 timeoutMs) {
  pollfd p = {stream->socket, POLLIN, 0};
  // A limit of 0 becomes -1, which makes poll wait without end.
  i32 r = poll(&p, 1, timeoutMs ? static_cast<int>(timeoutMs) : -1);
  if (r == 0) return -2;
  if (r < 0) return -1;
  ssize_t n = recv(stream->socket, buffer, static_cast<size_t>(capacity), 0);
  return n < 0 ? -1 : static_cast<i32>(n);
}

// The peer here always reads, so a write never waits long enough to need its limit.
i32 TcpWriteAll(NTcpStream* stream, const void* bytes, i32 length, u32) {
  const char* p = static_cast<const char*>(bytes);
  for (i32 sent = 0; sent < length;) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; otherwise SIGPIPE would end the whole test program.
    ssize_t n = send(stream->socket, p + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
    if (n <= 0) return -1;
    sent += static_cast<i32>(n);
  }
  return length;
}

i32 TcpWrite(NTcpStream* stream, const void* bytes, i32 length) { return TcpWriteAll(stream, bytes, length, 0); }

// The proxy paths are not driven here (the Windows interop tests take them through real proxies).
bool Socks4Connect(NTcpStream*, const char*, u16, const char*, u16, const char*, u8, u32) { return false; }
bool Socks5Connect(NTcpStream*, const char*, u16, const char*, u16, const char*, const char*, u32) { return false; }

namespace {

// Folder of the generated certificates. Empty means that they have not been made, which SetUp
// turns into a failure.
std::string g_dir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts a program found on PATH with `extraEnv` ("NAME=value", may be null) added to the environment;
// its pid, with its standard output readable from *outPipe when that is given.
int Spawn(std::vector<std::string> args, int* outPipe, const char* extraEnv = nullptr) {
  std::vector<char*> argv;
  // The pointers refer to the strings of the by-value parameter, so args must not change until
  // posix_spawnp has returned.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (outPipe) {
    // Both ends are close-on-exec, so the child keeps only the copy that dup2 puts on descriptor
    // 1, where the flag is cleared.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  // A local copy because the environment array needs a writable pointer that stays valid through
  // the spawn.
  std::string extra = extraEnv ? extraEnv : "";
  if (extraEnv) env.push_back(&extra[0]);
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (outPipe) {
    // The parent has to give up its write end, or reading the pipe would never reach end of file
    // after the child exits.
    close(fds[1]);
    *outPipe = fds[0];
  }
  return pid;
}

// The defaults mean "not running": StopServer skips a pid or descriptor of -1, and callers take
// port 0 as a failed start.
struct Server {
  int pid = -1;
  int out = -1;
  int port = 0;
};

// openssl s_server -www with the leaf `key`; ready once it has printed "ACCEPT 127.0.0.1:<port>". The
// server takes its own port: one found free here and released could be taken by another test before it
// binds it.
Server StartServer(const std::string& key, const std::vector<std::string>& extra) {
  Server s;
  std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert",
                                   g_dir + "/" + key + ".pem", "-key", g_dir + "/" + key + ".key", "-www"};
  args.insert(args.end(), extra.begin(), extra.end());
  s.pid = Spawn(args, &s.out);
  std::string seen;
  char c;
  while (s.pid > 0 && (seen.find("ACCEPT") == std::string::npos || seen.back() != '\n') && read(s.out, &c, 1) == 1)
    seen += c;
  size_t at = seen.find("ACCEPT 127.0.0.1:");
  if (at != std::string::npos) s.port = atoi(seen.c_str() + at + strlen("ACCEPT 127.0.0.1:"));
  return s;
}

void StopServer(Server* s) {
  if (s->pid > 0) {
    kill(s->pid, SIGTERM);
    // Reaps the child, so no zombie remains. The pipe is closed only afterwards, so the server
    // never writes to a pipe without a reader while it shuts down.
    waitpid(s->pid, nullptr, 0);
  }
  if (s->out >= 0) close(s->out);
  s->pid = s->out = -1;
}

struct Fetched {
  bool ok = false;
  i32 error = 0;
  bool tls12 = false;
  u8 pskAccepted = 0;
  i32 ocspStatus = -2;
  std::string page;
};

Fetched Fetch(int port, bool requireOcsp, NTlsTicketCache* cache, const char* serverName = "localhost",
              const std::function<void(NTlsConn*)>& configure = nullptr) {
  Fetched f;
  NLoop loop;
  LoopInit(&loop);
  NTlsConn conn;
  TlsConnInit(&conn, &loop);
  std::string ca = ReadFile(g_dir + "/ca.pem");
  EXPECT_TRUE(TlsAddTrust(&conn, reinterpret_cast<const u8*>(ca.data()), static_cast<i32>(ca.size())));
  conn.requireOcsp = requireOcsp;
  conn.ticketCache = cache;
  // Runs after the defaults and before the handshake, so a case can override any setting made
  // above.
  if (configure) configure(&conn);
  // The address is always loopback while serverName is the name to verify, so a case can reach the
  // same server under a name its certificate does not have.
  f.ok = TlsConnect(&conn, "127.0.0.1", static_cast<u16>(port), serverName, 20000);
  f.error = conn.error;
  f.tls12 = conn.tls12;
  f.pskAccepted = conn.pskAccepted;
  f.ocspStatus = conn.ocspStatus;
  const char kRequest[] = "GET / HTTP/1.0\r\n\r\n";
  // sizeof counts the terminating zero, which must not be sent; 18 bytes go out.
  if (f.ok && TlsWrite(&conn, reinterpret_cast<const u8*>(kRequest), sizeof(kRequest) - 1) == sizeof(kRequest) - 1) {
    u8 buf[4096];
    // The request is HTTP/1.0, so the server closes after the page. A close, an error and a
    // timeout all end the loop, and callers judge by the text gathered.
    for (i32 n; (n = TlsRead(&conn, buf, sizeof(buf), 20000)) > 0;) f.page.append(reinterpret_cast<char*>(buf), n);
  }
  // The connection was set up with the loop, so it goes first. Everything the caller needs has
  // been copied into f by now.
  TlsConnDestroy(&conn);
  LoopDestroy(&loop);
  return f;
}

class TlsHandshakePosix : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_dir.empty() || access("/usr/bin/openssl", X_OK) != 0) return;
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char dir[] = "/tmp/nimbus-tls-XXXXXX";
    if (!mkdtemp(dir)) return;
    std::string self = __FILE__;
    std::string script = self.substr(0, self.rfind('/')) + "/peers/make-server-certs.sh";
    int pid = Spawn({"sh", script, dir, "p256", "ed25519", "rsa2048"}, nullptr);
    // Stays -1 when the script could not be started. A wait status of 0 means a normal exit with
    // code 0, and only then is the folder published in g_dir.
    int status = -1;
    if (pid > 0) waitpid(pid, &status, 0);
    if (status == 0) g_dir = dir;
  }
  static void TearDownTestSuite() {
    if (g_dir.empty()) return;
    int pid = Spawn({"rm", "-rf", g_dir}, nullptr);
    if (pid > 0) waitpid(pid, nullptr, 0);
    g_dir.clear();
  }
  void SetUp() override {
    // The order matters: a machine without openssl skips the case, while one that has it but got
    // no certificates fails.
    if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    ASSERT_FALSE(g_dir.empty()) << "the server certificates could not be made";
  }
};

TEST_F(TlsHandshakePosix, VerifiedHandshakesOfEachKind) {
  struct Case {
    const char* key;
    std::vector<std::string> args;
    bool tls12;
    const char* want;  // in s_server's status page
  };
  const Case kCases[] = {
      {"p256", {"-tls1_3", "-groups", "X25519", "-ciphersuites", "TLS_AES_128_GCM_SHA256"}, false,
       "TLS_AES_128_GCM_SHA256"},
      {"ed25519", {"-tls1_3", "-groups", "P-256", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"}, false,
       "TLS_CHACHA20_POLY1305_SHA256"},
      {"rsa2048", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"}, false, "TLS_AES_256_GCM_SHA384"},
      {"p256", {"-no_tls1_3", "-cipher", "ECDHE-ECDSA-AES128-GCM-SHA256"}, true, "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"rsa2048", {"-no_tls1_3", "-cipher", "ECDHE-RSA-AES256-GCM-SHA384", "-groups", "P-384"}, true,
       "ECDHE-RSA-AES256-GCM-SHA384"},
  };
  for (const Case& c : kCases) {
    Server s = StartServer(c.key, c.args);
    ASSERT_NE(s.port, 0) << c.key;
    Fetched f = Fetch(s.port, false, nullptr);
    // The results are already in f, so the server can go before the checks and is not left running
    // by a failed one.
    StopServer(&s);
    EXPECT_TRUE(f.ok) << c.key << " " << c.want << " error " << f.error;
    EXPECT_EQ(f.tls12, c.tls12) << c.want;
    EXPECT_NE(f.page.find(c.want), std::string::npos) << c.want << "\n" << f.page.substr(0, 300);
  }
}

TEST_F(TlsHandshakePosix, ResumptionAndStapledOcsp) {
  Server s = StartServer("p256", {"-tls1_3", "-cert_chain", g_dir + "/ca.pem", "-status_file",
                                  g_dir + "/ocsp-good.der"});
  ASSERT_NE(s.port, 0);
  NTlsTicketCache cache;
  TicketCacheInit(&cache);
  // The first connection must come first with an empty cache: it does a full handshake, checks the
  // staple and leaves a ticket. The second offers that ticket. It does not require OCSP, because a
  // resumed TLS 1.3 handshake carries no certificate message and so no staple.
  Fetched first = Fetch(s.port, true, &cache);
  Fetched second = Fetch(s.port, false, &cache);
  TicketCacheDestroy(&cache);
  StopServer(&s);
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.ocspStatus, 0);
  EXPECT_EQ(first.pskAccepted, 0);
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.pskAccepted, 1);
  EXPECT_NE(second.page.find("Reused"), std::string::npos) << second.page.substr(0, 300);
}

using Reports = std::vector<std::pair<i32, std::string>>;

// Copies the text into a string, so the list does not depend on how long the caller's buffer
// lives.
void Collect(i32 code, const char* text, void* user) { static_cast<Reports*>(user)->push_back({code, text}); }

TEST_F(TlsHandshakePosix, ProgressReports) {
  Server s = StartServer("p256", {"-tls1_3", "-ciphersuites", "TLS_AES_256_GCM_SHA384"});
  ASSERT_NE(s.port, 0);
  Reports good, refused;
  auto watch = [](Reports* r) {
    // Captures the pointer by value, since the parameter r is gone by the time Fetch calls the
    // inner function.
    return [r](NTlsConn* conn) {
      conn->progressCallback = Collect;
      conn->progressUser = r;
    };
  };
  Fetched ok = Fetch(s.port, false, nullptr, "localhost", watch(&good));
  Fetched bad = Fetch(s.port, false, nullptr, "other.test", watch(&refused));
  StopServer(&s);
  ASSERT_TRUE(ok.ok) << ok.error;
  // Must stop the case on a wrong count, because good[3] is read next.
  ASSERT_EQ(good.size(), 6u);
  // The certificate size differs between runs, as the certificates are made afresh. The number is
  // taken from the report and put back into the expected text, so the wording is compared exactly
  // and the size only by its lower bound.
  i32 certificateBytes = std::stoi(good[3].second);
  const Reports want = {{1, "localhost"},
                        {2, "TLS_AES_256_GCM_SHA384"},
                        {3, ""},
                        {4, std::to_string(certificateBytes) + " 字节"},
                        {5, "localhost"},
                        {6, ""}};
  EXPECT_EQ(good, want);
  EXPECT_GT(certificateBytes, 300);
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, 60);
  ASSERT_FALSE(refused.empty());
  // Only the last report is fixed here; the reports before the failure are left open.
  EXPECT_EQ(refused.back(), (std::pair<i32, std::string>{8, "证书链验证失败"}));
}

// Takes two digits at a time and ignores an odd last one; std::stoi throws on a pair that does not
// start with a hex digit.
std::vector<u8> FromHex(const std::string& hex) {
  std::vector<u8> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Our client share, answered by an independent ML-KEM-768 encapsulation and X25519 in Node, gives the
// same 64-byte secret on our side.
TEST(TlsHybridShare, AgreesWithAnIndependentServer) {
  if (access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "node is not installed (Debian package nodejs)";
  std::string self = __FILE__;
  std::string dir = self.substr(0, self.rfind('/'));
  std::string nodePath = "NODE_PATH=" + dir + "/data/npm";
  // The key material is computed from the round number, so each of the three rounds has different
  // inputs and a failure can be repeated exactly.
  for (u8 round = 1; round <= 3; ++round) {
    u8 x25519Private[32], d[32], z[32], share[kHybridClientShareBytes], dk[kMlKemDkBytes], secret[64];
    for (int i = 0; i < 32; ++i) {
      x25519Private[i] = static_cast<u8>(round * 31 + i);
      d[i] = static_cast<u8>(round * 17 + 3 * i);
      z[i] = static_cast<u8>(round * 5 + 7 * i);
    }
    ASSERT_TRUE(HybridKeyShareGenerate(x25519Private, d, z, share, dk));
    std::string hex;
    for (u8 b : share) {
      const char* digits = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    int out = -1;
    int pid = Spawn({"node", dir + "/peers/hybrid-server.js", hex}, &out, nodePath.c_str());
    ASSERT_GT(pid, 0);
    std::string text;
    char buf[4096];
    // Drains the pipe before waitpid. The other way round, a child blocked on a full pipe would
    // never exit and the test would hang.
    for (ssize_t n; (n = read(out, buf, sizeof(buf))) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out);
    int status = -1;
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0) << text;
    size_t line = text.find('\n');
    ASSERT_NE(line, std::string::npos) << text;
    std::vector<u8> serverShare = FromHex(text.substr(0, line));
    // The first output line is the server's share. The next 128 hex digits are the 64-byte secret,
    // and a newline after them is not read.
    std::vector<u8> want = FromHex(text.substr(line + 1, 128));
    // HybridSharedSecret gets a bare pointer without a length, so the share's size has to be
    // confirmed first.
    ASSERT_EQ(serverShare.size(), static_cast<size_t>(kHybridServerShareBytes));
    ASSERT_EQ(want.size(), 64u);
    ASSERT_TRUE(HybridSharedSecret(serverShare.data(), x25519Private, dk, secret));
    EXPECT_EQ(std::vector<u8>(secret, secret + 64), want) << "round " << int(round);
  }
}

}  // namespace
