#include "crypto/NFe25519.h"

#include "crypto/NConstantTime.h"
#include "crypto/NCtMask.h"
#include "NClasses/NDigestBytes.h"

static inline u64 FeLoad64(const u8* p) {
  u64 v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void FeFromBytes(NFe25519 out, const u8 in[32]) {
  u64 w0 = FeLoad64(in), w1 = FeLoad64(in + 8), w2 = FeLoad64(in + 16), w3 = FeLoad64(in + 24);
  out[0] = w0 & kFeMask51;
  out[1] = ((w0 >> 51) | (w1 << 13)) & kFeMask51;
  out[2] = ((w1 >> 38) | (w2 << 26)) & kFeMask51;
  out[3] = ((w2 >> 25) | (w3 << 39)) & kFeMask51;
  out[4] = (w3 >> 12) & kFeMask51;
}

void FeToBytes(u8 out[32], const NFe25519 a) {
  NFe25519 t;
  FeCopy(t, a);
  FeCarry(t);
  FeCarry(t);
  // q = 1 exactly when t + 19 reaches 2^255, that is when t >= p.
  u64 q = (t[0] + 19) >> 51;
  q = (t[1] + q) >> 51;
  q = (t[2] + q) >> 51;
  q = (t[3] + q) >> 51;
  q = (t[4] + q) >> 51;
  q = ValueBarrier64(q);
  t[0] += 19 * q;
  u64 c;
  c = t[0] >> 51; t[0] &= kFeMask51; t[1] += c;
  c = t[1] >> 51; t[1] &= kFeMask51; t[2] += c;
  c = t[2] >> 51; t[2] &= kFeMask51; t[3] += c;
  c = t[3] >> 51; t[3] &= kFeMask51; t[4] += c;
  t[4] &= kFeMask51;
  u64 w[4];
  w[0] = t[0] | (t[1] << 51);
  w[1] = (t[1] >> 13) | (t[2] << 38);
  w[2] = (t[2] >> 26) | (t[3] << 25);
  w[3] = (t[3] >> 39) | (t[4] << 12);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<u8>(w[i] >> (8 * j));
  DigestWipe(t, sizeof t);
  DigestWipe(w, sizeof w);
}

int FeEqual(const NFe25519 a, const NFe25519 b) {
  u8 x[32], y[32];
  FeToBytes(x, a);
  FeToBytes(y, b);
  int r = CtMemEqual(x, y, 32);
  DigestWipe(x, 32);
  DigestWipe(y, 32);
  return r;
}

int FeIsNegative(const NFe25519 a) {
  u8 x[32];
  FeToBytes(x, a);
  int r = x[0] & 1;
  DigestWipe(x, 32);
  return r;
}

static void FeSquareTimes(NFe25519 out, const NFe25519 a, int n) {
  FeSquare(out, a);
  for (int i = 1; i < n; ++i) FeSquare(out, out);
}

void FePow2250(NFe25519 out, NFe25519 out11, const NFe25519 z) {
  NFe25519 z2, z9, z11, t, z5, z10, z20, z50, z100;
  FeSquare(z2, z);                 // z^2
  FeSquareTimes(t, z2, 2);         // z^8
  FeMul(z9, t, z);                 // z^9
  FeMul(z11, z9, z2);              // z^11
  FeSquare(t, z11);                // z^22
  FeMul(z5, t, z9);                // z^(2^5 - 1)
  FeSquareTimes(t, z5, 5);
  FeMul(z10, t, z5);               // z^(2^10 - 1)
  FeSquareTimes(t, z10, 10);
  FeMul(z20, t, z10);              // z^(2^20 - 1)
  FeSquareTimes(t, z20, 20);
  FeMul(t, t, z20);                // z^(2^40 - 1)
  FeSquareTimes(t, t, 10);
  FeMul(z50, t, z10);              // z^(2^50 - 1)
  FeSquareTimes(t, z50, 50);
  FeMul(z100, t, z50);             // z^(2^100 - 1)
  FeSquareTimes(t, z100, 100);
  FeMul(t, t, z100);               // z^(2^200 - 1)
  FeSquareTimes(t, t, 50);
  FeMul(out, t, z50);              // z^(2^250 - 1)
  FeCopy(out11, z11);
  DigestWipe(z2, sizeof z2); DigestWipe(z9, sizeof z9); DigestWipe(z11, sizeof z11); DigestWipe(t, sizeof t);
  DigestWipe(z5, sizeof z5); DigestWipe(z10, sizeof z10); DigestWipe(z20, sizeof z20); DigestWipe(z50, sizeof z50);
  DigestWipe(z100, sizeof z100);
}

void FeInvert(NFe25519 out, const NFe25519 z) {
  NFe25519 t, z11;
  FePow2250(t, z11, z);
  FeSquareTimes(t, t, 5);          // z^(2^255 - 32)
  FeMul(out, t, z11);              // z^(2^255 - 21) = z^(p - 2)
  DigestWipe(t, sizeof t);
  DigestWipe(z11, sizeof z11);
}
