// The server of the HTTP benchmarks under Wine: nginx on a free loopback port, serving "/1k" (1 KiB) and
// "/big.txt" (1 MiB) from its folder, over TLS with a leaf of a test CA made for the run when asked.
// A benchmark that includes it links the test support library (link:nimbus_testsupport).
#pragma once
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>

#include <string>

#include "LoopbackWin.h"
#include "NginxWin.h"
#include "TestServerCertsWin.h"
#include "UnixServiceWin.h"

struct BenchNginx {
  Nginx nginx;
  int port = 0;
  std::string certs;  // with TLS: the folder of ca.pem and p256.pem / p256.key
  std::string ca;     // with TLS: the test CA (PEM) that both sides trust
  std::string small;  // the bodies of "/1k" and "/big.txt"
  std::string big;
};

enum BenchServerState { kBenchServerReady, kBenchServerAbsent, kBenchServerFailed };

// Starts Winsock and nginx with the server blocks ("@PORT@", "@WWW@" and "@CERTS@" replaced). Absent
// (after saying so) when the Debian packages are not installed: the benchmark then has nothing to compare.
inline BenchServerState BenchNginxStart(BenchNginx* s, bool tls, std::string servers) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (!UnixFileExists("/usr/sbin/nginx") || (tls && !UnixFileExists("/usr/bin/openssl"))) {
    printf(tls ? "nginx or openssl is not installed (Debian packages nginx, openssl): nothing to compare\n"
               : "nginx is not installed (Debian package nginx): nothing to compare\n");
    return kBenchServerAbsent;
  }
  if (tls) {
    s->certs = TestServerCerts("p256");
    if (s->certs.empty()) {
      fprintf(stderr, "could not make the server certificates\n");
      return kBenchServerFailed;
    }
    s->ca = UnixReadFile(s->certs + "/ca.pem");
    for (size_t p; (p = servers.find("@CERTS@")) != std::string::npos;) servers.replace(p, 7, s->certs);
  }
  s->port = LoopbackFreePort();
  s->small.assign(1024, 's');
  if (!s->nginx.Start(servers, s->port) || !UnixWriteFile(s->nginx.dir + "/1k", s->small)) {
    fprintf(stderr, "nginx did not start\n");
    return kBenchServerFailed;
  }
  s->big = UnixReadFile(s->nginx.dir + "/big.txt");
  return kBenchServerReady;
}
