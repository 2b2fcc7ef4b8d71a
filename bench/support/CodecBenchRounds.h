// Interleaved timing rounds for the content-decoder benchmarks: ours and the peer run alternately on the
// same input, one call each per round, so drift in the machine's speed touches both alike; the report is
// the median throughput of each, the spread of ours (max - min over median), and the ratio of medians.
#pragma once
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// Each side's per-round throughputs are gathered in CodecRounds, reduced to a median and a spread,
// and handed as fractions to CodecRoundsRow, which turns them into percentages and a ratio. The
// inputs come from two generators that each start a fresh CodecBenchRng at the same seed, so equal
// sizes give equal bytes. No warm-up call is made, so a slow first round widens the spread.
struct CodecRoundsResult {
  double oursMedian, oursSpread, peerMedian, peerSpread;
};

template <typename Ours, typename Peer>
CodecRoundsResult CodecRounds(int rounds, double bytes, Ours ours, Peer peer) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> a, b;
  // Decimal megabytes per second: 2,000,000 bytes in 0.004 s give 500. The callable is copied for
  // each timing, before the clock starts.
  auto time = [&](auto fn) {
    auto t0 = Clock::now();
    fn();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    return s > 0 ? bytes / s / 1e6 : 0.0;
  };
  for (int r = 0; r < rounds; ++r) {
    // Odd rounds start with the peer, so neither side always finds the input already in cache.
    if (r & 1) {
      b.push_back(time(peer));
      a.push_back(time(ours));
    } else {
      a.push_back(time(ours));
      b.push_back(time(peer));
    }
  }
  // Needs at least one round. An even count takes the upper middle value; rounds of 90, 100 and
  // 120 give median 100 and spread 0.3.
  auto stats = [](std::vector<double> v, double* median, double* spread) {
    std::sort(v.begin(), v.end());
    *median = v[v.size() / 2];
    *spread = *median > 0 ? (v.back() - v.front()) / *median : 0;
  };
  CodecRoundsResult res;
  stats(a, &res.oursMedian, &res.oursSpread);
  stats(b, &res.peerMedian, &res.peerSpread);
  return res;
}

inline void CodecRoundsHeader(const char* peer) {
  printf("%-30s %10s %7s %10s %7s %7s\n", "case", "ours MB/s", "spread", peer, "spread", "ratio");
}

inline void CodecRoundsRow(const std::string& name, const CodecRoundsResult& r) {
  printf("%-30s %10.1f %6.1f%% %10.1f %6.1f%% %7.2f\n", name.c_str(), r.oursMedian, 100 * r.oursSpread, r.peerMedian,
         100 * r.peerSpread, r.peerMedian > 0 ? r.oursMedian / r.peerMedian : 0.0);
  fflush(stdout);
}

// Reproducible inputs: text of words, HTML and some Chinese, and fixed-size binary records.
struct CodecBenchRng {
  // Must not be zero: the shifts and xors would then yield zero forever.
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
    // Two draws in three zero the first term and pick among the first ten words, which skews the
    // text towards them. Otherwise the sum may wrap: 31 + 9 gives index 8, "file".
    const char* w = kWords[((v % 32) * ((v >> 8) % 3 == 0) + (v >> 12) % 10) % 32];
    out.insert(out.end(), w, w + strlen(w));
    unsigned c = (v >> 20) % 12;
    out.push_back(c == 0 ? '\n' : c == 1 ? ',' : c == 2 ? '.' : ' ');
    if ((v >> 24) % 40 == 0) {
      std::string num = std::to_string(v % 100000);
      out.insert(out.end(), num.begin(), num.end());
    }
  }
  // Cuts the overshoot, possibly inside a word or a UTF-8 character.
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
    // Multiples of 16 within 64 KiB of one base, so the upper bytes repeat between records.
    unsigned long long ptr = 0x00007FF6A0000000ULL + (r.Next() % 4096) * 16;
    memcpy(rec + 8, &ptr, 8);
    rec[16] = static_cast<unsigned char>(v >> 24) & 0x0F;
    out.insert(out.end(), rec, rec + 32);
  }
  out.resize(n);
  return out;
}
