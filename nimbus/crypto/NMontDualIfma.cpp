// Two Montgomery exponentiations side by side on AVX-512 IFMA, for the two halves of an RSA CRT signature:
// numbers as 52-bit digits, eight to a register (four in a last half-width one where they fit), each
// number in registers of its own. One multiply-add
// instruction gives the low or high 52 bits of eight digit products and adds them, where the 28-bit form
// of NMontDualAvx512 needs a multiplication and an addition for eight products of half the width. The
// products are "almost Montgomery" (results below 2m, normalised once at the end); the exponents walk
// fixed 5-bit windows with every table row read, as in MontExpSecret. Called only when
// CpuHasAvx512Ifma().
#include <string.h>

#include "NClasses/NMemory.h"
#include "crypto/NAvx512.h"
#include "crypto/NMontDual.h"
#include "crypto/NWipe.h"

#define NIMBUS_IFMA_TARGET __attribute__((target("avx512f,avx512bw,avx512ifma")))

namespace {

const int kDigitBits = 52;
const u64 kDigitMask = (1ull << kDigitBits) - 1;
const int kMaxRegisters = 5;  // 40 digits: 2048-bit halves

// Digits for `limbs` limbs with R' = 2^(52 D) at least 4 R, so that almost-Montgomery products of values
// below 2m stay below 2m.
int DigitsFor(int limbs) { return (64 * limbs + 2 + kDigitBits - 1) / kDigitBits; }

// Digit j of x into d[j] for j below count.
void ToDigits(u64* d, int count, const u64* x, int limbs) {
  for (int j = 0; j < count; ++j) {
    int bit = kDigitBits * j, limb = bit / 64, shift = bit % 64;
    u64 v = limb < limbs ? x[limb] >> shift : 0;
    if (shift > 64 - kDigitBits && limb + 1 < limbs) v |= x[limb + 1] << (64 - shift);
    d[j] = v & kDigitMask;
  }
}

// Back to limbs from normalised digits; the value must fit `limbs` limbs.
void FromDigits(u64* x, int limbs, const u64* d, int count) {
  memset(x, 0, 8 * static_cast<size_t>(limbs));
  for (int j = 0; j < count; ++j) {
    int bit = kDigitBits * j, limb = bit / 64, shift = bit % 64;
    if (limb < limbs) x[limb] |= d[j] << shift;
    if (shift > 64 - kDigitBits && limb + 1 < limbs) x[limb + 1] |= d[j] >> (64 - shift);
  }
}

// Lane operations on the full 512-bit registers and on a 256-bit last register (a number of 20 digits
// fills two and a half registers: half a register's products saved on every step).
#define NIMBUS_IFMA_TARGET_VL __attribute__((target("avx512f,avx512bw,avx512vl,avx512ifma")))
NIMBUS_IFMA_TARGET_VL inline __m512i Lo(__m512i c, __m512i a, __m512i b) { return _mm512_madd52lo_epu64(c, a, b); }
NIMBUS_IFMA_TARGET_VL inline __m256i Lo(__m256i c, __m256i a, __m512i b) {
  return _mm256_madd52lo_epu64(c, a, _mm512_castsi512_si256(b));
}
NIMBUS_IFMA_TARGET_VL inline __m512i Hi(__m512i c, __m512i a, __m512i b) { return _mm512_madd52hi_epu64(c, a, b); }
NIMBUS_IFMA_TARGET_VL inline __m256i Hi(__m256i c, __m256i a, __m512i b) {
  return _mm256_madd52hi_epu64(c, a, _mm512_castsi512_si256(b));
}
NIMBUS_IFMA_TARGET_VL inline void Load(const u64* p, __m512i* v) { *v = _mm512_loadu_si512(p); }
NIMBUS_IFMA_TARGET_VL inline void Load(const u64* p, __m256i* v) {
  *v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
NIMBUS_IFMA_TARGET_VL inline void Store(u64* p, __m512i v) { _mm512_storeu_si512(p, v); }
NIMBUS_IFMA_TARGET_VL inline void Store(u64* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
NIMBUS_IFMA_TARGET_VL inline void SetZero(__m512i* v) { *v = _mm512_setzero_si512(); }
NIMBUS_IFMA_TARGET_VL inline void SetZero(__m256i* v) { *v = _mm256_setzero_si256(); }
// Lane 0 of a register as the low lane of a 512-bit one, for the shift of the register below it.
NIMBUS_IFMA_TARGET_VL inline __m512i Wide(__m512i v) { return v; }
NIMBUS_IFMA_TARGET_VL inline __m512i Wide(__m256i v) { return _mm512_zextsi256_si512(v); }
// Down one lane, zero coming in at the top.
NIMBUS_IFMA_TARGET_VL inline __m512i ShiftTop(__m512i v) { return _mm512_alignr_epi64(_mm512_setzero_si512(), v, 1); }
NIMBUS_IFMA_TARGET_VL inline __m256i ShiftTop(__m256i v) { return _mm256_alignr_epi64(_mm256_setzero_si256(), v, 1); }
// Digits with their excess passed up: (v & mask) + (lane below's excess), lane 0 taking `in`'s top lane.
NIMBUS_IFMA_TARGET_VL inline __m512i TakeUp(__m512i v, __m512i in) {
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kDigitMask));
  return _mm512_add_epi64(_mm512_and_si512(v, mask), _mm512_alignr_epi64(_mm512_srli_epi64(v, kDigitBits), in, 7));
}
NIMBUS_IFMA_TARGET_VL inline __m256i TakeUp(__m256i v, __m512i in) {
  const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(kDigitMask));
  __m256i up = _mm256_srli_epi64(v, kDigitBits);
  __m256i from = _mm256_permutexvar_epi64(_mm256_set1_epi64x(3), _mm512_extracti64x4_epi64(in, 1));
  return _mm256_add_epi64(_mm256_and_si256(v, mask), _mm256_alignr_epi64(up, from, 3));
}
NIMBUS_IFMA_TARGET_VL inline __m512i Excess(__m512i v) { return _mm512_srli_epi64(v, kDigitBits); }
NIMBUS_IFMA_TARGET_VL inline u64 AboveMask(__m512i v) {
  return _mm512_cmpgt_epu64_mask(v, _mm512_set1_epi64(static_cast<long long>(kDigitMask)));
}
NIMBUS_IFMA_TARGET_VL inline u64 AboveMask(__m256i v) {
  return _mm256_cmpgt_epu64_mask(v, _mm256_set1_epi64x(static_cast<long long>(kDigitMask)));
}
NIMBUS_IFMA_TARGET_VL inline u64 AtMask(__m512i v) {
  return _mm512_cmpeq_epu64_mask(v, _mm512_set1_epi64(static_cast<long long>(kDigitMask)));
}
NIMBUS_IFMA_TARGET_VL inline u64 AtMask(__m256i v) {
  return _mm256_cmpeq_epu64_mask(v, _mm256_set1_epi64x(static_cast<long long>(kDigitMask)));
}
NIMBUS_IFMA_TARGET_VL inline __m512i AddCarries(__m512i v, u64 bits) {
  v = _mm512_mask_add_epi64(v, static_cast<__mmask8>(bits), v, _mm512_set1_epi64(1));
  return _mm512_and_si512(v, _mm512_set1_epi64(static_cast<long long>(kDigitMask)));
}
NIMBUS_IFMA_TARGET_VL inline __m256i AddCarries(__m256i v, u64 bits) {
  v = _mm256_mask_add_epi64(v, static_cast<__mmask8>(bits), v, _mm256_set1_epi64x(1));
  return _mm256_and_si256(v, _mm256_set1_epi64x(static_cast<long long>(kDigitMask)));
}

// Q - 1 full registers and a last one of type T: one number's digits, 8 (Q - 1) + lanes(T) of them.
template <int Q, typename T>
struct Number {
  static_assert(Q >= 2, "one full register at least");
  __m512i full[Q - 1];
  T last;
};

// Digits below 2^52 again: each passes its excess up one digit, and the carries that this leaves (a
// digit now above the mask gives one, a digit equal to it passes one on) are resolved for all digits at
// once by adding the masks as integers: carries into = ((gives << 1) + passes) ^ passes.
template <int Q, typename T>
NIMBUS_IFMA_TARGET_VL inline void Normalise(Number<Q, T>* x) {
  const __m512i zero = _mm512_setzero_si512();
  // From the top down, so each register still holds its own excess when the one above takes it.
  x->last = TakeUp(x->last, Excess(x->full[Q - 2]));
  for (int q = Q - 2; q >= 0; --q) x->full[q] = TakeUp(x->full[q], q > 0 ? Excess(x->full[q - 1]) : zero);
  u64 gives = 0, passes = 0;
  for (int q = 0; q < Q - 1; ++q) {
    gives |= AboveMask(x->full[q]) << (8 * q);
    passes |= AtMask(x->full[q]) << (8 * q);
  }
  gives |= AboveMask(x->last) << (8 * (Q - 1));
  passes |= AtMask(x->last) << (8 * (Q - 1));
  u64 carries = ((gives << 1) + passes) ^ passes;
  for (int q = 0; q < Q - 1; ++q) x->full[q] = AddCarries(x->full[q], carries >> (8 * q));
  x->last = AddCarries(x->last, carries >> (8 * (Q - 1)));
}

// Adds b to a lane by lane.
NIMBUS_IFMA_TARGET_VL inline __m512i Plus(__m512i a, __m512i b) { return _mm512_add_epi64(a, b); }
NIMBUS_IFMA_TARGET_VL inline __m256i Plus(__m256i a, __m256i b) { return _mm256_add_epi64(a, b); }

// x = x + the low (kHigh false) or high halves of a b lane by lane; x starts at 0 when fresh.
template <bool kHigh, int Q, typename T>
NIMBUS_IFMA_TARGET_VL inline void MulHalves(Number<Q, T>* x, const u64* a, __m512i b, bool fresh) {
  for (int q = 0; q < Q - 1; ++q) {
    if (fresh) SetZero(&x->full[q]);
    const __m512i av = _mm512_loadu_si512(a + 8 * q);
    x->full[q] = kHigh ? Hi(x->full[q], av, b) : Lo(x->full[q], av, b);
  }
  T av;
  Load(a + 8 * (Q - 1), &av);
  if (fresh) SetZero(&x->last);
  x->last = kHigh ? Hi(x->last, av, b) : Lo(x->last, av, b);
}

template <int Q, typename T>
NIMBUS_IFMA_TARGET_VL inline void AddNumber(Number<Q, T>* x, const Number<Q, T>& y) {
  for (int q = 0; q < Q - 1; ++q) x->full[q] = Plus(x->full[q], y.full[q]);
  x->last = Plus(x->last, y.last);
}

// out_h = a_h b_h R'^-1 mod m_h (almost) for h = 0, 1, numbers of `digits` digits in Q registers (the
// last of type T; 8 Q words each in memory, digits past the number zero). One digit of b per step for
// both numbers at once: with y = acc_0 k (mod 2^52), the accumulator takes the low halves of m y, which
// clears its lowest digit, moves down one digit (that digit's excess going to the new lowest), and takes
// the high halves of m y and of a b_i, which belong one digit up, with the low halves of a b_(i+1). All
// of those but m y's low halves are formed beside the chain from one step's y to the next, which then
// holds two multiply-adds, a broadcast and the move. out may equal a or b.
template <int Q, typename T>
NIMBUS_IFMA_TARGET_VL void Amm2(u64* out, const u64* a, const u64* b, const u64* m, const u64 k[2], int digits) {
  const size_t n = 8 * Q;
  const __m512i zero = _mm512_setzero_si512();
  Number<Q, T> acc[2], high[2];  // high: a b_i's high halves, waiting for the move
  const __m512i kv[2] = {_mm512_set1_epi64(static_cast<long long>(k[0])),
                         _mm512_set1_epi64(static_cast<long long>(k[1]))};
  for (int h = 0; h < 2; ++h) {
    const __m512i b0 = _mm512_set1_epi64(static_cast<long long>(b[h * n]));
    MulHalves<false>(&acc[h], a + h * n, b0, true);
    MulHalves<true>(&high[h], a + h * n, b0, true);
  }
  for (int i = 0; i < digits; ++i) {
    for (int h = 0; h < 2; ++h) {
      Number<Q, T>& c = acc[h];
      const u64* ah = a + h * n;
      const u64* mh = m + h * n;
      // y from the lowest digit, in every lane.
      const __m512i y = _mm512_permutexvar_epi64(zero, _mm512_madd52lo_epu64(zero, c.full[0], kv[h]));
      // Beside the chain: what joins the accumulator after the move.
      Number<Q, T> join;
      MulHalves<true>(&join, mh, y, true);
      AddNumber(&join, high[h]);
      if (i + 1 < digits) {
        const __m512i next = _mm512_set1_epi64(static_cast<long long>(b[h * n + i + 1]));
        MulHalves<false>(&join, ah, next, false);
        MulHalves<true>(&high[h], ah, next, true);
      }
      MulHalves<false>(&c, mh, y, false);
      const __m512i carry = _mm512_srli_epi64(c.full[0], kDigitBits);
      for (int q = 0; q + 1 < Q - 1; ++q) c.full[q] = _mm512_alignr_epi64(c.full[q + 1], c.full[q], 1);
      c.full[Q - 2] = _mm512_alignr_epi64(Wide(c.last), c.full[Q - 2], 1);
      c.last = ShiftTop(c.last);
      c.full[0] = _mm512_mask_add_epi64(c.full[0], 1, c.full[0], carry);
      AddNumber(&c, join);
    }
  }
  for (int h = 0; h < 2; ++h) {
    Normalise<Q, T>(&acc[h]);
    for (int q = 0; q < Q - 1; ++q) Store(out + h * n + 8 * q, acc[h].full[q]);
    Store(out + h * n + 8 * (Q - 1), acc[h].last);
  }
}

typedef void (*NAmm2Function)(u64* out, const u64* a, const u64* b, const u64* m, const u64 k[2], int digits);

// The products for a number of `digits` digits: whole registers, the last one half wide when the digits
// fit it.
NAmm2Function Amm2For(int digits) {
  // 20 digits for 1024-bit halves (two and a half registers), 30 for 1536, 40 for 2048.
  int registers = (digits + 7) / 8;
  bool half = digits % 8 >= 1 && digits % 8 <= 4;
  switch (registers) {
    case 2: return half ? Amm2<2, __m256i> : Amm2<2, __m512i>;
    case 3: return half ? Amm2<3, __m256i> : Amm2<3, __m512i>;
    case 4: return half ? Amm2<4, __m256i> : Amm2<4, __m512i>;
    case 5: return half ? Amm2<5, __m256i> : Amm2<5, __m512i>;
    default: return nullptr;
  }
}

// Row `index0` of the first number's table and `index1` of the second's, every row read in full; each
// row is taken by a mask from a vector comparison.
NIMBUS_IFMA_TARGET void SelectRows(u64* out, const u64* table, int rows, int registers, u32 index0, u32 index1) {
  const size_t n = 8 * static_cast<size_t>(registers);
  const __m512i want[2] = {_mm512_set1_epi64(index0), _mm512_set1_epi64(index1)};
  __m512i v[2][kMaxRegisters];
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < registers; ++q) v[h][q] = _mm512_setzero_si512();
  for (int r = 0; r < rows; ++r) {
    const u64* p = table + static_cast<size_t>(r) * 2 * n;
    for (int h = 0; h < 2; ++h) {
      __mmask8 take = _mm512_cmpeq_epi64_mask(_mm512_set1_epi64(r), want[h]);
      for (int q = 0; q < registers; ++q) v[h][q] = _mm512_mask_mov_epi64(v[h][q], take, _mm512_loadu_si512(p + h * n + 8 * q));
    }
  }
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < registers; ++q) _mm512_storeu_si512(out + h * n + 8 * q, v[h][q]);
}

}  // namespace

bool MontExpDualIfma(u64* out0, u64* out1, const u64* base0, const u64* base1, const NMont* mt0, const NMont* mt1,
                     const u64* rr0, const u64* rr1, const u8* exponent0, const u8* exponent1, i32 exponentLength) {
  const int limbs = mt0->limbs;
  if (limbs < 7 || limbs > kMontDualMaxLimbs || mt1->limbs != limbs || exponentLength < 1) return false;
  const int digits = DigitsFor(limbs), registers = (digits + 7) / 8;
  NAmm2Function amm = Amm2For(digits);
  if (!amm) return false;
  const size_t n = 8 * static_cast<size_t>(registers), pair = 2 * n;
  const int rows = 1 << kMontWindow;
  // Moduli, R'^2, one, base, accumulator, row and the table, each a pair of numbers; then the limbs' room.
  const size_t words = pair * (6 + static_cast<size_t>(rows)) + 2 * static_cast<size_t>(limbs) + 2;
  u64* ws = static_cast<u64*>(MemAlloc(words * 8));
  if (!ws) return false;
  memset(ws, 0, words * 8);
  u64* m = ws;
  u64* rrD = m + pair;
  u64* one = rrD + pair;
  u64* x = one + pair;
  u64* acc = x + pair;
  u64* row = acc + pair;
  u64* table = row + pair;
  u64* limbsTmp = table + pair * rows;  // 2 limbs + 2 words
  const NMont* mts[2] = {mt0, mt1};
  const u64* rrs[2] = {rr0, rr1};
  const u64* bases[2] = {base0, base1};
  u64 k[2];
  for (int h = 0; h < 2; ++h) {
    ToDigits(m + h * n, static_cast<int>(n), mts[h]->m, limbs);
    k[h] = mts[h]->k & kDigitMask;  // -m^-1 mod 2^52
    for (int i = 0; i < limbs; ++i) limbsTmp[i] = rrs[h][i];
    MontDouble(mts[h], limbsTmp, 2 * kDigitBits * digits - 2 * 64 * limbs);  // R'^2 mod m
    ToDigits(rrD + h * n, static_cast<int>(n), limbsTmp, limbs);
    ToDigits(x + h * n, static_cast<int>(n), bases[h], limbs);
    one[h * n] = 1;
  }
  amm(one, one, rrD, m, k, digits);  // R' mod m
  amm(x, x, rrD, m, k, digits);      // base R'
  // The table of powers 0 .. 2^w - 1, then the windows from the top.
  memcpy(table, one, pair * 8);
  memcpy(table + pair, x, pair * 8);
  for (int i = 2; i < rows; ++i) {
    u64* r = table + i * pair;
    if (i % 2 == 0)
      amm(r, table + (i / 2) * pair, table + (i / 2) * pair, m, k, digits);
    else
      amm(r, table + (i - 1) * pair, x, m, k, digits);
  }
  const i32 windows = (8 * exponentLength + kMontWindow - 1) / kMontWindow;
  i32 w = windows - 1;
  SelectRows(acc, table, rows, registers, MontWindowBits(exponent0, exponentLength, w * kMontWindow),
             MontWindowBits(exponent1, exponentLength, w * kMontWindow));
  for (--w; w >= 0; --w) {
    for (int s = 0; s < kMontWindow; ++s) amm(acc, acc, acc, m, k, digits);
    SelectRows(row, table, rows, registers, MontWindowBits(exponent0, exponentLength, w * kMontWindow),
               MontWindowBits(exponent1, exponentLength, w * kMontWindow));
    amm(acc, acc, row, m, k, digits);
  }
  // Out of the R' domain: acc R'^-1, below 2m; then modulo m through the 64-bit Montgomery form.
  memset(row, 0, pair * 8);
  row[0] = row[n] = 1;
  amm(acc, acc, row, m, k, digits);
  u64* outs[2] = {out0, out1};
  u8* bytes = reinterpret_cast<u8*>(x);  // x is free now: 8 (limbs + 1) bytes
  for (int h = 0; h < 2; ++h) {
    FromDigits(limbsTmp, limbs + 1, acc + h * n, static_cast<int>(n));
    MontReduceLimbs(mts[h], outs[h], rrs[h], limbsTmp, limbs + 1, bytes, limbsTmp);
  }
  WipeBytes(ws, words * 8);
  MemFree(ws);
  WipeStack(4096);
  return true;
}
