// The benchmarks' reproducible pseudo-random numbers (xorshift64, upper bits): the same seed gives the
// same inputs on every machine and run.
#pragma once

struct BenchRng {
  unsigned long long x = 0x2545F4914F6CDD1DULL;
  // The whole state after a step: the picture generators take it modulo small numbers or by its bytes.
  unsigned long long Next64() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  }
  unsigned Next() { return static_cast<unsigned>(Next64() >> 11); }
};
