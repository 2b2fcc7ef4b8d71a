// The AVX-512 kernels' common prologue. GCC 12 reports the undefined pass-through operand inside many
// of its AVX-512 intrinsics as used uninitialised (fixed in GCC 13), dozens of times per kernel; the
// files that include this header switch those two warnings off for themselves.
#pragma once
#include <immintrin.h>

#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#define NIMBUS_AVX512_TARGET __attribute__((target("avx512f,avx512bw")))
