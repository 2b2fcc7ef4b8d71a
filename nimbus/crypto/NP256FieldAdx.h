// Multiplication and squaring modulo p256 with the BMI2 and ADX instructions, for the processors where
// CpuHasAdx(): the same Montgomery values as P256FeMul and P256FeSqr (NP256Field.h). The 512-bit product
// (NAdxProduct.h) is reduced in four rounds, each adding the multiple of p that the lowest limb alone
// chooses (-p^-1 mod 2^64 is 1), made of shifts since p's limbs are sums of powers of two, and brought
// below p by a masked subtraction. No branch and no memory address depends on the values. The
// assembler is used because the compiler keeps neither two carry chains nor the carries of one in flags;
// the statements read the limbs through pointers, so each is volatile and clobbers memory: the optimiser
// must neither drop one nor move it past the stores before it.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NAdxProduct.h"

namespace p256adx {

typedef unsigned long long Limb;

// One reduction round with q = limb k: q p added at k clears it, which is q 2^32 at k + 1 (q's carry
// out of k joined with q (2^32 - 1) from p's limb 1), and q times p's limb 3 (2^64 - 2^32 + 1, so the
// product is q 2^64 + q - q 2^32, formed by shifts and a subtraction) at k + 3; the carry runs through
// the limbs above into top (%[b], free once the product is formed). rax and rdx are free.
#define NIMBUS_P256_REDUCE(k, k1, k2, k3, k4, rest) \
  "movq %[" #k "], %%rax\n\t"                      \
  "movq %%rax, %%rdx\n\t"                          \
  "shlq $32, %%rax\n\t"                            \
  "shrq $32, %%rdx\n\t"                            \
  "movq %[" #k "], %[lo]\n\t"                      \
  "movq %[" #k "], %[hi]\n\t"                      \
  "subq %%rax, %[lo]\n\t"                          \
  "sbbq %%rdx, %[hi]\n\t"                          \
  "addq %%rax, %[" #k1 "]\n\t"                     \
  "adcq %%rdx, %[" #k2 "]\n\t"                     \
  "adcq %[lo], %[" #k3 "]\n\t"                     \
  "adcq %[hi], %[" #k4 "]\n\t" rest "adcq $0, %[b]\n\t"

// r4..r7 and top minus p where that does not borrow, into r0..r3: the difference is formed in r0..r3,
// then each limb takes the old value back under the borrow's mask.
#define NIMBUS_P256_FINAL                   \
  "movl $0xffffffff, %k[lo]\n\t"            \
  "movabsq $0xffffffff00000001, %[hi]\n\t"  \
  "movq %[r4], %[r0]\n\t"                   \
  "movq %[r5], %[r1]\n\t"                   \
  "movq %[r6], %[r2]\n\t"                   \
  "movq %[r7], %[r3]\n\t"                   \
  "subq $-1, %[r0]\n\t"                     \
  "sbbq %[lo], %[r1]\n\t"                   \
  "sbbq $0, %[r2]\n\t"                      \
  "sbbq %[hi], %[r3]\n\t"                   \
  "sbbq $0, %[b]\n\t"                       \
  "sbbq %[lo], %[lo]\n\t"                   \
  "xorq %[r0], %[r4]\n\t"                   \
  "xorq %[r1], %[r5]\n\t"                   \
  "xorq %[r2], %[r6]\n\t"                   \
  "xorq %[r3], %[r7]\n\t"                   \
  "andq %[lo], %[r4]\n\t"                   \
  "andq %[lo], %[r5]\n\t"                   \
  "andq %[lo], %[r6]\n\t"                   \
  "andq %[lo], %[r7]\n\t"                   \
  "xorq %[r4], %[r0]\n\t"                   \
  "xorq %[r5], %[r1]\n\t"                   \
  "xorq %[r6], %[r2]\n\t"                   \
  "xorq %[r7], %[r3]\n\t"

// The product's reduction: four rounds, the first carrying through r5..r7, then the final subtraction.
#define NIMBUS_P256_MONTGOMERY                                                           \
  "xorl %k[b], %k[b]\n\t"                                                                \
  NIMBUS_P256_REDUCE(r0, r1, r2, r3, r4, "adcq $0, %[r5]\n\tadcq $0, %[r6]\n\tadcq $0, %[r7]\n\t") \
  NIMBUS_P256_REDUCE(r1, r2, r3, r4, r5, "adcq $0, %[r6]\n\tadcq $0, %[r7]\n\t")                   \
  NIMBUS_P256_REDUCE(r2, r3, r4, r5, r6, "adcq $0, %[r7]\n\t")                                     \
  NIMBUS_P256_REDUCE(r3, r4, r5, r6, r7, "")                                                       \
  NIMBUS_P256_FINAL

}  // namespace p256adx

// out = a b R^-1 mod p; out may alias a or b.
inline void P256FeMulAdx(u64* out, const u64* a, const u64* b) {
  using namespace p256adx;
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  const Limb* pa = reinterpret_cast<const Limb*>(a);
  const Limb* pb = reinterpret_cast<const Limb*>(b);
  __asm__ __volatile__(
      NIMBUS_ADX_PRODUCT
      NIMBUS_P256_MONTGOMERY
      : NIMBUS_ADX_OUTPUTS, [a] "+r"(pa), [b] "+r"(pb)
      :
      : "rax", "rdx", "cc", "memory");
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
}

// out = a^2 R^-1 mod p: the six cross products once, doubled, the four squares added, then reduced.
inline void P256FeSqrAdx(u64* out, const u64* a) {
  using namespace p256adx;
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  const Limb* pa = reinterpret_cast<const Limb*>(a);
  Limb top;
  __asm__ __volatile__(
      NIMBUS_ADX_SQUARE
      NIMBUS_P256_MONTGOMERY
      : NIMBUS_ADX_OUTPUTS, [a] "+r"(pa), [b] "=&r"(top)
      :
      : "rax", "rdx", "cc", "memory");
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
}

#undef NIMBUS_P256_REDUCE
#undef NIMBUS_P256_FINAL
#undef NIMBUS_P256_MONTGOMERY
