// Reproducible inputs for the content-decoder benchmarks: text of words, HTML and some Chinese, and
// fixed-size binary records; and real text, a Debian changelog of 7.4 MiB (benchmarks that use it link
// zlib).
#pragma once
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

struct CodecBenchRng {
  unsigned long long x = 0x2545F4914F6CDD1DULL;
  unsigned Next() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<unsigned>(x >> 11);
  }
};

inline std::vector<unsigned char> CodecBenchText(size_t n) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "file", "folder", "cleanup", "system", "cache",
      "temporary", "update", "Windows", "user", "data", "size", "bytes", "restore", "scan", "rule", "path",
      "<div class=\"item\">", "</div>\n", "<a href=\"https://example.com/", "\">", "</a>", "系统", "优化", "清理"};
  CodecBenchRng r;
  std::vector<unsigned char> out;
  out.reserve(n + 64);
  while (out.size() < n) {
    unsigned v = r.Next();
    const char* w = kWords[((v % 32) * ((v >> 8) % 3 == 0) + (v >> 12) % 10) % 32];
    out.insert(out.end(), w, w + strlen(w));
    unsigned c = (v >> 20) % 12;
    out.push_back(c == 0 ? '\n' : c == 1 ? ',' : c == 2 ? '.' : ' ');
    if ((v >> 24) % 40 == 0) {
      std::string num = std::to_string(v % 100000);
      out.insert(out.end(), num.begin(), num.end());
    }
  }
  out.resize(n);
  return out;
}

inline std::vector<unsigned char> CodecBenchBinary(size_t n) {
  CodecBenchRng r;
  std::vector<unsigned char> out;
  out.reserve(n + 32);
  for (unsigned i = 0; out.size() < n; ++i) {
    unsigned char rec[32] = {};
    unsigned v = r.Next();
    memcpy(rec, &i, 4);
    unsigned small = v % 300;
    memcpy(rec + 4, &small, 4);
    unsigned long long ptr = 0x00007FF6A0000000ULL + (r.Next() % 4096) * 16;
    memcpy(rec + 8, &ptr, 8);
    rec[16] = static_cast<unsigned char>(v >> 24) & 0x0F;
    out.insert(out.end(), rec, rec + 32);
  }
  out.resize(n);
  return out;
}

// The changelog of Debian's xserver-common package (installed with Xvfb): English with names and
// quotations in two- and three-byte UTF-8. Empty when it is missing.
inline std::vector<unsigned char> CodecBenchRealText() {
  std::vector<unsigned char> out;
  gzFile f = gzopen("/usr/share/doc/xserver-common/changelog.gz", "rb");
  if (!f) return out;
  unsigned char buffer[1 << 16];
  int n;
  while ((n = gzread(f, buffer, sizeof(buffer))) > 0) out.insert(out.end(), buffer, buffer + n);
  gzclose(f);
  return out;
}
