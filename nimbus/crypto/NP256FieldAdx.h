// Multiplication and squaring modulo p256 with the BMI2 and ADX instructions, for the processors where
// CpuHasAdx(): the same Montgomery values as P256FeMul and P256FeSqr (NP256Field.h). The 512-bit product
// (NAdxProduct.h) is reduced in four rounds, each adding the multiple of p that the lowest limb alone
// chooses (-p^-1 mod 2^64 is 1), made of shifts and one product since p's limbs are sums of powers of
// two, and brought below p by a subtraction that conditional moves undo. No branch and no memory address
// depends on the values. The assembler is used because the compiler keeps neither two carry chains nor
// the carries of one in flags.
#pragma once
#include "NClasses/NTypes.h"
#include "crypto/NAdxProduct.h"
#include "crypto/NP256Field.h"

namespace p256adx {

typedef unsigned long long Limb;

// p's top limb, read from memory by mulx: no register is left for it.
alignas(8) const Limb kP3 = 0xffffffff00000001ull;

// One reduction round with q = limb k: q p added at k clears it, which is q 2^32 at k + 1 (q's carry
// out of k joined with q (2^32 - 1) from p's limb 1), and q times p's limb 3 at k + 3. That product is
// one mulx, off the path from one round's q to the next; q 2^32 comes from shifts, which are on it. The
// carry runs through the limbs above into top (%[b], free once the product is formed). rax and rdx are
// free; limb k, cleared, takes q >> 32.
#define NIMBUS_P256_REDUCE(k, k1, k2, k3, k4, rest) \
  "movq %[" #k "], %%rdx\n\t"                      \
  "mulxq %[p3], %[lo], %[hi]\n\t"                  \
  "movq %%rdx, %%rax\n\t"                          \
  "shlq $32, %%rax\n\t"                            \
  "shrq $32, %[" #k "]\n\t"                        \
  "addq %%rax, %[" #k1 "]\n\t"                     \
  "adcq %[" #k "], %[" #k2 "]\n\t"                 \
  "adcq %[lo], %[" #k3 "]\n\t"                     \
  "adcq %[hi], %[" #k4 "]\n\t" rest "adcq $0, %[b]\n\t"

// r4..r7 and top minus p where that does not borrow, into r0..r3: the difference is formed in r0..r3,
// and a borrow moves the old value back by conditional moves, which take the same time either way and
// end the chain a step earlier than masks would.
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
  "cmovcq %[r4], %[r0]\n\t"                 \
  "cmovcq %[r5], %[r1]\n\t"                 \
  "cmovcq %[r6], %[r2]\n\t"                 \
  "cmovcq %[r7], %[r3]\n\t"

// The product's reduction: four rounds, the first carrying through r5..r7, then the final subtraction.
#define NIMBUS_P256_MONTGOMERY                                                           \
  "xorl %k[b], %k[b]\n\t"                                                                \
  NIMBUS_P256_REDUCE(r0, r1, r2, r3, r4, "adcq $0, %[r5]\n\tadcq $0, %[r6]\n\tadcq $0, %[r7]\n\t") \
  NIMBUS_P256_REDUCE(r1, r2, r3, r4, r5, "adcq $0, %[r6]\n\tadcq $0, %[r7]\n\t")                   \
  NIMBUS_P256_REDUCE(r2, r3, r4, r5, r6, "adcq $0, %[r7]\n\t")                                     \
  NIMBUS_P256_REDUCE(r3, r4, r5, r6, r7, "")                                                       \
  NIMBUS_P256_FINAL

}  // namespace p256adx

// The statements name the limbs they read as memory operands and are otherwise pure, so the optimiser
// keeps values in registers across them and schedules independent ones together. An address operand
// takes a register, and in the sanitizer builds (frame pointer and instrumentation) and unoptimised
// ones none is left: there the statements are volatile and clobber memory instead, which orders them
// and flushes the stores.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
#define NIMBUS_P256_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NIMBUS_P256_SANITIZED 1
#endif
#endif
// The additions below name each limb as an operand of its own (NIMBUS_P256_LIMB): the optimiser
// addresses them from the frame or the point and needs no pointer register for them, which left the
// products more registers. Where the products clobber memory these go through a pointer like them.
#ifdef NIMBUS_P256_SANITIZED
#define NIMBUS_P256_ASM __asm__ __volatile__
#define NIMBUS_P256_READS(...)
#define NIMBUS_P256_CLOBBERS "rax", "rdx", "cc", "memory"
#define NIMBUS_P256_FLAGS "cc", "memory"
#define NIMBUS_P256_LIMB(x, i) #i "*8(%[" #x "])"
#define NIMBUS_P256_LIMBS(x) [x] "r"(x)
#else
#define NIMBUS_P256_ASM __asm__
#define NIMBUS_P256_READS(...) , __VA_ARGS__
#define NIMBUS_P256_CLOBBERS "rax", "rdx", "cc"
#define NIMBUS_P256_FLAGS "cc"
#define NIMBUS_P256_LIMB(x, i) "%[" #x #i "]"
#define NIMBUS_P256_LIMBS(x) [x##0] "m"(x[0]), [x##1] "m"(x[1]), [x##2] "m"(x[2]), [x##3] "m"(x[3])
#endif

// out = a b R^-1 mod p; out may alias a or b.
P256_FE_INLINE void P256FeMulAdx(u64* out, const u64* a, const u64* b) {
  using namespace p256adx;
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  const Limb* pa = reinterpret_cast<const Limb*>(a);
  const Limb* pb = reinterpret_cast<const Limb*>(b);
  NIMBUS_P256_ASM(
      NIMBUS_ADX_PRODUCT
      NIMBUS_P256_MONTGOMERY
      : NIMBUS_ADX_OUTPUTS, [b] "+r"(pb)
      : [a] "r"(pa), [p3] "m"(kP3)
        NIMBUS_P256_READS("m"(*reinterpret_cast<const Limb(*)[4]>(a)), "m"(*reinterpret_cast<const Limb(*)[4]>(b)))
      : NIMBUS_P256_CLOBBERS);
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
}

// out = a^2 R^-1 mod p: the six cross products once, doubled, the four squares added, then reduced.
P256_FE_INLINE void P256FeSqrAdx(u64* out, const u64* a) {
  using namespace p256adx;
  Limb r0, r1, r2, r3, r4, r5, r6, r7, lo, hi;
  const Limb* pa = reinterpret_cast<const Limb*>(a);
  Limb top;
  NIMBUS_P256_ASM(
      NIMBUS_ADX_SQUARE
      NIMBUS_P256_MONTGOMERY
      : NIMBUS_ADX_OUTPUTS, [b] "=&r"(top)
      : [a] "r"(pa), [p3] "m"(kP3)
        NIMBUS_P256_READS("m"(*reinterpret_cast<const Limb(*)[4]>(a)))
      : NIMBUS_P256_CLOBBERS);
  out[0] = r0;
  out[1] = r1;
  out[2] = r2;
  out[3] = r3;
}

// The sums, differences and halves the point formulas take between products, on the same path: the
// carries stay in flags and the correction by p is a masked addition. Written by the compiler, each
// went through stored carry bytes and spilled limbs.

// s0..s3 plus the mask m (all ones or zero) times p, the last carry left in the flags; m1 and m3 take
// the mask's limbs 1 and 3 (limb 0 is m itself, limb 2 is zero).
#define NIMBUS_P256_ADD_MASKED_P(s0, s1, s2, s3, m) \
  "movl %k[" #m "], %k[m1]\n\t"                    \
  "movq %[" #m "], %[m3]\n\t"                      \
  "andq %[p3], %[m3]\n\t"                          \
  "addq %[" #m "], %[" #s0 "]\n\t"                 \
  "adcq %[m1], %[" #s1 "]\n\t"                     \
  "adcq $0, %[" #s2 "]\n\t"                        \
  "adcq %[m3], %[" #s3 "]\n\t"

// out = a + b mod p for a, b below p: p is taken off the sum, and put back when that borrows.
P256_FE_INLINE void P256FeAddAdx(u64* out, const u64* a, const u64* b) {
  using namespace p256adx;
  Limb s0, s1, s2, s3, m, m1, m3;
  NIMBUS_P256_ASM(
      "xorl %k[m], %k[m]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 0) ", %[s0]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 1) ", %[s1]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 2) ", %[s2]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 3) ", %[s3]\n\t"
      "addq " NIMBUS_P256_LIMB(b, 0) ", %[s0]\n\t"
      "adcq " NIMBUS_P256_LIMB(b, 1) ", %[s1]\n\t"
      "adcq " NIMBUS_P256_LIMB(b, 2) ", %[s2]\n\t"
      "adcq " NIMBUS_P256_LIMB(b, 3) ", %[s3]\n\t"
      "adcq $0, %[m]\n\t"
      "movl $0xffffffff, %k[m1]\n\t"
      "subq $-1, %[s0]\n\t"
      "sbbq %[m1], %[s1]\n\t"
      "sbbq $0, %[s2]\n\t"
      "sbbq %[p3], %[s3]\n\t"
      "sbbq $0, %[m]\n\t"
      NIMBUS_P256_ADD_MASKED_P(s0, s1, s2, s3, m)
      : [s0] "=&r"(s0), [s1] "=&r"(s1), [s2] "=&r"(s2), [s3] "=&r"(s3), [m] "=&r"(m), [m1] "=&r"(m1),
        [m3] "=&r"(m3)
      : NIMBUS_P256_LIMBS(a), NIMBUS_P256_LIMBS(b), [p3] "m"(kP3)
      : NIMBUS_P256_FLAGS);
  out[0] = s0;
  out[1] = s1;
  out[2] = s2;
  out[3] = s3;
}

// out = a - b mod p for a, b below p: a borrow out of the difference adds p back.
P256_FE_INLINE void P256FeSubAdx(u64* out, const u64* a, const u64* b) {
  using namespace p256adx;
  Limb d0, d1, d2, d3, m, m1, m3;
  NIMBUS_P256_ASM(
      "movq " NIMBUS_P256_LIMB(a, 0) ", %[d0]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 1) ", %[d1]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 2) ", %[d2]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 3) ", %[d3]\n\t"
      "subq " NIMBUS_P256_LIMB(b, 0) ", %[d0]\n\t"
      "sbbq " NIMBUS_P256_LIMB(b, 1) ", %[d1]\n\t"
      "sbbq " NIMBUS_P256_LIMB(b, 2) ", %[d2]\n\t"
      "sbbq " NIMBUS_P256_LIMB(b, 3) ", %[d3]\n\t"
      "sbbq %[m], %[m]\n\t"
      NIMBUS_P256_ADD_MASKED_P(d0, d1, d2, d3, m)
      : [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [m] "=&r"(m), [m1] "=&r"(m1),
        [m3] "=&r"(m3)
      : NIMBUS_P256_LIMBS(a), NIMBUS_P256_LIMBS(b), [p3] "m"(kP3)
      : NIMBUS_P256_FLAGS);
  out[0] = d0;
  out[1] = d1;
  out[2] = d2;
  out[3] = d3;
}

// out = a / 2 mod p: p is added to an odd a, and the sum, 257 bits, rotates down through the carry.
P256_FE_INLINE void P256FeHalfAdx(u64* out, const u64* a) {
  using namespace p256adx;
  Limb t0, t1, t2, t3, m, m1, m3;
  NIMBUS_P256_ASM(
      "movq " NIMBUS_P256_LIMB(a, 0) ", %[t0]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 1) ", %[t1]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 2) ", %[t2]\n\t"
      "movq " NIMBUS_P256_LIMB(a, 3) ", %[t3]\n\t"
      "movl $1, %k[m]\n\t"
      "andq %[t0], %[m]\n\t"
      "negq %[m]\n\t"
      NIMBUS_P256_ADD_MASKED_P(t0, t1, t2, t3, m)
      "rcrq $1, %[t3]\n\t"
      "rcrq $1, %[t2]\n\t"
      "rcrq $1, %[t1]\n\t"
      "rcrq $1, %[t0]\n\t"
      : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [m] "=&r"(m), [m1] "=&r"(m1),
        [m3] "=&r"(m3)
      : NIMBUS_P256_LIMBS(a), [p3] "m"(kP3)
      : NIMBUS_P256_FLAGS);
  out[0] = t0;
  out[1] = t1;
  out[2] = t2;
  out[3] = t3;
}

#undef NIMBUS_P256_REDUCE
#undef NIMBUS_P256_FINAL
#undef NIMBUS_P256_ADD_MASKED_P
#undef NIMBUS_P256_MONTGOMERY
#undef NIMBUS_P256_SANITIZED
#undef NIMBUS_P256_ASM
#undef NIMBUS_P256_READS
#undef NIMBUS_P256_CLOBBERS
#undef NIMBUS_P256_FLAGS
#undef NIMBUS_P256_LIMB
#undef NIMBUS_P256_LIMBS
