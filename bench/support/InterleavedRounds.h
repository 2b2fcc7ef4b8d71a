// Side-by-side timing of two contenders: rounds alternate between them (ours first in even rounds, the
// peer first in odd ones), each round times enough calls to last a few milliseconds, and the result is
// the median throughput of each with its spread (max - min over the median) and the ratio of medians.
#pragma once
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

struct RoundStats {
  double median;  // MB/s
  double spread;  // (max - min) / median
};

struct PairResult {
  RoundStats ours;
  RoundStats peer;
};

template <typename Fn>
double TimeCallsMBps(double bytesPerCall, double targetSeconds, Fn& fn) {
  using Clock = std::chrono::steady_clock;
  long calls = 0;
  auto t0 = Clock::now();
  double elapsed = 0;
  do {
    fn();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  } while (elapsed < targetSeconds);
  return bytesPerCall * static_cast<double>(calls) / elapsed / 1e6;
}

inline RoundStats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double median = v[v.size() / 2];
  return {median, median > 0 ? (v.back() - v.front()) / median : 0};
}

template <typename Ours, typename Peer>
PairResult RunInterleaved(double bytesPerCall, int rounds, double secondsPerRound, Ours ours, Peer peer) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      a.push_back(TimeCallsMBps(bytesPerCall, secondsPerRound, ours));
      b.push_back(TimeCallsMBps(bytesPerCall, secondsPerRound, peer));
    } else {
      b.push_back(TimeCallsMBps(bytesPerCall, secondsPerRound, peer));
      a.push_back(TimeCallsMBps(bytesPerCall, secondsPerRound, ours));
    }
  }
  return {Summarise(a), Summarise(b)};
}

inline void PrintPairHeader() {
  printf("%-30s %7s %11s %7s %11s %7s %7s\n", "case", "bytes", "ours MB/s", "spread", "peer MB/s", "spread", "ratio");
}

inline void PrintPair(const char* name, int bytes, const PairResult& r) {
  printf("%-30s %7d %11.1f %6.1f%% %11.1f %6.1f%% %7.2f\n", name, bytes, r.ours.median, 100 * r.ours.spread,
         r.peer.median, 100 * r.peer.spread, r.peer.median > 0 ? r.ours.median / r.peer.median : 0.0);
  fflush(stdout);
}
