// Timing leakage of the secret-dependent AVX-512 kernels, which the constant-time checks under valgrind
// never reach (valgrind has no AVX-512): the CRT halves' two exponentiations side by side (28-bit digits
// on AVX-512 F, 52-bit digits on IFMA), the sixteen-block ChaCha20 with the eight-lane Poly1305 (the
// AEAD's seal), the eight-lane Poly1305 alone and the AES-GCM seal on VAES. Each kernel runs on two
// classes of secrets, one fixed (all zero) and one random per call, in random order; a Welch t-test
// compares the cycle counts of the classes, over all measurements and over those below a few
// percentiles of the whole (which drops interrupts and the neighbours' bursts). A kernel whose running
// time does not depend on its secrets keeps |t| small however many measurements are taken; one that
// leaks grows |t| with their number. A deliberately leaking comparison runs first as a control,
// showing what a leak looks like here.
//
// Verdicts: |t| below 4.5 "no leak found", up to 10 "suspect, run longer", above "leak". The program
// fails only on a gross leak (|t| above 100 for a kernel), so a busy machine cannot fail it; --smoke
// takes a few hundred measurements, a full run tens of thousands.
#include <immintrin.h>
#include <math.h>
#include <stdio.h>
#include <string.h>
#include <x86intrin.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "BenchRng.h"
#include "BenchTimer.h"
#include "NClasses/NRuntime.h"
#include "crypto/NAesGcm.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NMontDual.h"
#include "crypto/NMontgomery.h"
#include "crypto/NPoly1305.h"

namespace {

const double kGrossLeak = 100;

// Running mean and variance (Welford) of one class.
struct Moments {
  double n = 0, mean = 0, m2 = 0;
  void Add(double x) {
    n += 1;
    double delta = x - mean;
    mean += delta / n;
    m2 += delta * (x - mean);
  }
};

double WelchT(const Moments& a, const Moments& b) {
  if (a.n < 2 || b.n < 2) return 0;
  double va = a.m2 / (a.n - 1), vb = b.m2 / (b.n - 1);
  double se = sqrt(va / a.n + vb / b.n);
  return se > 0 ? (a.mean - b.mean) / se : 0;
}

inline u64 Cycles() {
  _mm_lfence();
  u64 t = __rdtsc();
  _mm_lfence();
  return t;
}

// One kernel under test: `prepare(i, fixed)` writes the secrets of measurement i (fixed or random) into
// the kernel's input arrays before any timing, and `run(i)` runs it on them; both classes read their
// inputs from the same arrays, so only the values differ.
struct Kernel {
  const char* name;
  std::function<void(int, bool)> prepare;
  std::function<void(int)> run;
};

struct Verdict {
  double t;
  int measurements;
};

Verdict Measure(const Kernel& k, int measurements, BenchRng* rng) {
  std::vector<u8> cls(static_cast<size_t>(measurements));
  for (int i = 0; i < measurements; ++i) {
    cls[static_cast<size_t>(i)] = static_cast<u8>(rng->Next() & 1);
    k.prepare(i, cls[static_cast<size_t>(i)] == 0);
  }
  for (int i = 0; i < 4 && i < measurements; ++i) k.run(i);  // warm caches and code
  std::vector<double> times(static_cast<size_t>(measurements));
  for (int i = 0; i < measurements; ++i) {
    u64 t0 = Cycles();
    k.run(i);
    times[static_cast<size_t>(i)] = static_cast<double>(Cycles() - t0);
  }
  // The largest |t| over the whole set and the sets cut at a few percentiles.
  std::vector<double> sorted(times);
  std::sort(sorted.begin(), sorted.end());
  double worst = 0;
  for (double pct : {1.0, 0.9, 0.75, 0.5}) {
    double cut = sorted[static_cast<size_t>(pct * (measurements - 1))];
    Moments fixed, random;
    for (int i = 0; i < measurements; ++i) {
      double t = times[static_cast<size_t>(i)];
      if (t > cut) continue;
      (cls[static_cast<size_t>(i)] == 0 ? fixed : random).Add(t);
    }
    double t = fabs(WelchT(fixed, random));
    if (t > worst) worst = t;
  }
  return {worst, measurements};
}

const char* Say(double t) { return t < 4.5 ? "no leak found" : t < 10 ? "suspect, run longer" : "LEAK"; }

void Fill(BenchRng* rng, u8* p, size_t n, bool fixed) {
  for (size_t i = 0; i < n; ++i) p[i] = fixed ? 0 : static_cast<u8>(rng->Next());
}

// The control: an early-exit comparison of a secret against a fixed value, which runs longer the more
// leading bytes agree. Fixed secrets equal the value; random ones differ at once.
Kernel ControlKernel(int measurements, BenchRng* rng, std::vector<u8>* store) {
  const size_t n = 512;
  store->assign(static_cast<size_t>(measurements) * n, 0);
  return {"control: early-exit comparison (leaks)",
          [store, rng, n](int i, bool fixed) { Fill(rng, store->data() + static_cast<size_t>(i) * n, n, fixed); },
          [store, n](int i) {
            static const u8 zeros[512] = {};
            const volatile u8* a = store->data() + static_cast<size_t>(i) * n;
            size_t j = 0;
            while (j < n && a[j] == zeros[j]) ++j;
            __asm__ __volatile__("" : : "r"(j) : "memory");
          }};
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  printf("timing leakage of the AVX-512 kernels: fixed (zero) against random secrets, Welch's t over cycle counts\n");
  if (!CpuHasAvx512()) {
    printf("no AVX-512 on this processor: its kernels do not run here, nothing to measure\n");
    return 0;
  }
  BenchRng rng;
  const int heavy = o.smoke ? 200 : 20000;   // the exponentiation: about a millisecond a call
  const int light = o.smoke ? 2000 : 200000;  // the AEAD and the MAC over 1 KiB: about a microsecond

  // The CRT halves of a 2048-bit key: two 1024-bit moduli (public, fixed), secret bases and exponents.
  const int limbs = 16, bytes = 8 * limbs;
  std::vector<u64> m[2], scratch[2], one[2], rr[2];
  NMont mt[2];
  for (int h = 0; h < 2; ++h) {
    std::vector<u8> mb(bytes);
    for (u8& b : mb) b = static_cast<u8>(rng.Next());
    mb[0] |= 0x80;
    mb[bytes - 1] |= 1;
    m[h].assign(limbs, 0);
    LimbsFromBytes(m[h].data(), limbs, mb.data(), bytes);
    scratch[h].assign(MontScratchWords(limbs), 0);
    one[h].assign(limbs, 0);
    rr[h].assign(limbs, 0);
    MontInit(&mt[h], m[h].data(), limbs, scratch[h].data());
    MontSetup(&mt[h], one[h].data(), rr[h].data());
  }
  // Per measurement: two exponents (bytes each) and two bases below their moduli (limbs each).
  std::vector<u8> exps(static_cast<size_t>(heavy) * 2 * bytes);
  std::vector<u64> bases(static_cast<size_t>(heavy) * 2 * limbs), outs(2 * limbs);
  auto dualKernel = [&](const char* name, decltype(&MontExpDualAvx512) raise) {
    return Kernel{name,
                  [&](int i, bool fixed) {
                    Fill(&rng, exps.data() + static_cast<size_t>(i) * 2 * bytes, 2 * bytes, fixed);
                    u64* b = bases.data() + static_cast<size_t>(i) * 2 * limbs;
                    for (int j = 0; j < 2 * limbs; ++j) b[j] = fixed ? 0 : rng.Next64();
                    b[limbs - 1] >>= 1;  // below the moduli, whose top bit is set
                    b[2 * limbs - 1] >>= 1;
                  },
                  [&, raise](int i) {
                    const u8* e = exps.data() + static_cast<size_t>(i) * 2 * bytes;
                    const u64* b = bases.data() + static_cast<size_t>(i) * 2 * limbs;
                    raise(outs.data(), outs.data() + limbs, b, b + limbs, &mt[0], &mt[1], rr[0].data(), rr[1].data(), e,
                          e + bytes, bytes);
                  }};
  };
  Kernel dual = dualKernel("RSA-2048 CRT halves, 28-bit digits (AVX-512 F)", MontExpDualAvx512);
  Kernel dualIfma = dualKernel("RSA-2048 CRT halves, 52-bit digits (IFMA)", MontExpDualIfma);

  // The AEAD's seal over 1 KiB with secret keys and texts (the sixteen-block ChaCha20, then the
  // eight-lane Poly1305 under the one-time key), and Poly1305 alone under secret keys.
  const size_t textLen = 1024;
  std::vector<u8> keys(static_cast<size_t>(light) * 32), texts(static_cast<size_t>(light) * textLen);
  std::vector<u8> sealed(textLen);
  const u8 nonce[12] = {1, 2, 3};
  u8 tag[16];
  Kernel seal = {"ChaCha20-Poly1305 seal, 1 KiB",
                 [&](int i, bool fixed) {
                   Fill(&rng, keys.data() + static_cast<size_t>(i) * 32, 32, fixed);
                   Fill(&rng, texts.data() + static_cast<size_t>(i) * textLen, textLen, fixed);
                 },
                 [&](int i) {
                   ChaChaPolySeal(keys.data() + static_cast<size_t>(i) * 32, nonce, nullptr, 0,
                                  texts.data() + static_cast<size_t>(i) * textLen, static_cast<i32>(textLen),
                                  sealed.data(), tag);
                 }};
  Kernel mac = {"Poly1305, 1 KiB",
                [&](int i, bool fixed) {
                  Fill(&rng, keys.data() + static_cast<size_t>(i) * 32, 32, fixed);
                  Fill(&rng, texts.data() + static_cast<size_t>(i) * textLen, textLen, fixed);
                },
                [&](int i) {
                  NPoly1305 ctx;
                  Poly1305Init(&ctx, keys.data() + static_cast<size_t>(i) * 32);
                  Poly1305Update(&ctx, texts.data() + static_cast<size_t>(i) * textLen, static_cast<i32>(textLen));
                  Poly1305Final(&ctx, tag);
                }};

  // The AES-GCM seal on VAES and VPCLMULQDQ over 1 KiB with secret keys and texts.
  Kernel gcm = {"AES-128-GCM seal, 1 KiB (VAES)",
                [&](int i, bool fixed) {
                  Fill(&rng, keys.data() + static_cast<size_t>(i) * 32, 32, fixed);
                  Fill(&rng, texts.data() + static_cast<size_t>(i) * textLen, textLen, fixed);
                },
                [&](int i) {
                  AesGcmSeal128(keys.data() + static_cast<size_t>(i) * 32, nonce, nullptr, 0,
                                texts.data() + static_cast<size_t>(i) * textLen, static_cast<i32>(textLen),
                                sealed.data(), tag);
                }};

  std::vector<u8> controlStore;
  Kernel control = ControlKernel(light, &rng, &controlStore);
  printf("%-52s %12s %8s  %s\n", "kernel", "measurements", "max |t|", "verdict");
  int failures = 0;
  auto report = [&](const Kernel& k, int count, bool isControl) {
    if (!BenchWanted(o, k.name)) return;
    Verdict v = Measure(k, count, &rng);
    printf("%-52s %12d %8.1f  %s\n", k.name, v.measurements, v.t, Say(v.t));
    fflush(stdout);
    if (!isControl && v.t > kGrossLeak) {
      printf("FAILED: %s: its running time follows its secrets\n", k.name);
      ++failures;
    }
  };
  report(control, light, true);
  report(dual, heavy, false);
  if (CpuHasAvx512Ifma()) report(dualIfma, heavy, false);
  report(seal, light, false);
  report(mac, light, false);
  if (CpuHasVaesGcm()) report(gcm, light, false);
  return failures ? 1 : 0;
}
