// The TLS client against real servers on loopback started by the tests (openssl s_server, gnutls-serv),
// over the Windows socket path. Certificates and keys are made afresh for each run by
// tests/tls/peers/make-server-certs.sh.
// test-option: timeout:300
// test-option: link:-Wl,--wrap=_Z11RandomBytesPvi
#include <gtest/gtest.h>

#include <ctype.h>
#include <string.h>
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "ElevationStandIn.h"
#include "LoopbackWin.h"
#include "RandomStandIn.h"
#include "SuiteEnvironment.h"
#include "TaskRunner.h"
#include "UnixServiceWin.h"
#include "tls/NTlsConn.h"
#include "tls/NTlsTickets.h"

namespace {

std::string g_dir;  // made once per program

std::string ScriptDir() {
  std::string self = __FILE__;
  return self.substr(0, self.rfind('/')) + "/peers";
}

class TlsInterop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_dir.empty() || !UnixFileExists("/usr/bin/openssl")) return;
    std::string dir = UnixTempDir("nimbus-tls");
    if (dir.empty()) return;
    std::string script = "sh '" + ScriptDir() + "/make-server-certs.sh' '" + dir + "'";
    if (UnixRunScriptUntil(script, dir + "/done")) g_dir = dir;
  }
  void SetUp() override {
    if (!UnixFileExists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    ASSERT_FALSE(g_dir.empty()) << "the server certificates could not be made";
  }
  void TearDown() override {
    for (UnixService& s : services_) UnixServiceStop(&s);
    services_.clear();
  }
  // Starts `openssl s_server -www` with the leaf `key` and extra arguments; the port, or 0. A server that
  // is reached by the name "localhost" through a proxy, which resolves the name itself (to ::1 first on a
  // stock system), gets a twin on the same port of ::1 where the machine has it.
  int OpenSsl(const std::string& key, const std::string& args, bool byName = false) {
    int port = LoopbackFreePort();
    for (bool ipv6 : {false, true}) {
      if (ipv6 && !(byName && LoopbackHasIpv6())) break;
      UnixService s;
      std::string cmd = std::string("openssl s_server -accept ") + (ipv6 ? "[::1]:" : "127.0.0.1:") +
                        std::to_string(port) + " -cert " + g_dir + "/" + key + ".pem -key " + g_dir + "/" + key +
                        ".key -www " + args;
      if (!UnixServiceStart(cmd, g_dir, port, &s, ipv6)) return 0;
      services_.push_back(s);
    }
    return port;
  }
  std::string Pin(const std::string& key) {
    std::string pin = UnixReadFile(g_dir + "/" + key + ".pin");
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    return pin;
  }
  std::vector<UnixService> services_;
};

struct Fetched {
  bool ok = false;
  i32 error = 0;
  bool tls12 = false;
  u16 suite = 0;
  u8 pskAccepted = 0;
  u8 ticketStored = 0;
  i32 ocspStatus = -2;
  std::string alpn;
  std::string page;
};

// Connects, sends a request and reads the reply until the server closes.
Fetched Fetch(int port, const std::function<void(NTlsConn*)>& configure, const char* serverName = "localhost",
              const std::string& request = "GET / HTTP/1.0\r\n\r\n") {
  Fetched f;
  RunInTask([&] {
    NTlsConn conn;
    TlsConnInit(&conn, CurrentTask()->scheduler->loop);
    configure(&conn);
    f.ok = TlsConnect(&conn, "127.0.0.1", static_cast<u16>(port), serverName, 20000);
    f.error = conn.error;
    f.tls12 = conn.tls12;
    f.suite = conn.suite;
    f.pskAccepted = conn.pskAccepted;
    f.ocspStatus = conn.ocspStatus;
    f.alpn = TlsGetAlpn(&conn);
    if (f.ok && TlsWrite(&conn, reinterpret_cast<const u8*>(request.data()), static_cast<i32>(request.size())) ==
                    static_cast<i32>(request.size())) {
      u8 buf[4096];
      for (i32 n; (n = TlsRead(&conn, buf, sizeof(buf), 20000)) > 0;) f.page.append(reinterpret_cast<char*>(buf), n);
    }
    f.ticketStored = conn.ticketStored;
    TlsConnDestroy(&conn);
  });
  return f;
}

TEST_F(TlsInterop, Tls13KeyTypesSchemesAndSuites) {
  struct Case {
    const char* key;
    const char* args;
    u16 suite;
    const char* want;  // in s_server's status page
  };
  const Case kCases[] = {
      {"p256", "-tls1_3 -groups X25519 -ciphersuites TLS_AES_256_GCM_SHA384", 0x1302, "TLS_AES_256_GCM_SHA384"},
      {"p256", "-tls1_3 -groups P-256 -ciphersuites TLS_AES_128_GCM_SHA256", 0x1301, "TLS_AES_128_GCM_SHA256"},
      {"p384", "-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", 0x1303, "TLS_CHACHA20_POLY1305_SHA256"},
      {"p521", "-tls1_3", 0x1301, "TLSv1.3"},
      {"ed25519", "-tls1_3", 0x1301, "TLSv1.3"},
      {"rsa2048", "-tls1_3 -sigalgs rsa_pss_rsae_sha256", 0x1301, "TLSv1.3"},
      {"rsa2048", "-tls1_3 -sigalgs rsa_pss_rsae_sha384", 0x1301, "TLSv1.3"},
      {"rsa4096", "-tls1_3 -sigalgs rsa_pss_rsae_sha512", 0x1301, "TLSv1.3"},
  };
  for (const Case& c : kCases) {
    int port = OpenSsl(c.key, c.args);
    ASSERT_NE(port, 0) << c.key;
    std::string pin = Pin(c.key);
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      TlsSetInsecure(conn, true);  // the pin still binds the server key
      TlsSetPinnedKeys(conn, pin.c_str());
    });
    EXPECT_TRUE(f.ok) << c.key << " " << c.args << " error " << f.error;
    EXPECT_FALSE(f.tls12);
    EXPECT_EQ(f.suite, c.suite) << c.key << " " << c.args;
    EXPECT_NE(f.page.find(c.want), std::string::npos) << c.key << " " << c.args << "\n" << f.page.substr(0, 300);
  }
}

// The hex block after "label:" in `openssl pkey -text` output, as bytes.
std::vector<u8> KeyField(const std::string& text, const std::string& label) {
  std::vector<u8> out;
  size_t at = text.find("\n" + label + ":");
  if (at == std::string::npos) return out;
  at = text.find('\n', at + 1);
  for (; at + 1 < text.size() && (text[at + 1] == ' ' || text[at + 1] == '\t'); at = text.find('\n', at + 1)) {
    size_t end = text.find('\n', at + 1);
    std::string line = text.substr(at + 1, end - at - 1);
    for (size_t i = 0; i + 1 < line.size(); ++i) {
      if (isxdigit(static_cast<u8>(line[i])) && isxdigit(static_cast<u8>(line[i + 1]))) {
        out.push_back(static_cast<u8>(std::stoi(line.substr(i, 2), nullptr, 16)));
        i += 2;
      }
    }
    if (end == std::string::npos) break;
  }
  return out;
}

// The last `n` bytes of a big-endian field (openssl adds a leading zero byte to some).
void CopyTail(const std::vector<u8>& field, u8* out, size_t n) {
  size_t take = field.size() < n ? field.size() : n;
  memset(out, 0, n);
  memcpy(out + n - take, field.data() + field.size() - take, take);
}

std::vector<u8> Strip(std::vector<u8> v) {
  while (v.size() > 1 && v[0] == 0) v.erase(v.begin());
  return v;
}

NTlsClientIdentity IdentityOf(const std::string& key) {
  NTlsClientIdentity id;
  ClientIdentityInit(&id);
  std::string text = "\n" + UnixReadFile(g_dir + "/" + key + ".keytext");
  if (key == "ed25519") {
    id.keyType = kClientKeyEd25519;
    CopyTail(KeyField(text, "priv"), id.ed25519KeyPair, 32);
    CopyTail(KeyField(text, "pub"), id.ed25519KeyPair + 32, 32);
    memcpy(id.ed25519Public, id.ed25519KeyPair + 32, 32);
  } else if (key == "p256" || key == "p384") {
    size_t c = key == "p256" ? 32 : 48;
    id.keyType = key == "p256" ? kClientKeyP256 : kClientKeyP384;
    CopyTail(KeyField(text, "priv"), id.ecPrivate, c);
    CopyTail(KeyField(text, "pub"), id.ecPublic, 2 * c);
  } else {
    id.keyType = kClientKeyRsa;
    std::vector<u8> n = Strip(KeyField(text, "modulus")), d = Strip(KeyField(text, "privateExponent"));
    memcpy(id.rsaModulus, n.data(), n.size());
    id.rsaModulusLength = static_cast<i32>(n.size());
    memcpy(id.rsaPrivateExponent, d.data(), d.size());
    id.rsaPrivateExponentLength = static_cast<i32>(d.size());
    const u8 e[3] = {1, 0, 1};
    memcpy(id.rsaPublicExponent, e, 3);
    id.rsaPublicExponentLength = 3;
  }
  return id;
}

std::vector<u8> Der(const std::string& key) {
  std::string der = UnixReadFile(g_dir + "/" + key + ".der");
  return std::vector<u8>(der.begin(), der.end());
}

TEST_F(TlsInterop, Tls12SuitesCurvesAndSignatures) {
  struct Case {
    const char* key;
    const char* args;
    const char* want;
  };
  const Case kCases[] = {
      {"p256", "-cipher ECDHE-ECDSA-AES128-GCM-SHA256 -groups P-256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"p384", "-cipher ECDHE-ECDSA-AES256-GCM-SHA384 -groups P-384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"rsa2048", "-cipher ECDHE-RSA-AES128-GCM-SHA256 -groups P-384 -sigalgs RSA+SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
      {"rsa2048", "-cipher ECDHE-RSA-AES256-GCM-SHA384 -groups P-256 -sigalgs rsa_pss_rsae_sha384",
       "ECDHE-RSA-AES256-GCM-SHA384"},
      {"rsa4096", "-cipher ECDHE-RSA-AES256-GCM-SHA384 -sigalgs RSA+SHA512", "ECDHE-RSA-AES256-GCM-SHA384"},
  };
  for (const Case& c : kCases) {
    int port = OpenSsl(c.key, std::string("-no_tls1_3 ") + c.args);
    ASSERT_NE(port, 0) << c.key;
    std::string pin = Pin(c.key);
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      TlsSetInsecure(conn, true);
      TlsSetPinnedKeys(conn, pin.c_str());
    });
    EXPECT_TRUE(f.ok) << c.key << " " << c.args << " error " << f.error;
    EXPECT_TRUE(f.tls12) << c.args;
    EXPECT_NE(f.page.find(c.want), std::string::npos) << c.args << "\n" << f.page.substr(0, 400);
  }
}

TEST_F(TlsInterop, Refusals) {
  struct Case {
    const char* what;
    const char* key;
    const char* args;
    bool pinned;       // pin the server's own key (else a pin of another key)
    i32 error;
  };
  const Case kCases[] = {
      {"RSA key exchange", "rsa2048", "-no_tls1_3 -cipher AES128-GCM-SHA256", true, 35},
      {"CBC suite", "rsa2048", "-no_tls1_3 -cipher ECDHE-RSA-AES128-SHA256", true, 35},
      {"X25519-only TLS 1.2", "p256", "-no_tls1_3 -groups X25519", true, 35},
      {"RSA-1024 leaf", "rsa1024", "-tls1_3 -cipher DEFAULT:@SECLEVEL=0", true, 60},
      {"another key's pin", "p256", "-tls1_3", false, 90},
  };
  for (const Case& c : kCases) {
    int port = OpenSsl(c.key, c.args);
    ASSERT_NE(port, 0) << c.what;
    std::string pin = Pin(c.pinned ? c.key : "p384");
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      TlsSetInsecure(conn, true);
      TlsSetPinnedKeys(conn, pin.c_str());
    });
    EXPECT_FALSE(f.ok) << c.what;
    EXPECT_EQ(f.error, c.error) << c.what;
  }
}

TEST_F(TlsInterop, DowngradeSentinel) {
  std::string pin = Pin("p256");
  Fetched f;
  int port;
  // No common TLS 1.3 suite: the retry with TLS 1.2 meets a server that could do TLS 1.3 and says so
  // in its random, which ends the handshake.
  port = OpenSsl("p256", "-ciphersuites TLS_AES_128_GCM_SHA256");
  ASSERT_NE(port, 0);
  f = Fetch(port, [&](NTlsConn* conn) {
    const u16 chacha = 0x1303;
    TlsSetCipherSuites(conn, &chacha, 1);
    TlsSetInsecure(conn, true);
    TlsSetPinnedKeys(conn, pin.c_str());
  });
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, 35);
}

TEST_F(TlsInterop, AlpnAndUnverifiedTickets) {
  int port = OpenSsl("p256", "-tls1_3 -alpn h2,http/1.1");
  ASSERT_NE(port, 0);
  NTlsTicketCache cache;
  TicketCacheInit(&cache);
  const char* names[] = {"http/1.1"};
  for (int i = 0; i < 2; ++i) {
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      TlsSetInsecure(conn, true);
      TlsSetAlpn(conn, names, 1);
      conn->ticketCache = &cache;
    });
    EXPECT_TRUE(f.ok);
    EXPECT_EQ(f.alpn, "http/1.1");
    // Tickets from a connection that did not verify its server are never kept, so none resumes.
    EXPECT_EQ(f.ticketStored, 0);
    EXPECT_EQ(f.pskAccepted, 0);
  }
  EXPECT_EQ(cache.entryCount, 0);
  TicketCacheDestroy(&cache);
}

// Draws of one blinding factor of a 2048-bit key's CRT half (8 x 16 + 16 bytes; no other draw of a
// handshake has that size) are counted, and fail while g_failBlinding is set.
std::atomic<int> g_blindingDraws{0};
std::atomic<bool> g_failBlinding{false};
bool BlindingWatch(void* buffer, i32 n) {
  if (n == 144) {
    ++g_blindingDraws;
    if (g_failBlinding) return false;
  }
  RandomStandInBytes(buffer, n);
  return true;
}

// Every key type signs in both versions; an RSA identity given as n, e and d signs by CRT, two blinding
// draws a handshake (RSA-PSS in TLS 1.3, PSS or PKCS#1 v1.5 in TLS 1.2 as the server asks), and a failed
// draw ends the handshake instead of sending a signature made without blinding and check.
TEST_F(TlsInterop, ClientCertificates) {
  struct Case {
    const char* key;
    const char* args;
  };
  const Case kCases[] = {
      {"p256", "-tls1_3"},
      {"p384", "-tls1_3"},
      {"ed25519", "-tls1_3"},
      {"rsa2048", "-tls1_3"},
      {"p256", "-no_tls1_3"},
      {"rsa2048", "-no_tls1_3"},
      {"rsa2048", "-no_tls1_3 -client_sigalgs RSA+SHA256"},
  };
  std::string serverPin = Pin("p256");
  RandomSourceScope source(BlindingWatch);
  for (const Case& c : kCases) {
    const bool rsa = std::string(c.key) == "rsa2048";
    for (int failing = 0; failing <= (rsa ? 1 : 0); ++failing) {
      int port = OpenSsl("p256", std::string(c.args) + " -Verify 1 -CAfile " + g_dir + "/ca.pem");
      ASSERT_NE(port, 0) << c.key;
      NTlsClientIdentity id = IdentityOf(c.key);
      std::vector<u8> chain = Der(c.key);
      // The identity as given (n, e, d) is prepared when it is set, which signs once to test the values;
      // for the failing run it is prepared before, so that only the handshake's draws fail.
      if (failing) ASSERT_TRUE(ClientIdentityPrepareRsa(&id));
      g_failBlinding = failing != 0;
      Fetched f = Fetch(port, [&](NTlsConn* conn) {
        TlsSetInsecure(conn, true);
        TlsSetPinnedKeys(conn, serverPin.c_str());
        EXPECT_TRUE(TlsSetClientCert(conn, chain.data(), static_cast<i32>(chain.size()), &id)) << c.key;
        g_blindingDraws = 0;
      });
      g_failBlinding = false;
      ClientIdentityWipe(&id);
      if (failing) {
        EXPECT_FALSE(f.ok) << c.args;
        EXPECT_EQ(f.page.find("Client certificate"), std::string::npos) << c.args;
        continue;
      }
      EXPECT_TRUE(f.ok) << c.key << " " << c.args << " error " << f.error;
      EXPECT_NE(f.page.find("Client certificate"), std::string::npos) << c.key << " " << c.args << "\n"
                                                                       << f.page.substr(0, 600);
      EXPECT_EQ(g_blindingDraws, rsa ? 2 : 0) << c.args;
    }
  }
  // Without an identity a server that requires one refuses the empty Certificate.
  int port = OpenSsl("p256", "-tls1_3 -Verify 1 -CAfile " + g_dir + "/ca.pem");
  ASSERT_NE(port, 0);
  Fetched f = Fetch(port, [&](NTlsConn* conn) {
    TlsSetInsecure(conn, true);
    TlsSetPinnedKeys(conn, serverPin.c_str());
  });
  EXPECT_TRUE(f.page.find("Client certificate") == std::string::npos);
}

TEST_F(TlsInterop, GnuTlsServer) {
  if (!UnixFileExists("/usr/bin/gnutls-serv")) GTEST_SKIP() << "gnutls-serv is not installed (Debian package gnutls-bin)";
  struct Case {
    const char* key;
    const char* priority;
    bool tls12;
  };
  const Case kCases[] = {
      {"ed25519", "NORMAL", false},
      {"rsa2048", "NORMAL:-VERS-TLS1.3", true},
      {"p384", "NORMAL:-VERS-TLS1.3", true},
  };
  for (const Case& c : kCases) {
    int port = LoopbackFreePort();
    UnixService s;
    std::string cmd = "gnutls-serv --http -p " + std::to_string(port) + " --x509certfile " + g_dir + "/" + c.key +
                      ".pem --x509keyfile " + g_dir + "/" + c.key + ".key --priority " + c.priority;
    ASSERT_TRUE(UnixServiceStart(cmd, g_dir, port, &s)) << c.key;
    services_.push_back(s);
    std::string pin = Pin(c.key);
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      TlsSetInsecure(conn, true);
      TlsSetPinnedKeys(conn, pin.c_str());
    });
    EXPECT_TRUE(f.ok) << c.key << " error " << f.error;
    EXPECT_EQ(f.tls12, c.tls12) << c.key;
    EXPECT_NE(f.page.find("200"), std::string::npos) << c.key << "\n" << f.page.substr(0, 300);
  }
  // The servers do not see this process's key log variable: its value, a Windows path, would be a file
  // name in their working folder, and they would write their secrets there.
  wchar_t logName[MAX_PATH] = {}, folder[MAX_PATH] = {};
  if (GetEnvironmentVariableW(L"SSLKEYLOGFILE", logName, MAX_PATH) && GetCurrentDirectoryW(MAX_PATH, folder)) {
    std::string stray;
    for (const wchar_t* at = folder + 2; *at; ++at) stray += *at == L'\\' ? '/' : static_cast<char>(*at);
    stray += '/';
    for (const wchar_t* at = logName; *at; ++at) stray += static_cast<char>(*at);
    // A name with backslashes is reached only from the Unix side.
    static int check = 0;
    const std::string found = g_dir + "/stray-key-log-" + std::to_string(++check);
    EXPECT_FALSE(UnixRunScriptUntil("test -e '" + stray + "' && echo >'" + found + "'", found)) << stray;
  }
}

// Connects through a proxy with `connect` and reads the status page.
Fetched FetchVia(const std::function<bool(NTlsConn*)>& connect, const std::string& pin) {
  Fetched f;
  RunInTask([&] {
    NTlsConn conn;
    TlsConnInit(&conn, CurrentTask()->scheduler->loop);
    TlsSetInsecure(&conn, true);
    TlsSetPinnedKeys(&conn, pin.c_str());
    f.ok = connect(&conn);
    f.error = conn.error;
    const char request[] = "GET / HTTP/1.0\r\n\r\n";
    if (f.ok && TlsWrite(&conn, reinterpret_cast<const u8*>(request), 18) == 18) {
      u8 buf[4096];
      for (i32 n; (n = TlsRead(&conn, buf, sizeof(buf), 20000)) > 0;) f.page.append(reinterpret_cast<char*>(buf), n);
    }
    TlsConnDestroy(&conn);
  });
  return f;
}

TEST_F(TlsInterop, ThroughProxies) {
  int port = OpenSsl("p256", "-tls1_3", true);
  ASSERT_NE(port, 0);
  std::string pin = Pin("p256");
  u16 target = static_cast<u16>(port);
  // Installed by scripts/setup.sh: a missing one fails the case rather than passing it untried.
  const bool tinyproxy = UnixFileExists("/usr/bin/tinyproxy");
  EXPECT_TRUE(tinyproxy) << "tinyproxy is not installed (Debian package tinyproxy)";
  if (tinyproxy) {
    int open = LoopbackFreePort(), authed = LoopbackFreePort();
    for (int p : {open, authed}) {
      std::string conf = "Port " + std::to_string(p) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n" +
                         (p == authed ? "BasicAuth nimbus s3cret\n" : "");
      std::string file = g_dir + "/tinyproxy-" + std::to_string(p) + ".conf";
      ASSERT_TRUE(UnixWriteFile(file, conf));
      UnixService s;
      ASSERT_TRUE(UnixServiceStart("tinyproxy -d -c " + file, g_dir, p, &s));
      services_.push_back(s);
    }
    struct Case {
      int proxy;
      const char* authorization;
      bool ok;
      i32 error;
    };
    const Case kCases[] = {
        {open, nullptr, true, 0},
        {authed, "Basic bmltYnVzOnMzY3JldA==", true, 0},  // nimbus:s3cret
        {authed, nullptr, false, 7},                       // 407 refused
    };
    for (const Case& c : kCases) {
      Fetched f = FetchVia(
          [&](NTlsConn* conn) {
            return TlsConnectViaHttpProxy(conn, "localhost", target, "127.0.0.1", static_cast<u16>(c.proxy), 20000,
                                          c.authorization);
          },
          pin);
      EXPECT_EQ(f.ok, c.ok) << c.proxy << " " << (c.authorization ? c.authorization : "-") << " error " << f.error;
      EXPECT_EQ(f.error, c.error);
      if (c.ok) {
        EXPECT_NE(f.page.find("TLSv1.3"), std::string::npos);
      }
    }
  }
  const bool microsocks = UnixFileExists("/usr/bin/microsocks");
  EXPECT_TRUE(microsocks) << "microsocks is not installed (Debian package microsocks)";
  if (microsocks) {
    int socks = LoopbackFreePort();
    UnixService s;
    ASSERT_TRUE(UnixServiceStart("/usr/bin/microsocks -i 127.0.0.1 -p " + std::to_string(socks), g_dir, socks, &s));
    services_.push_back(s);
    Fetched f5 = FetchVia(
        [&](NTlsConn* conn) {
          return TlsConnectViaSocks5(conn, "localhost", target, "127.0.0.1", static_cast<u16>(socks), nullptr, nullptr,
                                     20000);
        },
        pin);
    EXPECT_TRUE(f5.ok) << f5.error;
    EXPECT_NE(f5.page.find("TLSv1.3"), std::string::npos);
  }
  const bool danted = UnixFileExists("/usr/sbin/danted");
  EXPECT_TRUE(danted) << "danted is not installed (Debian package dante-server)";
  if (danted) {
    int socks = LoopbackFreePort();
    std::string conf = "logoutput: stderr\ninternal: 127.0.0.1 port = " + std::to_string(socks) +
                       "\nexternal: 127.0.0.1\nclientmethod: none\nsocksmethod: none\n"
                       "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                       "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n";
    std::string file = g_dir + "/danted-" + std::to_string(socks) + ".conf";
    ASSERT_TRUE(UnixWriteFile(file, conf));
    UnixService s;
    ASSERT_TRUE(UnixServiceStart("/usr/sbin/danted -N 1 -f " + file, g_dir, socks, &s));
    services_.push_back(s);
    struct Case {
      const char* host;
      bool allow4a;
      bool ok;  // this proxy speaks SOCKS4 but not 4a: a name sent for it to resolve is refused
    };
    const Case kCases[] = {{"127.0.0.1", false, true}, {"localhost", false, true}, {"localhost", true, false}};
    for (const Case& c : kCases) {
      Fetched f4 = FetchVia(
          [&](NTlsConn* conn) {
            return TlsConnectViaSocks4(conn, c.host, target, "127.0.0.1", static_cast<u16>(socks), "nimbus",
                                       c.allow4a, 20000);
          },
          pin);
      EXPECT_EQ(f4.ok, c.ok) << c.host << " 4a " << c.allow4a << " error " << f4.error;
      if (c.ok) {
        EXPECT_NE(f4.page.find("TLSv1.3"), std::string::npos) << c.host;
      } else {
        EXPECT_EQ(f4.error, 7) << c.host;
      }
    }
  }
}

// The program's key log: the process reads "SSLKEYLOGFILE" once, at its first handshake, so the
// variable is set before any test runs and every handshake of the program appends to this file. The log
// is a standard user's tool, off in an elevated process, and Wine runs every process elevated: this
// program's process is seen as a standard user's.
std::string g_keyLogDir;

class KeyLogFile : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!RunsCasesOf("TlsInterop")) return;
    SetElevationForTests(false);
    g_keyLogDir = UnixTempDir("nimbus-keylog");
    if (g_keyLogDir.empty()) return;
    std::wstring path = L"Z:";
    for (char ch : g_keyLogDir + "/client-keys.log") path += static_cast<wchar_t>(ch == '/' ? '\\' : ch);
    SetEnvironmentVariableW(L"SSLKEYLOGFILE", path.c_str());
  }
  void TearDown() override {
    if (!g_keyLogDir.empty()) UnixRemoveTempDir(g_keyLogDir);
  }
};

const ::testing::Environment* const kKeyLogFile = ::testing::AddGlobalTestEnvironment(new KeyLogFile);

// Every secret the servers logged for their handshakes with us is in our log, line for line: four for
// TLS 1.3 and the master secret of TLS 1.2.
TEST_F(TlsInterop, KeyLogLinesAreTheServers) {
  ASSERT_FALSE(g_keyLogDir.empty());
  static int run = 0;  // fresh server logs for each repetition
  std::string serverLog = g_dir + "/server-keys-" + std::to_string(++run) + ".log";
  int port = OpenSsl("p256", "-tls1_3 -keylogfile " + serverLog);
  int port12 = OpenSsl("p384", "-no_tls1_3 -keylogfile " + serverLog);
  ASSERT_NE(port, 0);
  ASSERT_NE(port12, 0);
  std::string pin = Pin("p256"), pin384 = Pin("p384");
  Fetched f = Fetch(port, [&](NTlsConn* conn) {
    TlsSetInsecure(conn, true);
    TlsSetPinnedKeys(conn, pin.c_str());
  });
  Fetched f12 = Fetch(port12, [&](NTlsConn* conn) {
    TlsSetInsecure(conn, true);
    TlsSetPinnedKeys(conn, pin384.c_str());
  });
  ASSERT_TRUE(f.ok && f12.ok);
  std::string ours = UnixReadFile(g_keyLogDir + "/client-keys.log"), theirs = UnixReadFile(serverLog);
  const char* const kLogged[] = {"CLIENT_HANDSHAKE_TRAFFIC_SECRET ", "SERVER_HANDSHAKE_TRAFFIC_SECRET ",
                                 "CLIENT_TRAFFIC_SECRET_0 ", "SERVER_TRAFFIC_SECRET_0 ", "CLIENT_RANDOM "};
  int lines = 0;
  for (size_t at = 0; at < theirs.size();) {
    size_t end = theirs.find('\n', at);
    std::string line = theirs.substr(at, end - at);
    at = end == std::string::npos ? theirs.size() : end + 1;
    bool ofOurs = false;
    for (const char* label : kLogged) ofOurs = ofOurs || line.compare(0, strlen(label), label) == 0;
    if (!ofOurs) continue;  // secrets the client does not log (the exporter's)
    EXPECT_NE(ours.find(line + "\n"), std::string::npos) << line;
    ++lines;
  }
  EXPECT_EQ(lines, 5);
}

// Roots the client takes as anchors while the server sends its leaf alone: the root's own certificate
// decides as the chain does (validity, CA-ness, critical extensions, name constraints), and an address
// host is named by an iPAddress entry only. Over both handshakes.
TEST_F(TlsInterop, AnchorsTheServerLeavesOutAndAddressNames) {
  struct Case {
    const char* name;
    const char* host;
    bool ok;
    bool tls12 = true;  // openssl serves it over TLS 1.2 (it refuses to sign with a leaf it finds invalid)
  };
  const Case kCases[] = {
      {"good", "localhost", true},        {"expired", "localhost", false},  {"noca", "localhost", false},
      {"critical", "localhost", false},   {"excluded", "localhost", false}, {"permitted", "localhost", true},
      {"ipaddr", "127.0.0.1", true},      {"dnsip", "127.0.0.1", false},    {"twosan", "localhost", false, false},
  };
  for (const char* version : {"-tls1_3", "-no_tls1_3"}) {
    for (const Case& c : kCases) {
      if (!c.tls12 && strcmp(version, "-no_tls1_3") == 0) continue;
      std::string name = std::string("anchor-") + c.name;
      int port = OpenSsl(name, version);
      ASSERT_NE(port, 0) << name;
      std::string ca = UnixReadFile(g_dir + "/" + name + "-ca.pem");
      ASSERT_FALSE(ca.empty()) << name;
      Fetched f = Fetch(
          port,
          [&](NTlsConn* conn) {
            EXPECT_TRUE(TlsAddTrust(conn, reinterpret_cast<const u8*>(ca.data()), static_cast<i32>(ca.size())));
          },
          c.host);
      EXPECT_EQ(f.ok, c.ok) << name << " " << version << " error " << f.error;
      if (!c.ok) {
        EXPECT_EQ(f.error, 60) << name << " " << version;
      }
    }
  }
}

TEST_F(TlsInterop, VerifiedConnectionsAndResumption) {
  std::string ca = UnixReadFile(g_dir + "/ca.pem");
  ASSERT_FALSE(ca.empty());
  auto trustCa = [&](NTlsConn* conn) {
    EXPECT_TRUE(TlsAddTrust(conn, reinterpret_cast<const u8*>(ca.data()), static_cast<i32>(ca.size())));
  };
  int port = OpenSsl("p256", "-tls1_3");
  ASSERT_NE(port, 0);
  NTlsTicketCache cache;
  TicketCacheInit(&cache);
  auto verified = [&](NTlsConn* conn) {
    trustCa(conn);
    conn->ticketCache = &cache;
  };
  Fetched first = Fetch(port, verified);
  EXPECT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.ticketStored, 1);
  EXPECT_EQ(first.pskAccepted, 0);
  Fetched second = Fetch(port, verified);
  EXPECT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.pskAccepted, 1);
  EXPECT_NE(second.page.find("Reused"), std::string::npos) << second.page.substr(0, 400);
  // A ticket kept under one trust setting is not offered under another.
  Fetched other = Fetch(port, [&](NTlsConn* conn) {
    verified(conn);
    TlsSetUseSystemStore(conn, false);
  });
  EXPECT_TRUE(other.ok);
  EXPECT_EQ(other.pskAccepted, 0);
  TicketCacheDestroy(&cache);

  struct Case {
    const char* what;
    const char* name;
    bool anchors;
    i32 error;
  };
  const Case kCases[] = {
      {"another host name", "other.test", true, 60},
      {"no anchor and an unknown root", "localhost", false, 60},
  };
  for (const Case& c : kCases) {
    Fetched f = Fetch(port, [&](NTlsConn* conn) {
      if (c.anchors) trustCa(conn);
    }, c.name);
    EXPECT_FALSE(f.ok) << c.what;
    EXPECT_EQ(f.error, c.error) << c.what;
  }
  // TLS 1.2 with the same anchor.
  int port12 = OpenSsl("p384", "-no_tls1_3");
  ASSERT_NE(port12, 0);
  Fetched f12 = Fetch(port12, trustCa);
  EXPECT_TRUE(f12.ok) << f12.error;
  EXPECT_TRUE(f12.tls12);
}

// Stapled OCSP responses from s_server (-status_file, the root sent as the second certificate), each
// with and without a required good status.
TEST_F(TlsInterop, StapledOcsp) {
  std::string ca = UnixReadFile(g_dir + "/ca.pem");
  struct Case {
    const char* staple;  // ocsp-<staple>.der, or "" for none
    bool ok;             // without requireOcsp
    i32 status;          // ocspStatus then
    i32 requiredError;   // with requireOcsp (0: connects)
  };
  const Case kCases[] = {
      {"good", true, 0, 0},         {"revoked", false, 0, 60}, {"unknown", true, 2, 91},
      {"stale", true, 3, 91},       {"wrong", true, 3, 91},    {"", true, -1, 91},
  };
  for (const Case& c : kCases) {
    std::string file = g_dir + "/ocsp-" + c.staple + ".der";
    if (c.staple[0] && !UnixFileExists(file)) {
      ADD_FAILURE() << file << " was not made (faketime, Debian package faketime, makes the stale one)";
      continue;
    }
    int port = OpenSsl("p256", "-tls1_3 -cert_chain " + g_dir + "/ca.pem" + (c.staple[0] ? " -status_file " + file : ""));
    ASSERT_NE(port, 0) << c.staple;
    for (bool require : {false, true}) {
      Fetched f = Fetch(port, [&](NTlsConn* conn) {
        EXPECT_TRUE(TlsAddTrust(conn, reinterpret_cast<const u8*>(ca.data()), static_cast<i32>(ca.size())));
        conn->requireOcsp = require;
      });
      bool wantOk = require ? c.requiredError == 0 : c.ok;
      EXPECT_EQ(f.ok, wantOk) << c.staple << " require " << require << " error " << f.error;
      if (wantOk) {
        EXPECT_EQ(f.ocspStatus, c.status) << c.staple << " require " << require;
      } else {
        EXPECT_EQ(f.error, require ? c.requiredError : 60) << c.staple << " require " << require;
      }
      EXPECT_FALSE(f.tls12) << c.staple;
    }
  }
}

}  // namespace
