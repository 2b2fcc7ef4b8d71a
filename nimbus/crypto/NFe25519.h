// Arithmetic modulo p = 2^255 - 19 on five 51-bit limbs (least significant first), shared by X25519 and
// Ed25519. Elements stay loosely reduced between operations; only FeToBytes produces the canonical form.
// Every routine runs in constant time; out may equal an input.
#pragma once
#include "NClasses/NTypes.h"

typedef u64 NFe25519[5];

static const u64 kFeMask51 = (static_cast<u64>(1) << 51) - 1;

// One carry pass through the limbs, the carry out of limb 4 folded back times 19.
inline void FeCarry(NFe25519 h) {
  u64 c;
  c = h[0] >> 51; h[0] &= kFeMask51; h[1] += c;
  c = h[1] >> 51; h[1] &= kFeMask51; h[2] += c;
  c = h[2] >> 51; h[2] &= kFeMask51; h[3] += c;
  c = h[3] >> 51; h[3] &= kFeMask51; h[4] += c;
  c = h[4] >> 51; h[4] &= kFeMask51; h[0] += c * 19;
}

inline void FeAdd(NFe25519 out, const NFe25519 a, const NFe25519 b) {
  for (int i = 0; i < 5; ++i) out[i] = a[i] + b[i];
  FeCarry(out);
}

// a - b with 4p added first so that no limb goes negative.
inline void FeSub(NFe25519 out, const NFe25519 a, const NFe25519 b) {
  out[0] = a[0] + 0x1fffffffffffb4ull - b[0];
  for (int i = 1; i < 5; ++i) out[i] = a[i] + 0x1ffffffffffffcull - b[i];
  FeCarry(out);
}

inline void FeNeg(NFe25519 out, const NFe25519 a) {
  static const NFe25519 kZero = {0, 0, 0, 0, 0};
  FeSub(out, kZero, a);
}

inline void FeCopy(NFe25519 out, const NFe25519 a) {
  for (int i = 0; i < 5; ++i) out[i] = a[i];
}

inline void FeSetSmall(NFe25519 out, u64 v) {
  out[0] = v;
  out[1] = out[2] = out[3] = out[4] = 0;
}

void FeMul(NFe25519 out, const NFe25519 a, const NFe25519 b);
void FeSquare(NFe25519 out, const NFe25519 a);
// out = a x small, small below 2^32.
void FeMulSmall(NFe25519 out, const NFe25519 a, u64 small);
// Decodes 32 little-endian bytes; bit 255 is ignored, values from p upwards act as their residues.
void FeFromBytes(NFe25519 out, const u8 in[32]);
void FeToBytes(u8 out[32], const NFe25519 a);
int FeEqual(const NFe25519 a, const NFe25519 b);
int FeIsNegative(const NFe25519 a);
// out = z^(2^250 - 1), out11 = z^11.
void FePow2250(NFe25519 out, NFe25519 out11, const NFe25519 z);
// z^(p - 2); 0 for 0.
void FeInvert(NFe25519 out, const NFe25519 z);
