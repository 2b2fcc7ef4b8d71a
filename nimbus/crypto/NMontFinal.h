// The last step of every Montgomery product, shared by the portable and the BMI2/ADX kernels: a result
// below 2m brought below m by one masked subtraction, the same work whatever the values.
#pragma once
#include <immintrin.h>

#include "NClasses/NTypes.h"
#include "crypto/NCtMask.h"

// out = t - m when t + top 2^(64 c) >= m, else t. d is c words of workspace; it may be t's words below
// the ones read (out may be t).
inline __attribute__((always_inline)) void MontFinalSubtract(u64* out, const u64* t, u64 top, const u64* m, int c,
                                                             u64* d) {
  typedef unsigned long long Limb;  // the carry intrinsics' operand type, which is not u64 on every target
  unsigned char borrow = 0;
  for (int j = 0; j < c; ++j) {
    Limb x;
    borrow = _subborrow_u64(borrow, t[j], m[j], &x);
    d[j] = x;
  }
  Limb unused;
  borrow = _subborrow_u64(borrow, top, 0, &unused);
  u64 keep = CtMask64(borrow);
  for (int j = 0; j < c; ++j) out[j] = (t[j] & keep) | (d[j] & ~keep);
}
