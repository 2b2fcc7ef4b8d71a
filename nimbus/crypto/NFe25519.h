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

// The same without the carry, for a factor of the next product only: from carried operands the limbs stay
// below 2^54.
inline void FeAddLoose(NFe25519 out, const NFe25519 a, const NFe25519 b) {
  for (int i = 0; i < 5; ++i) out[i] = a[i] + b[i];
}

inline void FeSubLoose(NFe25519 out, const NFe25519 a, const NFe25519 b) {
  out[0] = a[0] + 0x1fffffffffffb4ull - b[0];
  for (int i = 1; i < 5; ++i) out[i] = a[i] + 0x1ffffffffffffcull - b[i];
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

// Products and squares are written here, inline, so the ladders keep their limbs in registers.
// Factors may have limbs up to 2^54 (a sum or a 4p-biased difference of carried elements, uncarried):
// five products of 2^54 by 19 x 2^54 stay below 2^128.
typedef unsigned __int128 NFeWide;

// Columns of the product are carried once; the carry out of column 4 comes back times 19 into limb 0
// and the carry of that addition into limb 1, which is why limb 1 may exceed 2^51 slightly.
static inline void FeReduceColumns(NFe25519 out, NFeWide c0, NFeWide c1, NFeWide c2, NFeWide c3, NFeWide c4) {
  u64 r0, r1, r2, r3, r4, carry;
  r0 = static_cast<u64>(c0) & kFeMask51; c1 += static_cast<u64>(c0 >> 51);
  r1 = static_cast<u64>(c1) & kFeMask51; c2 += static_cast<u64>(c1 >> 51);
  r2 = static_cast<u64>(c2) & kFeMask51; c3 += static_cast<u64>(c2 >> 51);
  r3 = static_cast<u64>(c3) & kFeMask51; c4 += static_cast<u64>(c3 >> 51);
  r4 = static_cast<u64>(c4) & kFeMask51; carry = static_cast<u64>(c4 >> 51);
  r0 += carry * 19;
  carry = r0 >> 51;
  r0 &= kFeMask51;
  r1 += carry;
  out[0] = r0; out[1] = r1; out[2] = r2; out[3] = r3; out[4] = r4;
}

inline void FeMul(NFe25519 out, const NFe25519 a, const NFe25519 b) {
  u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  u64 b0 = b[0], b1 = b[1], b2 = b[2], b3 = b[3], b4 = b[4];
  u64 b1_19 = b1 * 19, b2_19 = b2 * 19, b3_19 = b3 * 19, b4_19 = b4 * 19;
  NFeWide c0 = (NFeWide)a0 * b0 + (NFeWide)a1 * b4_19 + (NFeWide)a2 * b3_19 + (NFeWide)a3 * b2_19 + (NFeWide)a4 * b1_19;
  NFeWide c1 = (NFeWide)a0 * b1 + (NFeWide)a1 * b0 + (NFeWide)a2 * b4_19 + (NFeWide)a3 * b3_19 + (NFeWide)a4 * b2_19;
  NFeWide c2 = (NFeWide)a0 * b2 + (NFeWide)a1 * b1 + (NFeWide)a2 * b0 + (NFeWide)a3 * b4_19 + (NFeWide)a4 * b3_19;
  NFeWide c3 = (NFeWide)a0 * b3 + (NFeWide)a1 * b2 + (NFeWide)a2 * b1 + (NFeWide)a3 * b0 + (NFeWide)a4 * b4_19;
  NFeWide c4 = (NFeWide)a0 * b4 + (NFeWide)a1 * b3 + (NFeWide)a2 * b2 + (NFeWide)a3 * b1 + (NFeWide)a4 * b0;
  FeReduceColumns(out, c0, c1, c2, c3, c4);
}

inline void FeSquare(NFe25519 out, const NFe25519 a) {
  u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
  u64 d0 = a0 * 2, d1 = a1 * 2, d2 = a2 * 2;
  u64 a4_38 = a4 * 38, a3_19 = a3 * 19, a4_19 = a4 * 19;
  NFeWide c0 = (NFeWide)a0 * a0 + (NFeWide)d1 * a4_19 + (NFeWide)d2 * a3_19;
  NFeWide c1 = (NFeWide)d0 * a1 + (NFeWide)a2 * a4_38 + (NFeWide)a3 * a3_19;
  NFeWide c2 = (NFeWide)d0 * a2 + (NFeWide)a1 * a1 + (NFeWide)a3 * a4_38;
  NFeWide c3 = (NFeWide)d0 * a3 + (NFeWide)d1 * a2 + (NFeWide)a4 * a4_19;
  NFeWide c4 = (NFeWide)d0 * a4 + (NFeWide)d1 * a3 + (NFeWide)a2 * a2;
  FeReduceColumns(out, c0, c1, c2, c3, c4);
}

// out = a x small, small below 2^32.
inline void FeMulSmall(NFe25519 out, const NFe25519 a, u64 small) {
  NFeWide c0 = (NFeWide)a[0] * small, c1 = (NFeWide)a[1] * small, c2 = (NFeWide)a[2] * small;
  NFeWide c3 = (NFeWide)a[3] * small, c4 = (NFeWide)a[4] * small;
  FeReduceColumns(out, c0, c1, c2, c3, c4);
}

// Decodes 32 little-endian bytes; bit 255 is ignored, values from p upwards act as their residues.
void FeFromBytes(NFe25519 out, const u8 in[32]);
void FeToBytes(u8 out[32], const NFe25519 a);
int FeEqual(const NFe25519 a, const NFe25519 b);
int FeIsNegative(const NFe25519 a);
// out = z^(2^250 - 1), out11 = z^11.
void FePow2250(NFe25519 out, NFe25519 out11, const NFe25519 z);
// z^(p - 2); 0 for 0.
void FeInvert(NFe25519 out, const NFe25519 z);
