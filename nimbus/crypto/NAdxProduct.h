// The 512-bit product and square of four 64-bit limbs with the BMI2 and ADX instructions, as assembler
// text for the field multiplications of X25519 and P-256 (NX25519Adx.cpp, NP256FieldAdx.h), which
// reduce the result in their own ways. Operands the statements name: the limb pointers %[a] and %[b],
// the results %[r0]..%[r7] (least significant first) and the scratch registers %[lo] and %[hi]; rax and
// rdx are clobbered. Within a row the low halves of the partial products go through the carry flag's
// chain and the high halves through the overflow flag's.
#pragma once

// One row of the product: limbs k..k+3 take a b_k, and limb k + 4 receives the top.
#define NIMBUS_ADX_ROW(k, w0, w1, w2, w3, n) \
  "movq " #k "*8(%[b]), %%rdx\n\t"           \
  "xorl %%eax, %%eax\n\t"                    \
  "mulxq 0(%[a]), %[lo], %[hi]\n\t"          \
  "adcxq %[lo], %[" #w0 "]\n\t"              \
  "adoxq %[hi], %[" #w1 "]\n\t"              \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"          \
  "adcxq %[lo], %[" #w1 "]\n\t"              \
  "adoxq %[hi], %[" #w2 "]\n\t"              \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"         \
  "adcxq %[lo], %[" #w2 "]\n\t"              \
  "adoxq %[hi], %[" #w3 "]\n\t"              \
  "mulxq 24(%[a]), %[lo], %[" #n "]\n\t"     \
  "adcxq %[lo], %[" #w3 "]\n\t"              \
  "adoxq %%rax, %[" #n "]\n\t"               \
  "adcxq %%rax, %[" #n "]\n\t"

// r0..r7 = a b: the first row plain, then three rows.
#define NIMBUS_ADX_PRODUCT                \
  "movq 0(%[b]), %%rdx\n\t"               \
  "mulxq 0(%[a]), %[r0], %[r1]\n\t"       \
  "mulxq 8(%[a]), %[lo], %[r2]\n\t"       \
  "addq %[lo], %[r1]\n\t"                 \
  "mulxq 16(%[a]), %[lo], %[r3]\n\t"      \
  "adcq %[lo], %[r2]\n\t"                 \
  "mulxq 24(%[a]), %[lo], %[r4]\n\t"      \
  "adcq %[lo], %[r3]\n\t"                 \
  "adcq $0, %[r4]\n\t"                    \
  NIMBUS_ADX_ROW(1, r1, r2, r3, r4, r5)   \
  NIMBUS_ADX_ROW(2, r2, r3, r4, r5, r6)   \
  NIMBUS_ADX_ROW(3, r3, r4, r5, r6, r7)

// r0..r7 = a^2: the six cross products once (their low and high halves in the two chains), doubled
// (r7 takes the bit shifted out), and the four squares added at 0, 2, 4 and 6 in the overflow chain.
#define NIMBUS_ADX_SQUARE                     \
  "movq 0(%[a]), %%rdx\n\t"                   \
  "mulxq 8(%[a]), %[r1], %[r2]\n\t"           \
  "mulxq 16(%[a]), %[lo], %[r3]\n\t"          \
  "mulxq 24(%[a]), %[hi], %[r4]\n\t"          \
  "xorl %%eax, %%eax\n\t"                     \
  "adcxq %[lo], %[r2]\n\t"                    \
  "adcxq %[hi], %[r3]\n\t"                    \
  "movq 8(%[a]), %%rdx\n\t"                   \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"          \
  "adoxq %[lo], %[r3]\n\t"                    \
  "adcxq %[hi], %[r4]\n\t"                    \
  "mulxq 24(%[a]), %[lo], %[r5]\n\t"          \
  "adoxq %[lo], %[r4]\n\t"                    \
  "adcxq %%rax, %[r5]\n\t"                    \
  "movq 16(%[a]), %%rdx\n\t"                  \
  "mulxq 24(%[a]), %[lo], %[r6]\n\t"          \
  "adoxq %[lo], %[r5]\n\t"                    \
  "adoxq %%rax, %[r6]\n\t"                    \
  "xorl %%eax, %%eax\n\t"                     \
  "adcxq %[r1], %[r1]\n\t"                    \
  "adcxq %[r2], %[r2]\n\t"                    \
  "adcxq %[r3], %[r3]\n\t"                    \
  "adcxq %[r4], %[r4]\n\t"                    \
  "adcxq %[r5], %[r5]\n\t"                    \
  "adcxq %[r6], %[r6]\n\t"                    \
  "movl $0, %k[r7]\n\t"                       \
  "adcxq %%rax, %[r7]\n\t"                    \
  "movq 0(%[a]), %%rdx\n\t"                   \
  "mulxq %%rdx, %[r0], %[hi]\n\t"             \
  "adoxq %[hi], %[r1]\n\t"                    \
  "movq 8(%[a]), %%rdx\n\t"                   \
  "mulxq %%rdx, %[lo], %[hi]\n\t"             \
  "adoxq %[lo], %[r2]\n\t"                    \
  "adoxq %[hi], %[r3]\n\t"                    \
  "movq 16(%[a]), %%rdx\n\t"                  \
  "mulxq %%rdx, %[lo], %[hi]\n\t"             \
  "adoxq %[lo], %[r4]\n\t"                    \
  "adoxq %[hi], %[r5]\n\t"                    \
  "movq 24(%[a]), %%rdx\n\t"                  \
  "mulxq %%rdx, %[lo], %[hi]\n\t"             \
  "adoxq %[lo], %[r6]\n\t"                    \
  "adoxq %[hi], %[r7]\n\t"

// The output operands of those statements.
#define NIMBUS_ADX_OUTPUTS                                                                               \
  [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5), \
      [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi)
