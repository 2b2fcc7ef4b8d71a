// The X25519 ladder on four 64-bit limbs with the BMI2 and ADX multiply and add-with-carry instructions:
// a product is sixteen 64 x 64-bit multiplications where the 51-bit form needs twenty-five, and the top
// half folds back times 38 (2^256 = 38 mod p). Elements are kept below 2^256, not reduced mod p, until
// the encoding. Nothing branches on or indexes by a secret: carries are folded by multiplication. The
// steps and the result are those of X25519Ladder. Called only when CpuHasAdx().
#include <immintrin.h>
#include <string.h>

#include "NClasses/NDigestBytes.h"
#include "crypto/NAdxProduct.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtMask.h"
#include "crypto/NFe25519Chain.h"
#include "crypto/NX25519.h"

#define NIMBUS_ADX_TARGET __attribute__((target("bmi2,adx")))

namespace {

// The carry intrinsics take unsigned long long, which is not u64 on every target.
typedef unsigned long long Limb;

struct Fe {
  Limb v[4];
};

// The assembler statements read their operands through pointers, so each is volatile: the optimiser
// must neither drop one nor move it past the stores of the statements before it.
inline void Store(Fe* r, Limb r0, Limb r1, Limb r2, Limb r3) {
  r->v[0] = r0;
  r->v[1] = r1;
  r->v[2] = r2;
  r->v[3] = r3;
}

// r = r0..r3 + 38 r4..r7 (2^256 = 38 mod p), all eight limbs in registers: the top limb's carry comes
// back times 38, and a last carry out once more as 38, which cannot carry again. rdx and rax are free.
#define NIMBUS_FOLD38                   \
  "movq $38, %%rdx\n\t"                 \
  "xorl %%eax, %%eax\n\t"               \
  "mulxq %[r4], %[lo], %[hi]\n\t"       \
  "adcxq %[lo], %[r0]\n\t"              \
  "adoxq %[hi], %[r1]\n\t"              \
  "mulxq %[r5], %[lo], %[hi]\n\t"       \
  "adcxq %[lo], %[r1]\n\t"              \
  "adoxq %[hi], %[r2]\n\t"              \
  "mulxq %[r6], %[lo], %[hi]\n\t"       \
  "adcxq %[lo], %[r2]\n\t"              \
  "adoxq %[hi], %[r3]\n\t"              \
  "mulxq %[r7], %[lo], %[r4]\n\t"       \
  "adcxq %[lo], %[r3]\n\t"              \
  "adoxq %%rax, %[r4]\n\t"              \
  "adcxq %%rax, %[r4]\n\t"              \
  "imulq $38, %[r4], %[r4]\n\t"         \
  "addq %[r4], %[r0]\n\t"               \
  "adcq $0, %[r1]\n\t"                  \
  "adcq $0, %[r2]\n\t"                  \
  "adcq $0, %[r3]\n\t"                  \
  "sbbq %[lo], %[lo]\n\t"               \
  "andq $38, %[lo]\n\t"                 \
  "addq %[lo], %[r0]\n\t"

// r = a b: the eight-limb product row by row, then folded.
inline void Mul(Fe* r, const Fe& a, const Fe& b) {
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  __asm__ __volatile__(
      NIMBUS_ADX_PRODUCT
      NIMBUS_FOLD38
      : NIMBUS_ADX_OUTPUTS
      : [a] "r"(a.v), [b] "r"(b.v)
      : "rax", "rdx", "cc", "memory");
  Store(r, r0, r1, r2, r3);
}

// r = a^2: the six cross products once (their low halves and high halves in two carry chains), doubled,
// the four squares added, then folded.
inline void Square(Fe* r, const Fe& a) {
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  __asm__ __volatile__(
      NIMBUS_ADX_SQUARE
      NIMBUS_FOLD38
      : NIMBUS_ADX_OUTPUTS
      : [a] "r"(a.v)
      : "rax", "rdx", "cc", "memory");
  Store(r, r0, r1, r2, r3);
}

#undef NIMBUS_FOLD38

// a + b, the carry out of limb 3 folded back as 38 (twice at most: after one fold the sum is small).
inline void Add(Fe* r, const Fe& a, const Fe& b) {
  Limb r0, r1, r2, r3, t;
  __asm__ __volatile__(
      "movq 0(%[a]), %[r0]\n\t"
      "movq 8(%[a]), %[r1]\n\t"
      "movq 16(%[a]), %[r2]\n\t"
      "movq 24(%[a]), %[r3]\n\t"
      "addq 0(%[b]), %[r0]\n\t"
      "adcq 8(%[b]), %[r1]\n\t"
      "adcq 16(%[b]), %[r2]\n\t"
      "adcq 24(%[b]), %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "addq %[t], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
      : [a] "r"(a.v), [b] "r"(b.v)
      : "cc", "memory");
  Store(r, r0, r1, r2, r3);
}

// a - b, a borrow out of limb 3 taken back as 38 less (twice at most).
inline void Sub(Fe* r, const Fe& a, const Fe& b) {
  Limb r0, r1, r2, r3, t;
  __asm__ __volatile__(
      "movq 0(%[a]), %[r0]\n\t"
      "movq 8(%[a]), %[r1]\n\t"
      "movq 16(%[a]), %[r2]\n\t"
      "movq 24(%[a]), %[r3]\n\t"
      "subq 0(%[b]), %[r0]\n\t"
      "sbbq 8(%[b]), %[r1]\n\t"
      "sbbq 16(%[b]), %[r2]\n\t"
      "sbbq 24(%[b]), %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      "sbbq $0, %[r1]\n\t"
      "sbbq $0, %[r2]\n\t"
      "sbbq $0, %[r3]\n\t"
      "sbbq %[t], %[t]\n\t"
      "andq $38, %[t]\n\t"
      "subq %[t], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
      : [a] "r"(a.v), [b] "r"(b.v)
      : "cc", "memory");
  Store(r, r0, r1, r2, r3);
}

// a x 121666, the constant of the ladder, the carry limb folded back times 38.
inline void MulA24(Fe* r, const Fe& a) {
  Limb r0, r1, r2, r3, h0, h1, h2, h3;
  __asm__ __volatile__(
      "movq $121666, %%rdx\n\t"
      "mulxq 0(%[a]), %[r0], %[h0]\n\t"
      "mulxq 8(%[a]), %[r1], %[h1]\n\t"
      "mulxq 16(%[a]), %[r2], %[h2]\n\t"
      "mulxq 24(%[a]), %[r3], %[h3]\n\t"
      "addq %[h0], %[r1]\n\t"
      "adcq %[h1], %[r2]\n\t"
      "adcq %[h2], %[r3]\n\t"
      "adcq $0, %[h3]\n\t"
      "imulq $38, %[h3], %[h3]\n\t"
      "addq %[h3], %[r0]\n\t"
      "adcq $0, %[r1]\n\t"
      "adcq $0, %[r2]\n\t"
      "adcq $0, %[r3]\n\t"
      "sbbq %[h0], %[h0]\n\t"
      "andq $38, %[h0]\n\t"
      "addq %[h0], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [h0] "=&r"(h0), [h1] "=&r"(h1),
        [h2] "=&r"(h2), [h3] "=&r"(h3)
      : [a] "r"(a.v)
      : "rdx", "cc", "memory");
  Store(r, r0, r1, r2, r3);
}

// Exchanges the two pairs when flag is set, by mask.
inline void Swap(u64 flag, Fe a[2], Fe b[2]) {
  Limb mask = CtMask64(flag);
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) {
      Limb t = mask & (a[i].v[j] ^ b[i].v[j]);
      a[i].v[j] ^= t;
      b[i].v[j] ^= t;
    }
}

// The canonical encoding: bit 255 folded back times 19, then p subtracted when the value reaches it
// (value + 19 reaching 2^255), both by masks.
NIMBUS_ADX_TARGET void ToBytes(u8 out[32], const Fe& a) {
  Limb t[4], u[4];
  Limb top = a.v[3] >> 63;
  unsigned char c = _addcarryx_u64(0, a.v[0], 19 * top, &t[0]);
  c = _addcarryx_u64(c, a.v[1], 0, &t[1]);
  c = _addcarryx_u64(c, a.v[2], 0, &t[2]);
  _addcarryx_u64(c, a.v[3] & 0x7FFFFFFFFFFFFFFFull, 0, &t[3]);
  c = _addcarryx_u64(0, t[0], 19, &u[0]);
  c = _addcarryx_u64(c, t[1], 0, &u[1]);
  c = _addcarryx_u64(c, t[2], 0, &u[2]);
  _addcarryx_u64(c, t[3], 0, &u[3]);
  Limb useU = 0 - static_cast<Limb>(ValueBarrier64(u[3] >> 63));  // t >= p
  u[3] &= 0x7FFFFFFFFFFFFFFFull;
  for (int i = 0; i < 4; ++i) {
    Limb w = (u[i] & useU) | (t[i] & ~useU);
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<u8>(w >> (8 * j));
  }
  DigestWipe(t, sizeof t);
  DigestWipe(u, sizeof u);
}

}  // namespace

NIMBUS_ADX_TARGET void X25519LadderAdx(const u8 e[32], const u8 u[32], u8 out[32]) {
  Fe p2[2], p3[2];
  Fe& x2 = p2[0];
  Fe& z2 = p2[1];
  Fe& x3 = p3[0];
  Fe& z3 = p3[1];
  Fe x1, tmp0, tmp1;
  for (int i = 0; i < 4; ++i) {
    Limb w = 0;
    for (int j = 7; j >= 0; --j) w = (w << 8) | u[8 * i + j];
    x1.v[i] = w;
  }
  x1.v[3] &= 0x7FFFFFFFFFFFFFFFull;  // bit 255 ignored
  x2 = Fe{{1, 0, 0, 0}};
  z2 = Fe{{0, 0, 0, 0}};
  x3 = x1;
  z3 = Fe{{1, 0, 0, 0}};
  u64 swap = 0;
  for (int t = 254; t >= 0; --t) {
    u64 b = (e[t >> 3] >> (t & 7)) & 1;
    swap ^= b;
    Swap(swap, p2, p3);
    swap = b;
    Sub(&tmp0, x3, z3);
    Sub(&tmp1, x2, z2);
    Add(&x2, x2, z2);
    Add(&z2, x3, z3);
    Mul(&z3, tmp0, x2);
    Mul(&z2, z2, tmp1);
    Square(&tmp0, tmp1);
    Square(&tmp1, x2);
    Add(&x3, z3, z2);
    Sub(&z2, z3, z2);
    Mul(&x2, tmp1, tmp0);
    Sub(&tmp1, tmp1, tmp0);
    Square(&z2, z2);
    MulA24(&z3, tmp1);
    Square(&x3, x3);
    Add(&tmp0, tmp0, z3);
    Mul(&z3, x1, z2);
    Mul(&z2, tmp1, tmp0);
  }
  Swap(swap, p2, p3);
  FeChainInvert(z2, z2, [](Fe& r, const Fe& a, const Fe& b) { Mul(&r, a, b); },
                [](Fe& r, const Fe& a) { Square(&r, a); });
  Mul(&x2, x2, z2);
  ToBytes(out, x2);
  DigestWipe(&x1, sizeof x1); DigestWipe(p2, sizeof p2); DigestWipe(p3, sizeof p3);
  DigestWipe(&tmp0, sizeof tmp0); DigestWipe(&tmp1, sizeof tmp1);
}
