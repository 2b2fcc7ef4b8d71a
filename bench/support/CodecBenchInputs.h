// Reproducible inputs for the content-decoder benchmarks: text of words, HTML and some Chinese, and
// fixed-size binary records; and real text, a Debian changelog of 7.4 MiB (benchmarks that use it link
// zlib).
#pragma once
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "BenchRng.h"

inline std::vector<unsigned char> CodecBenchText(size_t n) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "file", "folder", "cleanup", "system", "cache",
      "temporary", "update", "Windows", "user", "data", "size", "bytes", "restore", "scan", "rule", "path",
      "<div class=\"item\">", "</div>\n", "<a href=\"https://example.com/", "\">", "</a>", "系统", "优化", "清理"};
  BenchRng r;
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
  BenchRng r;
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

struct CodecBenchInput {
  const char* name;
  std::vector<unsigned char> data;  // empty when the real text is missing
};

// The inputs of the content-decoder benchmarks: text and binary records of 16 MiB and the real text, all
// cut to 64 KiB for a smoke run.
inline std::vector<CodecBenchInput> CodecBenchInputs(bool smoke) {
  const size_t big = smoke ? 64 * 1024 : 16u << 20;
  std::vector<unsigned char> changelog = CodecBenchRealText();
  if (smoke && changelog.size() > big) changelog.resize(big);
  std::vector<CodecBenchInput> inputs;
  inputs.push_back({"text", CodecBenchText(big)});
  inputs.push_back({"binary", CodecBenchBinary(big)});
  inputs.push_back({"changelog", changelog});
  return inputs;
}

// False (after saying so) for an input that could not be had.
inline bool CodecBenchInputPresent(const CodecBenchInput& in) {
  if (!in.data.empty()) return true;
  fprintf(stderr, "%s: input missing (install xserver-common)\n", in.name);
  return false;
}
