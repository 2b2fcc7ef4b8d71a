#pragma once
// The butterfly networks of the inverse DCT (lengths 4 to 64) and ADST (8 and 16), written once over an
// element type T and an Ops record that supplies the two steps:
//   ops.B(T* t, a, b, angle, flip)  the rotation of t[a], t[b] by angle (in steps of pi / 128), rounded
//                                   by 12 bits and clamped, the pair swapped when flip is set
//   ops.H(T* t, a, b, flip)         t[a] + t[b] and t[a] - t[b], clamped (a and b swapped when flip)
//   ops.Neg(T)                      the negation the ADST output permutation applies
//   ops.Adst4(T* t)                 the four-point ADST
// The portable transforms run it on 32-bit integers, the vector transforms on vectors of lanes; the
// positions and angles are compile-time constants, so every step folds to fixed multipliers.
// Everything here has internal linkage: each file that includes it compiles its own copies with its
// own target options.
#include <stdint.h>
#include <string.h>

#include <utility>

#include "image/avif/NAv1Tables.h"

namespace {
namespace av1net {

// The steps are tiny and called with constant positions and angles: inlined, they fold to a few
// multiplies each (the compilers' size heuristics would otherwise keep them as calls).
#define AV1_NET_INLINE inline __attribute__((always_inline))
// The networks' loop bodies are lambdas; forced inline too, so that a kernel is one straight run of
// steps whatever its length (the flatten attribute on its callers leaves some of them as calls; flatten
// on ForEach leaves more). Not in the sanitizer builds: there the instrumented straight runs take the
// compiler many minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AV1_NET_INLINE_LAMBDA
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AV1_NET_INLINE_LAMBDA
#endif
#endif
#ifndef AV1_NET_INLINE_LAMBDA
#define AV1_NET_INLINE_LAMBDA __attribute__((always_inline))
#endif

// Calls f(0) .. f(N - 1) with compile-time indices.
template <typename F, int32_t... I>
AV1_NET_INLINE void ForEach(F&& f, std::integer_sequence<int32_t, I...>) {
  (f(std::integral_constant<int32_t, I>{}), ...);
}
template <int32_t N, typename F>
AV1_NET_INLINE void For(F&& f) {
  ForEach(f, std::make_integer_sequence<int32_t, N>{});
}

constexpr int32_t Brev(int32_t numBits, int32_t x) {
  int32_t t = 0;
  for (int32_t i = 0; i < numBits; i++) t |= ((x >> i) & 1) << (numBits - 1 - i);
  return t;
}

constexpr int32_t Cos128(int32_t angle) {
  int32_t a = angle & 255;
  if (a <= 64) return Av1::Cos128_Lookup[a];
  if (a <= 128) return -Av1::Cos128_Lookup[128 - a];
  if (a <= 192) return -Av1::Cos128_Lookup[a - 128];
  return Av1::Cos128_Lookup[256 - a];
}

constexpr int32_t Sin128(int32_t angle) { return Cos128(angle - 64); }

// The inverse DCT of length 2^n (n = 2..6) in place.
template <int32_t n, typename T, typename Ops>
AV1_NET_INLINE void Dct(T* t, Ops& ops) {
  T copy[1 << n];
  For<(1 << n)>([&](auto i) AV1_NET_INLINE_LAMBDA { copy[i] = t[i]; });
  For<(1 << n)>([&](auto i) AV1_NET_INLINE_LAMBDA { t[i] = copy[Brev(n, i)]; });
  if constexpr (n == 6) For<16>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 32 + i, 63 - i, 63 - 4 * Brev(4, i), 0); });
  if constexpr (n >= 5) For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 16 + i, 31 - i, 6 + (Brev(3, 7 - i) << 3), 0); });
  if constexpr (n == 6) For<16>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, 32 + i * 2, 33 + i * 2, i & 1); });
  if constexpr (n >= 4) For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 8 + i, 15 - i, 12 + (Brev(2, 3 - i) << 4), 0); });
  if constexpr (n >= 5) For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, 16 + 2 * i, 17 + 2 * i, i & 1); });
  if constexpr (n == 6) {
    For<4>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.B(t, 62 - i * 4 - j, 33 + i * 4 + j, 60 - 16 * Brev(2, i) + 64 * j, 1); });
    });
  }
  if constexpr (n >= 3) For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 4 + i, 7 - i, 56 - 32 * i, 0); });
  if constexpr (n >= 4) For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, 8 + 2 * i, 9 + 2 * i, i & 1); });
  if constexpr (n >= 5) {
    For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.B(t, 30 - 4 * i - j, 17 + 4 * i + j, 24 + (j << 6) + ((1 - i) << 5), 1); });
    });
  }
  if constexpr (n == 6) {
    For<8>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 32 + i * 4 + j, 35 + i * 4 - j, i & 1); });
    });
  }
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 2 * i, 2 * i + 1, 32 + 16 * i, 1 - i); });
  if constexpr (n >= 3) For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, 4 + 2 * i, 5 + 2 * i, i); });
  if constexpr (n >= 4) For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 14 - i, 9 + i, 48 + 64 * i, 1); });
  if constexpr (n >= 5) {
    For<4>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 16 + 4 * i + j, 19 + 4 * i - j, i & 1); });
    });
  }
  if constexpr (n == 6) {
    For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<4>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.B(t, 61 - i * 8 - j, 34 + i * 8 + j, 56 - i * 32 + (j >> 1) * 64, 1); });
    });
  }
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 3 - i, 0); });
  if constexpr (n >= 3) ops.B(t, 6, 5, 32, 1);
  if constexpr (n >= 4) {
    For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 8 + 4 * i + j, 11 + 4 * i - j, i); });
    });
  }
  if constexpr (n >= 5) For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 29 - i, 18 + i, 48 + (i >> 1) * 64, 1); });
  if constexpr (n == 6) {
    For<4>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<4>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 32 + 8 * i + j, 39 + 8 * i - j, i & 1); });
    });
  }
  if constexpr (n >= 3) For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 7 - i, 0); });
  if constexpr (n >= 4) For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 13 - i, 10 + i, 32, 1); });
  if constexpr (n >= 5) {
    For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
      For<4>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 16 + i * 8 + j, 23 + i * 8 - j, i); });
    });
  }
  if constexpr (n == 6) For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 59 - i, 36 + i, i < 4 ? 48 : 112, 1); });
  if constexpr (n >= 4) For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 15 - i, 0); });
  if constexpr (n >= 5) For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 27 - i, 20 + i, 32, 1); });
  if constexpr (n == 6) {
    For<8>([&](auto i) AV1_NET_INLINE_LAMBDA {
      ops.H(t, 32 + i, 47 - i, 0);
      ops.H(t, 48 + i, 63 - i, 1);
    });
  }
  if constexpr (n >= 5) For<16>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 31 - i, 0); });
  if constexpr (n == 6) For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 55 - i, 40 + i, 32, 1); });
  if constexpr (n == 6) For<32>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 63 - i, 0); });
}

template <int32_t n, typename T>
AV1_NET_INLINE void AdstInputPermutation(T* t) {
  constexpr int32_t n0 = 1 << n;
  T copy[n0];
  For<n0>([&](auto i) AV1_NET_INLINE_LAMBDA { copy[i] = t[i]; });
  For<n0>([&](auto i) AV1_NET_INLINE_LAMBDA { t[i] = copy[(i & 1) ? i - 1 : n0 - i - 1]; });
}

constexpr int32_t AdstOutputIndex(int32_t n, int32_t i) {
  int32_t a = (i >> 3) & 1;
  int32_t b = ((i >> 2) & 1) ^ ((i >> 3) & 1);
  int32_t c = ((i >> 1) & 1) ^ ((i >> 2) & 1);
  int32_t d = (i & 1) ^ ((i >> 1) & 1);
  return ((d << 3) | (c << 2) | (b << 1) | a) >> (4 - n);
}

template <int32_t n, typename T, typename Ops>
AV1_NET_INLINE void AdstOutputPermutation(T* t, Ops& ops) {
  constexpr int32_t n0 = 1 << n;
  T copy[n0];
  For<n0>([&](auto i) AV1_NET_INLINE_LAMBDA { copy[i] = t[i]; });
  For<n0>([&](auto i) AV1_NET_INLINE_LAMBDA {
    if constexpr (i & 1) {
      t[i] = ops.Neg(copy[AdstOutputIndex(n, i)]);
    } else {
      t[i] = copy[AdstOutputIndex(n, i)];
    }
  });
}

template <typename T, typename Ops>
AV1_NET_INLINE void Adst8(T* t, Ops& ops) {
  AdstInputPermutation<3>(t);
  For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 2 * i, 2 * i + 1, 60 - 16 * i, 1); });
  For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 4 + i, 0); });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 4 + 3 * i, 5 + i, 48 - 32 * i, 1); });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
    For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 4 * j + i, 2 + 4 * j + i, 0); });
  });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 2 + 4 * i, 3 + 4 * i, 32, 1); });
  AdstOutputPermutation<3>(t, ops);
}

template <typename T, typename Ops>
AV1_NET_INLINE void Adst16(T* t, Ops& ops) {
  AdstInputPermutation<4>(t);
  For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 2 * i, 2 * i + 1, 62 - 8 * i, 1); });
  For<8>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.H(t, i, 8 + i, 0); });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
    ops.B(t, 8 + 2 * i, 9 + 2 * i, 56 - 32 * i, 1);
    ops.B(t, 13 + 2 * i, 12 + 2 * i, 8 + 32 * i, 1);
  });
  For<4>([&](auto i) AV1_NET_INLINE_LAMBDA {
    For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 8 * j + i, 4 + 8 * j + i, 0); });
  });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
    For<2>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.B(t, 4 + 8 * j + 3 * i, 5 + 8 * j + i, 48 - 32 * i, 1); });
  });
  For<2>([&](auto i) AV1_NET_INLINE_LAMBDA {
    For<4>([&](auto j) AV1_NET_INLINE_LAMBDA { ops.H(t, 4 * j + i, 2 + 4 * j + i, 0); });
  });
  For<4>([&](auto i) AV1_NET_INLINE_LAMBDA { ops.B(t, 2 + 4 * i, 3 + 4 * i, 32, 1); });
  AdstOutputPermutation<4>(t, ops);
}

// The four-point ADST's sine constants (sinpi(k / 9) on a 4096 scale, k = 1..4).
constexpr int32_t kSinpi19 = 1321, kSinpi29 = 2482, kSinpi39 = 3344, kSinpi49 = 3803;

// The DCT of length 2^n (n = 2..6) and the ADST of length 2^n (n = 2..4; ops.Adst4 is the four-point
// one, which is no butterfly network) with the lengths chosen at run time.
template <typename T, typename Ops>
AV1_NET_INLINE void DctOfLength(int32_t n, T* t, Ops& ops) {
  switch (n) {
    case 2: return Dct<2>(t, ops);
    case 3: return Dct<3>(t, ops);
    case 4: return Dct<4>(t, ops);
    case 5: return Dct<5>(t, ops);
    default: return Dct<6>(t, ops);
  }
}

template <typename T, typename Ops>
AV1_NET_INLINE void AdstOfLength(int32_t n, T* t, Ops& ops) {
  if (n == 2) {
    ops.Adst4(t);
  } else if (n == 3) {
    Adst8(t, ops);
  } else {
    Adst16(t, ops);
  }
}

}  // namespace av1net
}  // namespace
