// The TLS client against real servers on 127.0.0.1 started by the tests (openssl s_server, gnutls-serv),
// over the Windows socket path. Certificates and keys are made afresh for each run by
// tests/tls/peers/make-server-certs.sh.
// test-option: timeout:300
#include <gtest/gtest.h>

#include <string.h>
#include <windows.h>

#include <functional>
#include <string>

#include "LoopbackWin.h"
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
    UnixRunScript("sh '" + ScriptDir() + "/make-server-certs.sh' '" + dir + "'", 120000);
    // Wine may report a Unix program finished before it is: the script's last step marks the end.
    for (int i = 0; i < 1200 && !UnixFileExists(dir + "/done"); ++i) Sleep(100);
    if (UnixFileExists(dir + "/done")) g_dir = dir;
  }
  void SetUp() override {
    if (!UnixFileExists("/usr/bin/openssl")) GTEST_SKIP() << "openssl is not installed (Debian package openssl)";
    ASSERT_FALSE(g_dir.empty()) << "the server certificates could not be made";
  }
  void TearDown() override {
    for (UnixService& s : services_) UnixServiceStop(&s);
    services_.clear();
  }
  // Starts `openssl s_server -www` with the leaf `key` and extra arguments; the port, or 0.
  int OpenSsl(const std::string& key, const std::string& args) {
    int port = LoopbackFreePort();
    UnixService s;
    std::string cmd = "openssl s_server -accept 127.0.0.1:" + std::to_string(port) + " -cert " + g_dir + "/" + key +
                      ".pem -key " + g_dir + "/" + key + ".key -www " + args;
    if (!UnixServiceStart(cmd, g_dir, port, &s)) return 0;
    services_.push_back(s);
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

}  // namespace
