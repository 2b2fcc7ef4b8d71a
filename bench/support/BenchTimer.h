// A small timing loop for the benchmarks: repeats a call until enough time has passed and reports the
// best observed throughput, which is the least disturbed by other work on the machine.
#pragma once
#include <stdio.h>
#include <string.h>

#include <chrono>

struct BenchOptions {
  bool smoke = false;
  double seconds = 0.5;  // per measurement
};

inline BenchOptions ParseBenchOptions(int argc, char** argv) {
  BenchOptions o;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], "--smoke") == 0) o.smoke = true;
  if (o.smoke) o.seconds = 0;
  return o;
}

// Megabytes (10^6 bytes) per second over `bytes` bytes per call.
template <typename Fn>
double MeasureMBps(const BenchOptions& o, double bytes, Fn fn) {
  using Clock = std::chrono::steady_clock;
  double best = 0;
  auto start = Clock::now();
  do {
    auto t0 = Clock::now();
    fn();
    double s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (s > 0 && bytes / s > best) best = bytes / s;
  } while (std::chrono::duration<double>(Clock::now() - start).count() < o.seconds);
  return best / 1e6;
}

inline void PrintHeader(const char* peer) {
  printf("%-34s %12s %12s %8s\n", "case", "ours MB/s", peer, "ours/peer");
}

inline void PrintRow(const char* name, double ours, double peer) {
  printf("%-34s %12.1f %12.1f %8.2f\n", name, ours, peer, peer > 0 ? ours / peer : 0.0);
  fflush(stdout);
}
