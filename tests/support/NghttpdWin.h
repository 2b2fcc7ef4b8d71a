// The HTTP/2 server of Debian's nghttp2-server on 127.0.0.1 for the HTTP/2 wire tests and benchmark:
// TLS with a leaf of a per-run CA (ServerCertsWin.h), ALPN "h2" only, serving a fresh folder that holds
// "big.bin" (200 KiB, more than any default flow-control window) and what the caller adds before Start.
#pragma once
#include <string>

#include "UnixServiceWin.h"

struct Nghttpd {
  UnixService service;
  std::string dir;
  // A patterned body of `size` bytes, so that a misplaced or lost piece shows.
  static std::string Pattern(size_t size) {
    std::string s(size, '.');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
  }
  // Makes the document folder; files may be written into it until Start.
  bool Prepare() {
    dir = UnixTempDir("nimbus-nghttpd");
    return !dir.empty() && UnixWriteFile(dir + "/big.bin", Pattern(200 << 10));
  }
  // `options` go to nghttpd as they are (shell words).
  bool Start(const std::string& options, const std::string& certDir, const std::string& leaf, int port) {
    if (dir.empty() && !Prepare()) return false;
    std::string cmd = "/usr/sbin/nghttpd -a 127.0.0.1 -d " + dir + " " + options + " " + std::to_string(port) + " " +
                      certDir + "/" + leaf + ".key " + certDir + "/" + leaf + ".pem";
    return UnixServiceStart(cmd, dir, port, &service);
  }
  ~Nghttpd() {
    UnixServiceStop(&service);
    if (!dir.empty()) UnixRemoveTempDir(dir);
  }
};
