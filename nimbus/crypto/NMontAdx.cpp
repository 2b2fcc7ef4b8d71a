// Montgomery products for the RSA sizes (16 and 32 limbs: the CRT halves of 2048- and 4096-bit keys, and
// 2048-bit moduli whole) on the BMI2 and ADX instructions: the product or square in full, then the
// reduction, each a run of rows that add x v into the accumulator with the low halves of the partial
// products in the carry flag's chain and the high halves in the overflow flag's. Two independent chains
// where the portable kernel's column sum serialises every step on one. Nothing branches on or indexes
// by a value; the results are those of the portable kernels. Called only when CpuHasAdx(), or directly
// by the constant-time check.
#include <immintrin.h>

#include "crypto/NMontFinal.h"
#include "crypto/NMontgomery.h"

namespace {

typedef unsigned long long Limb;  // the carry intrinsics' operand type, which is not u64 on every target

#define MONT_ADX_INLINE inline __attribute__((always_inline))

// One step of a row: the partial product x v_j, its low half into word j through the carry flag's
// chain (added to what the word holds when kAdd) and the high half of the step before through the
// overflow flag's. The high halves alternate between two registers, named by the macro's arguments.
#define NIMBUS_MONT_STEP(j, hiIn, hiOut)                       \
  "mulxq " j "(%[v]), %[lo], %[" #hiOut "]\n\t"               \
  ".if %c[add]\n\t"                                            \
  "adcxq " j "(%[t]), %[lo]\n\t"                               \
  ".endif\n\t"                                                 \
  "adoxq %[" #hiIn "], %[lo]\n\t"                              \
  "movq %[lo], " j "(%[t])\n\t"

// t[0..L-1] += x v[0..L-1] when kAdd, else t[0..L-1] = x v[0..L-1]; returns the word above them. The sum
// always fits L + 1 words (t + x v < 2^64 2^(64 L)), so the top word takes both chains' last carries
// without overflowing. The statement reads and writes through its pointers, so it is volatile with a
// memory clobber; the steps repeat in the assembler (.rept), two to a round.
template <int L, bool kAdd>
MONT_ADX_INLINE u64 Row(u64* t, const u64* v, u64 x) {
  Limb lo, h0, h1;
  __asm__ __volatile__(
      "xorl %k[h1], %k[h1]\n\t"  // both flags clear, no high half yet
      ".set nimbusMontJ, 0\n\t"
      ".rept %c[len] / 2\n\t"
      NIMBUS_MONT_STEP("nimbusMontJ", h1, h0)
      NIMBUS_MONT_STEP("nimbusMontJ + 8", h0, h1)
      ".set nimbusMontJ, nimbusMontJ + 16\n\t"
      ".endr\n\t"
      ".if %c[len] %% 2\n\t"
      NIMBUS_MONT_STEP("nimbusMontJ", h1, h0)
      "movq %[h0], %[h1]\n\t"
      ".endif\n\t"
      "movl $0, %k[lo]\n\t"  // mov leaves the flags alone
      "adcxq %[lo], %[h1]\n\t"
      "adoxq %[lo], %[h1]\n\t"
      : [lo] "=&r"(lo), [h0] "=&r"(h0), [h1] "=&r"(h1)
      : [t] "r"(t), [v] "r"(v), "d"(x), [len] "i"(L), [add] "i"(kAdd ? 1 : 0)
      : "cc", "memory");
  return h1;
}

template <int L>
MONT_ADX_INLINE u64 AddRow(u64* t, const u64* v, u64 x) {
  return Row<L, true>(t, v, x);
}

// t (2 N words, below m R) times R^-1, into out below m: N rows of q_i m, each clearing word i, the
// carries above the rows gathered in one more bit. d is N words of workspace, t's low half will do.
template <int N>
MONT_ADX_INLINE void Reduce(const NMont* mt, u64* out, u64* t) {
  const u64* m = mt->m;
  const u64 k = mt->k;
  unsigned char extra = 0;
  for (int i = 0; i < N; ++i) {
    u64 top = AddRow<N>(t + i, m, t[i] * k);
    Limb x;
    extra = _addcarry_u64(extra, t[i + N], top, &x);
    t[i + N] = x;
  }
  MontFinalSubtract(out, t + N, extra, m, N, t);
}

// The reduction of 32 words by a 16-limb modulus in two blocks of eight rows, with the rows' words in
// registers: within a block, every row adds q m over the modulus's low eight words into the window of
// eight (its lowest word cleared and reused for the top), the quotients kept in the words they cleared;
// then the same quotients over the high eight words, each row's lowest word leaving final. The window
// meets memory twice per block where a row at a time met it at every step.
//
// One row over eight words of m from byte offset `off`: w0..w7 += q m, q in rdx; `keep` stores w0
// once the low half has cleared or completed it, and w0 then takes the row's top word.
#define NIMBUS_RED_ROW(off, keep, w0, w1, w2, w3, w4, w5, w6, w7) \
  "xorl %k[lo], %k[lo]\n\t"                                  \
  "mulxq " #off " + 0(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w0 "]\n\t"                  \
  "adoxq %[hi], %[" #w1 "]\n\t"                  \
  keep                                             \
  "mulxq " #off " + 8(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w1 "]\n\t"                  \
  "adoxq %[hi], %[" #w2 "]\n\t"                  \
  "mulxq " #off " + 16(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w2 "]\n\t"                  \
  "adoxq %[hi], %[" #w3 "]\n\t"                  \
  "mulxq " #off " + 24(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w3 "]\n\t"                  \
  "adoxq %[hi], %[" #w4 "]\n\t"                  \
  "mulxq " #off " + 32(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w4 "]\n\t"                  \
  "adoxq %[hi], %[" #w5 "]\n\t"                  \
  "mulxq " #off " + 40(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w5 "]\n\t"                  \
  "adoxq %[hi], %[" #w6 "]\n\t"                  \
  "mulxq " #off " + 48(%[m]), %[lo], %[hi]\n\t"      \
  "adcxq %[lo], %[" #w6 "]\n\t"                  \
  "adoxq %[hi], %[" #w7 "]\n\t"                  \
  "mulxq " #off " + 56(%[m]), %[lo], %[" #w0 "]\n\t"        \
  "adcxq %[lo], %[" #w7 "]\n\t"                              \
  "adoxq %[zero], %[" #w0 "]\n\t"                            \
  "adcxq %[zero], %[" #w0 "]\n\t"

// q = w k, kept at byte offset `at` of the block; the second pass loads it back.
#define NIMBUS_RED_QUOTIENT(at, w) \
  "movq %[" #w "], %%rdx\n\t"      \
  "imulq %c[kAt](%[t]), %%rdx\n\t" \
  "movq %%rdx, " #at "(%[t])\n\t"
#define NIMBUS_RED_LOAD(at) "movq " #at "(%[t]), %%rdx\n\t"
#define NIMBUS_RED_KEEP(at, w) "movq %[" #w "], " #at "(%[t])\n\t"
// The multiplier of a row of the halves' product: a limb of the low half (%[m] is a).
#define NIMBUS_HALF_LOAD(at) "movq " #at "(%[m]), %%rdx\n\t"

// Eight rows over the high eight words of m (or a), the multiplier of row r from LOAD(8 r), each row's
// lowest word leaving final into words 8..15.
#define NIMBUS_HIGH_ROWS(LOAD) \
  LOAD(0) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(64, x0), x0, x1, x2, x3, x4, x5, x6, x7) \
  LOAD(8) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(72, x1), x1, x2, x3, x4, x5, x6, x7, x0) \
  LOAD(16) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(80, x2), x2, x3, x4, x5, x6, x7, x0, x1) \
  LOAD(24) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(88, x3), x3, x4, x5, x6, x7, x0, x1, x2) \
  LOAD(32) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(96, x4), x4, x5, x6, x7, x0, x1, x2, x3) \
  LOAD(40) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(104, x5), x5, x6, x7, x0, x1, x2, x3, x4) \
  LOAD(48) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(112, x6), x6, x7, x0, x1, x2, x3, x4, x5) \
  LOAD(56) NIMBUS_RED_ROW(64, NIMBUS_RED_KEEP(120, x7), x7, x0, x1, x2, x3, x4, x5, x6)

// The window x0..x7 from the eight words at byte offset `at` of t.
#define NIMBUS_WINDOW_LOAD(at)                                                                      \
  "movq " #at "(%[t]), %[x0]\n\tmovq " #at " + 8(%[t]), %[x1]\n\t"                                  \
  "movq " #at " + 16(%[t]), %[x2]\n\tmovq " #at " + 24(%[t]), %[x3]\n\t"                            \
  "movq " #at " + 32(%[t]), %[x4]\n\tmovq " #at " + 40(%[t]), %[x5]\n\t"                            \
  "movq " #at " + 48(%[t]), %[x6]\n\tmovq " #at " + 56(%[t]), %[x7]\n\t"

// The window x0..x7 plus words 16..23 at t and the carry flag, back into those words; the carry out in c.
#define NIMBUS_WINDOW_FOLD_TOP                                                                        \
  "adcq 128(%[t]), %[x0]\n\t"                                                                        \
  "adcq 136(%[t]), %[x1]\n\t"                                                                        \
  "adcq 144(%[t]), %[x2]\n\t"                                                                        \
  "adcq 152(%[t]), %[x3]\n\t"                                                                        \
  "adcq 160(%[t]), %[x4]\n\t"                                                                        \
  "adcq 168(%[t]), %[x5]\n\t"                                                                        \
  "adcq 176(%[t]), %[x6]\n\t"                                                                        \
  "adcq 184(%[t]), %[x7]\n\t"                                                                        \
  "movq %[x0], 128(%[t])\n\tmovq %[x1], 136(%[t])\n\tmovq %[x2], 144(%[t])\n\tmovq %[x3], 152(%[t])\n\t" \
  "movq %[x4], 160(%[t])\n\tmovq %[x5], 168(%[t])\n\tmovq %[x6], 176(%[t])\n\tmovq %[x7], 184(%[t])\n\t" \
  "movl $0, %k[c]\n\t"                                                                               \
  "adcq %[c], %[c]\n\t"

// The outputs of the statements on the window: its eight words, the halves and the carry.
#define NIMBUS_WINDOW_OUTPUTS                                                                         \
  [x0] "=&r"(x0), [x1] "=&r"(x1), [x2] "=&r"(x2), [x3] "=&r"(x3), [x4] "=&r"(x4), [x5] "=&r"(x5), \
      [x6] "=&r"(x6), [x7] "=&r"(x7), [lo] "=&r"(lo), [hi] "=&r"(hi), [c] "=&r"(c)

// t[from..to-1] += c, carrying through; returns the carry out.
MONT_ADX_INLINE u64 CarryThrough(u64* t, int from, int to, u64 carry) {
  unsigned char c = static_cast<unsigned char>(carry);
  for (int i = from; i < to; ++i) {
    Limb x;
    c = _addcarry_u64(c, t[i], 0, &x);
    t[i] = x;
  }
  return c;
}

// Rows i..i+7 of the reduction for t = the block's first word: words 0..7 take the quotients, 8..15
// and 16..23 their final values; returns the carry into word 24. Fourteen registers, every one the
// compiler can give with a frame pointer, so the zero comes from memory and k from byte kAt of the
// block, where no address needs a register of its own.
template <int kAt>
MONT_ADX_INLINE u64 ReduceBlock16(u64* t, const u64* m) {
  static const u64 kZero = 0;
  Limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  __asm__ __volatile__(
      NIMBUS_WINDOW_LOAD(0)
      NIMBUS_RED_QUOTIENT(0, x0) NIMBUS_RED_ROW(0, "", x0, x1, x2, x3, x4, x5, x6, x7)
      NIMBUS_RED_QUOTIENT(8, x1) NIMBUS_RED_ROW(0, "", x1, x2, x3, x4, x5, x6, x7, x0)
      NIMBUS_RED_QUOTIENT(16, x2) NIMBUS_RED_ROW(0, "", x2, x3, x4, x5, x6, x7, x0, x1)
      NIMBUS_RED_QUOTIENT(24, x3) NIMBUS_RED_ROW(0, "", x3, x4, x5, x6, x7, x0, x1, x2)
      NIMBUS_RED_QUOTIENT(32, x4) NIMBUS_RED_ROW(0, "", x4, x5, x6, x7, x0, x1, x2, x3)
      NIMBUS_RED_QUOTIENT(40, x5) NIMBUS_RED_ROW(0, "", x5, x6, x7, x0, x1, x2, x3, x4)
      NIMBUS_RED_QUOTIENT(48, x6) NIMBUS_RED_ROW(0, "", x6, x7, x0, x1, x2, x3, x4, x5)
      NIMBUS_RED_QUOTIENT(56, x7) NIMBUS_RED_ROW(0, "", x7, x0, x1, x2, x3, x4, x5, x6)
      "addq 64(%[t]), %[x0]\n\t"
      "adcq 72(%[t]), %[x1]\n\t"
      "adcq 80(%[t]), %[x2]\n\t"
      "adcq 88(%[t]), %[x3]\n\t"
      "adcq 96(%[t]), %[x4]\n\t"
      "adcq 104(%[t]), %[x5]\n\t"
      "adcq 112(%[t]), %[x6]\n\t"
      "adcq 120(%[t]), %[x7]\n\t"
      "movl $0, %k[c]\n\t"
      "adcq %[c], %[c]\n\t"
      NIMBUS_HIGH_ROWS(NIMBUS_RED_LOAD)
      "btq $0, %[c]\n\t"
      NIMBUS_WINDOW_FOLD_TOP
      : NIMBUS_WINDOW_OUTPUTS
      : [t] "r"(t), [m] "r"(m), [kAt] "i"(kAt), [zero] "m"(kZero)
      : "rdx", "cc", "memory");
  return c;
}

// Reduce for 16 limbs by the two blocks, k in the scratch's last word; the first block's carry runs
// through words 24..31.
MONT_ADX_INLINE void Reduce16(const NMont* mt, u64* out, u64* t) {
  t[32] = mt->k;
  u64 carry = CarryThrough(t, 24, 32, ReduceBlock16<8 * 32>(t, mt->m));
  u64 extra = carry + ReduceBlock16<8 * 24>(t + 8, mt->m);  // at most 1: the result is below 2m
  MontFinalSubtract(out, t + 16, extra, mt->m, 16, t);
}

template <int N>
MONT_ADX_INLINE void ReduceAny(const NMont* mt, u64* out, u64* t) {
  if constexpr (N == 16)
    Reduce16(mt, out, t);
  else
    Reduce<N>(mt, out, t);
}

template <int N>
void MulAdx(const NMont* mt, u64* out, const u64* a, const u64* b) {
  u64* t = mt->scratch;
  t[N] = Row<N, false>(t, a, b[0]);
  for (int i = 1; i < N; ++i) t[i + N] = AddRow<N>(t + i, a, b[i]);
  ReduceAny<N>(mt, out, t);
}

// The cross products a_i a_j (Lo <= i < j < Hi) one row per i, the rows shortening by one word each:
// the first sets its words, each later one adds into words its predecessors set and sets the one above.
template <int Hi, int Lo, int I = Lo>
MONT_ADX_INLINE void TriangleRows(u64* t, const u64* a) {
  if constexpr (I < Hi - 1) {
    t[I + Hi] = Row<Hi - 1 - I, I != Lo>(t + 2 * I + 1, a + I + 1, a[I]);
    TriangleRows<Hi, Lo, I + 1>(t, a);
  }
}

// t[8..23] += a[0..7] a[8..15], the cross products between the halves of a 16-limb square, as eight
// rows of the reduction's shape with the window in registers; returns the carry into word 24.
MONT_ADX_INLINE u64 HalvesProduct16(u64* t, const u64* a) {
  static const u64 kZero = 0;
  Limb x0, x1, x2, x3, x4, x5, x6, x7, lo, hi, c;
  __asm__ __volatile__(
      NIMBUS_WINDOW_LOAD(64)
      NIMBUS_HIGH_ROWS(NIMBUS_HALF_LOAD)
      "xorl %k[c], %k[c]\n\t"  // no carry in
      NIMBUS_WINDOW_FOLD_TOP
      : NIMBUS_WINDOW_OUTPUTS
      : [t] "r"(t), [m] "r"(a), [zero] "m"(kZero)
      : "rdx", "cc", "memory");
  return c;
}

// t = the cross products of a: for 16 limbs the triangles within each half by rows and the product of
// the halves in registers, else rows throughout.
template <int N>
MONT_ADX_INLINE void CrossProducts(u64* t, const u64* a) {
  t[0] = 0;
  t[2 * N - 1] = 0;
  if constexpr (N == 16) {
    t[15] = 0;
    t[16] = 0;
    TriangleRows<8, 0>(t, a);
    TriangleRows<16, 8>(t, a);
    CarryThrough(t, 24, 32, HalvesProduct16(t, a));  // t[31] was clear: nothing carries out
  } else {
    TriangleRows<N, 0>(t, a);
  }
}

// t = 2 t + the squares a_i^2 at word 2 i, in one pass: the doubling in the carry flag's chain (each
// word added to itself takes the bit shifted out of the one below), the squares in the overflow flag's.
// Both chains end clear, as a^2 fits the 2 N words.
template <int N>
MONT_ADX_INLINE void DoubleAddSquares(u64* t, const u64* a) {
  Limb w0, w1, lo, hi;
  __asm__ __volatile__(
      "xorl %k[lo], %k[lo]\n\t"
      ".set nimbusMontJ, 0\n\t"
      ".rept %c[n]\n\t"
      "movq nimbusMontJ(%[a]), %%rdx\n\t"
      "mulxq %%rdx, %[lo], %[hi]\n\t"
      "movq 2 * nimbusMontJ(%[t]), %[w0]\n\t"
      "movq 2 * nimbusMontJ + 8(%[t]), %[w1]\n\t"
      "adcxq %[w0], %[w0]\n\t"
      "adcxq %[w1], %[w1]\n\t"
      "adoxq %[lo], %[w0]\n\t"
      "adoxq %[hi], %[w1]\n\t"
      "movq %[w0], 2 * nimbusMontJ(%[t])\n\t"
      "movq %[w1], 2 * nimbusMontJ + 8(%[t])\n\t"
      ".set nimbusMontJ, nimbusMontJ + 8\n\t"
      ".endr\n\t"
      : [w0] "=&r"(w0), [w1] "=&r"(w1), [lo] "=&r"(lo), [hi] "=&r"(hi)
      : [t] "r"(t), [a] "r"(a), [n] "i"(N)
      : "rdx", "cc", "memory");
}

// t = a^2: the cross products, doubled, and the squares a_i^2 added at word 2 i.
template <int N>
void SqrAdx(const NMont* mt, u64* out, const u64* a) {
  u64* t = mt->scratch;
  CrossProducts<N>(t, a);
  DoubleAddSquares<N>(t, a);
  ReduceAny<N>(mt, out, t);
}

}  // namespace

bool MontUseAdx(NMont* mt) {
  if (mt->limbs == 16) {
    mt->mul = MulAdx<16>;
    mt->sqr = SqrAdx<16>;
    return true;
  }
  if (mt->limbs == 32) {
    mt->mul = MulAdx<32>;
    mt->sqr = SqrAdx<32>;
    return true;
  }
  return false;
}
