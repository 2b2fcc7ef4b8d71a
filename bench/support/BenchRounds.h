// Interleaved rounds for comparing two contenders on one core: each round times ours and then the peer
// on the same input, so drift in machine load touches both alike. Reports the median throughput of each,
// the spread (largest minus smallest round, as a percentage of the median) and the ratio of the medians.
#pragma once
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

struct RoundStats {
  double median = 0;
  double spread = 0;  // percent of the median
};

inline RoundStats SummariseRounds(std::vector<double> v) {
  RoundStats s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  s.spread = s.median > 0 ? (v.back() - v.front()) / s.median * 100 : 0;
  return s;
}

// Seconds for `reps` calls of fn.
template <typename Fn>
double TimeCalls(int reps, Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `rounds` rounds of `reps` calls each and prints one line: MB/s (10^6 bytes of `bytes` per call).
template <typename Ours, typename Peer>
void CompareRounds(const char* name, double bytes, int rounds, int reps, Ours ours, Peer peer) {
  std::vector<double> a, b;
  for (int r = 0; r < rounds; ++r) {
    double ta = TimeCalls(reps, ours), tb = TimeCalls(reps, peer);
    a.push_back(ta > 0 ? bytes * reps / ta / 1e6 : 0);
    b.push_back(tb > 0 ? bytes * reps / tb / 1e6 : 0);
  }
  RoundStats sa = SummariseRounds(a), sb = SummariseRounds(b);
  printf("%-30s %10.1f ±%4.1f%% %10.1f ±%4.1f%% %7.2f\n", name, sa.median, sa.spread, sb.median, sb.spread,
         sb.median > 0 ? sa.median / sb.median : 0.0);
  fflush(stdout);
}

inline void PrintRoundsHeader(const char* peer) {
  printf("%-30s %17s %17s %7s\n", "case (median MB/s, spread)", "ours", peer, "ratio");
}
