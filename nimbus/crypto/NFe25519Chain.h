// The addition chain of inversion mod 2^255 - 19, written once for any representation of the field: E is
// the element type (an array or a record), mul(out, a, b) and sqr(out, a) its product and square (out
// may equal an input). Every intermediate is wiped.
#pragma once
#include <string.h>

#include "NClasses/NDigestBytes.h"

// out = z^(2^250 - 1), out11 = z^11: z^2, z^8, z^9, z^11, z^22, z^(2^5 - 1), z^(2^10 - 1), z^(2^20 - 1),
// z^(2^40 - 1), z^(2^50 - 1), z^(2^100 - 1), z^(2^200 - 1), z^(2^250 - 1).
template <typename E, typename Mul, typename Sqr>
void FeChainPow2250(E& out, E& out11, const E& z, Mul mul, Sqr sqr) {
  auto sqrTimes = [&](E& r, const E& a, int n) {
    sqr(r, a);
    for (int i = 1; i < n; ++i) sqr(r, r);
  };
  E z2, z9, z11, t, z5, z10, z20, z50, z100;
  sqr(z2, z);
  sqrTimes(t, z2, 2);
  mul(z9, t, z);
  mul(z11, z9, z2);
  sqr(t, z11);
  mul(z5, t, z9);
  sqrTimes(t, z5, 5);
  mul(z10, t, z5);
  sqrTimes(t, z10, 10);
  mul(z20, t, z10);
  sqrTimes(t, z20, 20);
  mul(t, t, z20);
  sqrTimes(t, t, 10);
  mul(z50, t, z10);
  sqrTimes(t, z50, 50);
  mul(z100, t, z50);
  sqrTimes(t, z100, 100);
  mul(t, t, z100);
  sqrTimes(t, t, 50);
  mul(out, t, z50);
  memcpy(&out11, &z11, sizeof(E));
  DigestWipe(&z2, sizeof z2); DigestWipe(&z9, sizeof z9); DigestWipe(&z11, sizeof z11); DigestWipe(&t, sizeof t);
  DigestWipe(&z5, sizeof z5); DigestWipe(&z10, sizeof z10); DigestWipe(&z20, sizeof z20); DigestWipe(&z50, sizeof z50);
  DigestWipe(&z100, sizeof z100);
}

// out = z^(p - 2) = z^(2^255 - 21), the inverse of z (0 for 0): z^(2^250 - 1), five squarings, z^11.
template <typename E, typename Mul, typename Sqr>
void FeChainInvert(E& out, const E& z, Mul mul, Sqr sqr) {
  E t, z11;
  FeChainPow2250(t, z11, z, mul, sqr);
  for (int i = 0; i < 5; ++i) sqr(t, t);
  mul(out, t, z11);
  DigestWipe(&t, sizeof t);
  DigestWipe(&z11, sizeof z11);
}
