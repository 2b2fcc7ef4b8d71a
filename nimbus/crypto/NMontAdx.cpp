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

template <int N>
void MulAdx(const NMont* mt, u64* out, const u64* a, const u64* b) {
  u64* t = mt->scratch;
  t[N] = Row<N, false>(t, a, b[0]);
  for (int i = 1; i < N; ++i) t[i + N] = AddRow<N>(t + i, a, b[i]);
  Reduce<N>(mt, out, t);
}

// The cross products a_i a_j (i < j) one row per i, the rows shortening by one word each: the first
// sets words 1..N, each later one adds into words its predecessors set and sets the one above.
template <int N, int I>
MONT_ADX_INLINE void CrossRows(u64* t, const u64* a) {
  if constexpr (I < N - 1) {
    t[I + N] = Row<N - 1 - I, I != 0>(t + 2 * I + 1, a + I + 1, a[I]);
    CrossRows<N, I + 1>(t, a);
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
  t[0] = 0;
  t[2 * N - 1] = 0;
  CrossRows<N, 0>(t, a);
  DoubleAddSquares<N>(t, a);
  Reduce<N>(mt, out, t);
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
