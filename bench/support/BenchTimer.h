// The timing helper every benchmark uses. Two contenders (ours and a peer) run on the same input in
// interleaved rounds: each round times a batch of calls of one, then of the other, the order alternating
// from round to round, so that a change in clock speed or a neighbour's load falls on both alike. A row
// prints the median throughput of each side, its spread (the range of the middle half of the rounds,
// as a share of the median) and the median of the per-round ratios. The process is kept on one core and
// timed by its own processor time, so a busy machine stretches the spread more than the medians.
// Callers check outputs against the peer before timing; --smoke runs one tiny round (CI proves only
// that the benchmark still runs and agrees with its peers).
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#ifdef __linux__
#include <malloc.h>
#include <sched.h>
#endif

struct BenchOptions {
  bool smoke = false;
  int rounds = 31;
  double roundSeconds = 0.01;  // per contender and round: short, so both sides of a round see the same load
  const char* filter = nullptr;  // run only the rows whose name contains this
};

// Options: --smoke, --rounds N, --filter TEXT. Pins the process to the core it starts on.
inline BenchOptions ParseBenchOptions(int argc, char** argv) {
  BenchOptions o;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--smoke") == 0) o.smoke = true;
    else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) o.rounds = atoi(argv[++i]);
    else if (strcmp(argv[i], "--filter") == 0 && i + 1 < argc) o.filter = argv[++i];
  }
  if (o.smoke) {
    o.rounds = 1;
    o.roundSeconds = 0;
  }
  if (o.rounds < 1) o.rounds = 1;
#ifdef __linux__
  int cpu = sched_getcpu();
  if (cpu >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof(set), &set);
  }
#endif
  return o;
}

// Large blocks stay in the C heap instead of being mapped afresh per call, so both sides write into
// warm memory as in a long-running process; first touches of new pages would otherwise dominate.
inline void BenchKeepHeapWarm() {
#ifdef __linux__
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

inline bool BenchWanted(const BenchOptions& o, const char* name) { return !o.filter || strstr(name, o.filter); }

struct BenchStat {
  double median = 0;
  double spread = 0;  // interquartile range / median
};

inline BenchStat BenchSummarise(std::vector<double> v) {
  BenchStat s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  double q1 = v[n / 4], q3 = v[(3 * n) / 4 < n ? (3 * n) / 4 : n - 1];
  s.spread = s.median > 0 ? (q3 - q1) / s.median : 0;
  return s;
}

struct BenchResult {
  BenchStat ours, peer, ratio;
};

// The thread's own processor time where the system keeps it (time spent descheduled while other
// programs run does not count), else the monotonic clock.
inline double BenchNow() {
#ifdef __linux__
  timespec t;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds for `calls` calls of fn.
template <typename Fn>
double BenchTime(Fn& fn, long calls) {
  double t0 = BenchNow();
  for (long i = 0; i < calls; ++i) fn();
  return BenchNow() - t0;
}

// Calls per batch so that one batch takes about the round time (at least one call).
template <typename Fn>
long BenchCalibrate(const BenchOptions& o, Fn& fn) {
  if (o.roundSeconds <= 0) return 1;
  long calls = 1;
  for (;;) {
    double s = BenchTime(fn, calls);
    if (s >= o.roundSeconds / 4 || calls >= (1L << 30)) {
      double per = s / static_cast<double>(calls);
      long want = per > 0 ? static_cast<long>(o.roundSeconds / per) : calls;
      return want < 1 ? 1 : want;
    }
    calls *= 4;
  }
}

// Throughput in units per second (bytes: MB/s when unitsPerCall is in bytes and scale is 1e6).
template <typename Ours, typename Peer>
BenchResult BenchCompare(const BenchOptions& o, double unitsPerCall, Ours ours, Peer peer, double scale = 1e6) {
  ours();  // warm caches and lazily built tables on both sides
  peer();
  long oursCalls = BenchCalibrate(o, ours), peerCalls = BenchCalibrate(o, peer);
  std::vector<double> a, b, r;
  for (int round = 0; round < o.rounds; ++round) {
    double sa, sb;
    if (round % 2 == 0) {
      sa = BenchTime(ours, oursCalls);
      sb = BenchTime(peer, peerCalls);
    } else {
      sb = BenchTime(peer, peerCalls);
      sa = BenchTime(ours, oursCalls);
    }
    double ta = sa > 0 ? unitsPerCall * static_cast<double>(oursCalls) / sa / scale : 0;
    double tb = sb > 0 ? unitsPerCall * static_cast<double>(peerCalls) / sb / scale : 0;
    a.push_back(ta);
    b.push_back(tb);
    r.push_back(tb > 0 ? ta / tb : 0);
  }
  return {BenchSummarise(a), BenchSummarise(b), BenchSummarise(r)};
}

// Wall-clock milliseconds of one call, for the benchmarks that time a whole pass over files or the system
// rather than batches of calls.
template <typename Fn>
double BenchWallMs(Fn fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

inline void PrintHeader(const char* title, const char* unit = "MB/s") {
  printf("\n%s (median of interleaved rounds; +-: interquartile range / median)\n", title);
  printf("%-52s %10s %6s %10s %6s %7s %6s\n", "case", unit, "+-", "peer", "+-", "ratio", "+-");
  fflush(stdout);
}

inline void PrintRow(const char* name, const BenchResult& r) {
  printf("%-52s %10.1f %5.1f%% %10.1f %5.1f%% %7.2f %5.1f%%\n", name, r.ours.median, 100 * r.ours.spread,
         r.peer.median, 100 * r.peer.spread, r.ratio.median, 100 * r.ratio.spread);
  fflush(stdout);
}
