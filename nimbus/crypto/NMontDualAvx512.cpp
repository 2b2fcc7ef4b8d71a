#include <string.h>

#include "NClasses/NMemory.h"
#include "crypto/NAvx512.h"
#include "crypto/NCtMask.h"
#include "crypto/NMontDual.h"
#include "crypto/NWipe.h"

namespace {

const int kDigitBits = 28;
const u64 kDigitMask = (1ull << kDigitBits) - 1;
// Digits for kMontDualMaxLimbs limbs, and their quads with one spare digit for carries.
const int kMaxDigits = (64 * kMontDualMaxLimbs + 30 + kDigitBits - 1) / kDigitBits;
const int kMaxQuads = (kMaxDigits + 1 + 3) / 4;

// The products run modulo M = m k with k = -m^-1 mod 2^28: M is -1 modulo 2^28, so each step's
// quotient digit is the accumulator's low digit itself, with no multiplication on the critical path. M
// is a multiple of m, so everything stays correct modulo m; the result is reduced modulo m at the end.
struct Dual {
  int limbs;
  int digits;     // D: 28 D >= 64 limbs + 30, so that 4 M is below R' = 2^(28 D)
  int quads;      // registers per pair of numbers
  u64* m;         // both scaled moduli M as digits, quads * 8 words
};

int DigitsFor(int limbs) { return (64 * limbs + 30 + kDigitBits - 1) / kDigitBits; }
int QuadsFor(int digits) { return (digits + 1 + 3) / 4; }

// Digit j of x into lane (j mod 4) + 4 half of register j / 4.
void ToDigits(u64* vec, int quads, const u64* x, int limbs, int half) {
  for (int j = 0; j < 4 * quads; ++j) {
    int bit = kDigitBits * j, limb = bit / 64, shift = bit % 64;
    u64 v = limb < limbs ? x[limb] >> shift : 0;
    if (shift > 64 - kDigitBits && limb + 1 < limbs) v |= x[limb + 1] << (64 - shift);
    vec[(j / 4) * 8 + 4 * half + j % 4] = v & kDigitMask;
  }
}

// Back to limbs with a full carry pass; the value must fit `limbs` limbs.
void FromDigits(u64* x, int limbs, const u64* vec, int quads, int half) {
  memset(x, 0, 8 * static_cast<size_t>(limbs));
  u64 carry = 0;
  for (int j = 0; j < 4 * quads; ++j) {
    u64 v = vec[(j / 4) * 8 + 4 * half + j % 4] + carry;
    carry = v >> kDigitBits;
    v &= kDigitMask;
    int bit = kDigitBits * j, limb = bit / 64, shift = bit % 64;
    if (limb < limbs) x[limb] |= v << shift;
    if (shift > 64 - kDigitBits && limb + 1 < limbs) x[limb + 1] |= v >> (64 - shift);
  }
}

// out = a b R'^-1 mod M for both halves, below 2 M when a and b are: one digit of b per step, for both
// numbers at once: the accumulator takes a b_i, then y M with y = acc_0 mod 2^28, which clears its
// lowest digit, and shifts down one digit. Digits end partly carried (below 2^28 + 2^7), small enough
// to be inputs again. QT > 0 is the register count known at compile time.
template <int QT>
NIMBUS_AVX512_TARGET void Amm(const Dual* d, u64* out, const u64* a, const u64* b) {
  const int Q = QT > 0 ? QT : d->quads;
  const int D = d->digits;
  __m512i acc[QT > 0 ? QT : kMaxQuads];
  const __m512i zero = _mm512_setzero_si512();
  const __m512i mask = _mm512_set1_epi64(static_cast<long long>(kDigitMask));
  const __m512i down = _mm512_setr_epi64(1, 2, 3, 8, 5, 6, 7, 12);
  for (int q = 0; q < Q; ++q) acc[q] = zero;
  for (int i = 0; i < D; ++i) {
    const u64* bi = b + (i / 4) * 8 + i % 4;
    __m512i bv = _mm512_mask_blend_epi64(0xF0, _mm512_set1_epi64(static_cast<long long>(bi[0])),
                                         _mm512_set1_epi64(static_cast<long long>(bi[4])));
    for (int q = 0; q < Q; ++q) acc[q] = _mm512_add_epi64(acc[q], _mm512_mul_epu32(_mm512_loadu_si512(a + 8 * q), bv));
    __m512i y = _mm512_permutex_epi64(_mm512_and_si512(acc[0], mask), 0);  // lanes 0 and 4 to their halves
    for (int q = 0; q < Q; ++q)
      acc[q] = _mm512_add_epi64(acc[q], _mm512_mul_epu32(_mm512_loadu_si512(d->m + 8 * q), y));
    __m512i carry = _mm512_srli_epi64(acc[0], kDigitBits);
    for (int q = 0; q + 1 < Q; ++q) acc[q] = _mm512_permutex2var_epi64(acc[q], down, acc[q + 1]);
    acc[Q - 1] = _mm512_permutex2var_epi64(acc[Q - 1], down, zero);
    acc[0] = _mm512_mask_add_epi64(acc[0], 0x11, acc[0], carry);
  }
  // Two carry passes: each digit keeps 28 bits and passes the rest up one digit. The spare top digit
  // keeps the last carry of a result below 2 m.
  const __m512i up = _mm512_setr_epi64(3, 8, 9, 10, 7, 12, 13, 14);
  for (int pass = 0; pass < 2; ++pass) {
    __m512i previous = zero;
    for (int q = 0; q < Q; ++q) {
      __m512i hi = _mm512_srli_epi64(acc[q], kDigitBits);
      acc[q] = _mm512_add_epi64(_mm512_and_si512(acc[q], mask), _mm512_permutex2var_epi64(previous, up, hi));
      previous = hi;
    }
  }
  for (int q = 0; q < Q; ++q) _mm512_storeu_si512(out + 8 * q, acc[q]);
}

typedef void (*NAmmFunction)(const Dual* d, u64* out, const u64* a, const u64* b);

NAmmFunction AmmFor(int quads) {
  switch (quads) {
    case 10: return Amm<10>;  // 1024-bit halves
    case 14: return Amm<14>;  // 1536
    case 19: return Amm<19>;  // 2048
    default: return Amm<0>;
  }
}

// Row `index0` of the first half and `index1` of the second, reading every row in full; each register
// gathers across all rows before it is stored. The row masks, which spell out the exponent's window,
// go to `masks` (8 words a row) in the caller's workspace, wiped with it, not to this frame.
NIMBUS_AVX512_TARGET void SelectRows(const u64* table, int rows, int quads, u32 index0, u32 index1, u64* masks,
                                     u64* out) {
  for (int r = 0; r < rows; ++r)
    _mm512_storeu_si512(masks + 8 * r,
                        _mm512_mask_blend_epi64(
                            0xF0, _mm512_set1_epi64(static_cast<long long>(CtMask64(static_cast<u32>(r) == index0))),
                            _mm512_set1_epi64(static_cast<long long>(CtMask64(static_cast<u32>(r) == index1)))));
  const size_t stride = static_cast<size_t>(quads) * 8;
  for (int q = 0; q < quads; ++q) {
    __m512i v = _mm512_setzero_si512();
    const u64* p = table + 8 * q;
    for (int r = 0; r < rows; ++r, p += stride)
      v = _mm512_or_si512(v, _mm512_and_si512(_mm512_loadu_si512(p), _mm512_loadu_si512(masks + 8 * r)));
    _mm512_storeu_si512(out + 8 * q, v);
  }
}

}  // namespace

bool MontExpDualAvx512(u64* out0, u64* out1, const u64* base0, const u64* base1, const NMont* mt0, const NMont* mt1,
                       const u64* rr0, const u64* rr1, const u8* exponent0, const u8* exponent1, i32 exponentLength) {
  const int limbs = mt0->limbs;
  if (limbs < 1 || limbs > kMontDualMaxLimbs || mt1->limbs != limbs || exponentLength < 1) return false;
  Dual d;
  d.limbs = limbs;
  d.digits = DigitsFor(limbs);
  d.quads = QuadsFor(d.digits);
  const int Q = d.quads;
  const size_t vec = static_cast<size_t>(Q) * 8;
  const int rows = 1 << kMontWindow;
  // Moduli, R'^2, one, base, accumulator, row, the table, the row masks and the limbs' room.
  const size_t words = vec * (6 + rows) + 8 * static_cast<size_t>(rows) + 2 * static_cast<size_t>(limbs) + 2;
  u64* ws = static_cast<u64*>(MemAlloc(words * 8));
  if (!ws) return false;
  memset(ws, 0, words * 8);
  d.m = ws;
  u64* rrD = d.m + vec;
  u64* one = rrD + vec;
  u64* x = one + vec;
  u64* acc = x + vec;
  u64* row = acc + vec;
  u64* table = row + vec;
  u64* masks = table + vec * rows;
  u64* limbsTmp = masks + 8 * static_cast<size_t>(rows);  // 2 limbs + 2 words
  NAmmFunction amm = AmmFor(Q);
  const NMont* mts[2] = {mt0, mt1};
  const u64* rrs[2] = {rr0, rr1};
  const u64* bases[2] = {base0, base1};
  for (int h = 0; h < 2; ++h) {
    // M = m k over limbs + 1 words.
    u64 k = mts[h]->k & kDigitMask, carry = 0;
    for (int i = 0; i < limbs; ++i) {
      unsigned __int128 t = static_cast<unsigned __int128>(mts[h]->m[i]) * k + carry;
      limbsTmp[i] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    limbsTmp[limbs] = carry;
    ToDigits(d.m, Q, limbsTmp, limbs + 1, h);
    // R'^2 mod m from R^2 mod m (R = 2^(64 limbs)) by the doublings between the two.
    for (int i = 0; i < limbs; ++i) limbsTmp[i] = rrs[h][i];
    MontDouble(mts[h], limbsTmp, 2 * kDigitBits * d.digits - 2 * 64 * limbs);
    ToDigits(rrD, Q, limbsTmp, limbs, h);
    ToDigits(x, Q, bases[h], limbs, h);
  }
  one[0] = one[4] = 1;
  amm(&d, one, one, rrD);  // R' mod m
  amm(&d, x, x, rrD);      // base R'
  // The table of powers 0 .. 2^w - 1, then the windows from the top.
  memcpy(table, one, vec * 8);
  memcpy(table + vec, x, vec * 8);
  for (int i = 2; i < rows; ++i) {
    u64* r = table + i * vec;
    if (i % 2 == 0)
      amm(&d, r, table + (i / 2) * vec, table + (i / 2) * vec);
    else
      amm(&d, r, table + (i - 1) * vec, x);
  }
  const i32 windows = (8 * exponentLength + kMontWindow - 1) / kMontWindow;
  i32 w = windows - 1;
  SelectRows(table, rows, Q, MontWindowBits(exponent0, exponentLength, w * kMontWindow),
             MontWindowBits(exponent1, exponentLength, w * kMontWindow), masks, acc);
  for (--w; w >= 0; --w) {
    for (int s = 0; s < kMontWindow; ++s) amm(&d, acc, acc, acc);
    SelectRows(table, rows, Q, MontWindowBits(exponent0, exponentLength, w * kMontWindow),
               MontWindowBits(exponent1, exponentLength, w * kMontWindow), masks, row);
    amm(&d, acc, acc, row);
  }
  // Out of the R' domain: acc R'^-1 is at most M; then modulo m through the 64-bit Montgomery form.
  memset(row, 0, vec * 8);
  row[0] = row[4] = 1;
  amm(&d, acc, acc, row);
  u64* outs[2] = {out0, out1};
  u8* bytes = reinterpret_cast<u8*>(x);  // x is free now: 8 (limbs + 1) bytes
  for (int h = 0; h < 2; ++h) {
    FromDigits(limbsTmp, limbs + 1, acc, Q, h);
    MontReduceLimbs(mts[h], outs[h], rrs[h], limbsTmp, limbs + 1, bytes, limbsTmp);
  }
  WipeBytes(ws, words * 8);
  MemFree(ws);
  WipeStack(4096);
  return true;
}
