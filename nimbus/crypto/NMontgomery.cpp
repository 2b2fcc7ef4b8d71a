#include "crypto/NMontgomery.h"

#include <immintrin.h>
#include <string.h>

#include "crypto/NConstantTime.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NCtMask.h"
#include "crypto/NMontFinal.h"

namespace {

typedef unsigned long long Limb;  // the carry intrinsics' operand type, which is not u64 on every target
typedef unsigned __int128 Wide;

#define MONT_INLINE inline __attribute__((always_inline))

// The fixed-size kernels unroll completely in optimised builds. Under the sanitizers the unrolled bodies
// of the 16- and 32-limb kernels took a minute and a half to compile each time and test nothing the loops
// do not; there the loops stay loops.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MONT_UNROLL(n)
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MONT_UNROLL(n)
#endif
#endif
#ifndef MONT_UNROLL
#define MONT_PRAGMA(x) _Pragma(#x)
#define MONT_UNROLL(n) MONT_PRAGMA(GCC unroll n)
#endif

// (c0, c1, c2) += a b: one step of a column sum. Written as a 128-bit sum with the carry out compared:
// through the carry intrinsics the compiler kept each column's words in memory.
MONT_INLINE void Column(u64 a, u64 b, u64& c0, u64& c1, u64& c2) {
  Wide p = static_cast<Wide>(a) * b;
  Wide acc = ((static_cast<Wide>(c1) << 64) | c0) + p;
  c2 += acc < p;
  c0 = static_cast<u64>(acc);
  c1 = static_cast<u64>(acc >> 64);
}

MONT_INLINE u64 NextColumn(u64& c0, u64& c1, u64& c2) {
  u64 done = c0;
  c0 = c1;
  c1 = c2;
  c2 = 0;
  return done;
}

// Product scanning with the reduction interleaved: column i gathers a_j b_(i-j) and q_j m_(i-j); while
// i < c the column's low word then fixes q_i = low k, which clears it. N > 0 is the limb count known at
// compile time (the loops unroll completely); N == 0 takes it from mt.
template <int N>
void MulKernel(const NMont* mt, u64* out, const u64* a, const u64* b) {
  const int c = N > 0 ? N : mt->limbs;
  const u64* m = mt->m;
  const u64 k = mt->k;
  u64* q = mt->scratch;
  u64* t = q + c;
  u64 c0 = 0, c1 = 0, c2 = 0;
MONT_UNROLL(64)
  for (int i = 0; i < c; ++i) {
MONT_UNROLL(64)
    for (int j = 0; j < i; ++j) {
      Column(a[j], b[i - j], c0, c1, c2);
      Column(q[j], m[i - j], c0, c1, c2);
    }
    Column(a[i], b[0], c0, c1, c2);
    u64 qi = c0 * k;
    q[i] = qi;
    Column(qi, m[0], c0, c1, c2);
    NextColumn(c0, c1, c2);
  }
MONT_UNROLL(64)
  for (int i = c; i < 2 * c; ++i) {
MONT_UNROLL(64)
    for (int j = i - c + 1; j < c; ++j) {
      Column(a[j], b[i - j], c0, c1, c2);
      Column(q[j], m[i - j], c0, c1, c2);
    }
    t[i - c] = NextColumn(c0, c1, c2);
  }
  MontFinalSubtract(out, t, c0, m, c, q);
}

// The same for a square: each cross product a_j a_(i-j) is formed once, summed apart and doubled.
template <int N>
void SqrKernel(const NMont* mt, u64* out, const u64* a) {
  const int c = N > 0 ? N : mt->limbs;
  const u64* m = mt->m;
  const u64 k = mt->k;
  u64* q = mt->scratch;
  u64* t = q + c;
  u64 c0 = 0, c1 = 0, c2 = 0;
MONT_UNROLL(128)
  for (int i = 0; i < 2 * c - 1; ++i) {
    u64 d0 = 0, d1 = 0, d2 = 0;
    const int low = i < c ? 0 : i - c + 1;
MONT_UNROLL(64)
    for (int j = low; j < i - j; ++j) Column(a[j], a[i - j], d0, d1, d2);
    d2 = (d2 << 1) | (d1 >> 63);
    d1 = (d1 << 1) | (d0 >> 63);
    d0 <<= 1;
    Limb x0, x1, x2;
    unsigned char carry = _addcarry_u64(0, c0, d0, &x0);
    carry = _addcarry_u64(carry, c1, d1, &x1);
    _addcarry_u64(carry, c2, d2, &x2);
    c0 = x0;
    c1 = x1;
    c2 = x2;
    if ((i & 1) == 0) Column(a[i / 2], a[i / 2], c0, c1, c2);
    const int high = i < c ? i : c;
MONT_UNROLL(64)
    for (int j = low; j < high; ++j) Column(q[j], m[i - j], c0, c1, c2);
    if (i < c) {
      u64 qi = c0 * k;
      q[i] = qi;
      Column(qi, m[0], c0, c1, c2);
      NextColumn(c0, c1, c2);
    } else {
      t[i - c] = NextColumn(c0, c1, c2);
    }
  }
  t[c - 1] = NextColumn(c0, c1, c2);
  MontFinalSubtract(out, t, c0, m, c, q);
}

u64 InverseWord(u64 m0) {
  u64 x = m0;  // correct to 3 bits for odd m0; each step doubles that
  for (int i = 0; i < 5; ++i) x *= 2 - m0 * x;
  return x;
}

int BitLength(const u64* a, int c) {
  for (int i = c - 1; i >= 0; --i)
    if (a[i]) return 64 * i + 64 - __builtin_clzll(a[i]);
  return 0;
}

// R mod m: 2^(bits - 1) is below m (m is odd and above 1), and at most 64 doublings reach R from there.
void SetupOne(const NMont* mt, u64* one) {
  const int c = mt->limbs;
  const int bits = BitLength(mt->m, c);
  for (int i = 0; i < c; ++i) one[i] = 0;
  one[(bits - 1) / 64] = static_cast<u64>(1) << ((bits - 1) % 64);
  for (int i = bits - 1; i < 64 * c; ++i) MontAdd(mt, one, one, one);
}

// 2-by-1 division by a normalised word d (top bit set) with its reciprocal v = floor((2^128 - 1) / d) -
// 2^64 (Moller and Granlund): the quotient of (u1, u0) for u1 < d with two multiplications and at most
// two corrections, in place of a 128-bit division call.
u64 DivideByWord(u64 u1, u64 u0, u64 d, u64 v) {
  Wide q = static_cast<Wide>(v) * u1 + ((static_cast<Wide>(u1) << 64) | u0);
  u64 q1 = static_cast<u64>(q >> 64) + 1, q0 = static_cast<u64>(q);
  u64 r = u0 - q1 * d;
  if (r > q0) {
    --q1;
    r += d;
  }
  if (r >= d) ++q1;
  return q1;
}

// y = y 2^64 mod mNorm for y < mNorm (c words), mNorm normalised (top bit set): the quotient is one word,
// estimated from the top two words of the shifted value and corrected by at most two additions. Public
// values only. work is 2 c + 3 words.
void ShiftWordMod(int c, u64* y, u64* work, const u64* mNorm, u64 reciprocal) {
  u64* t = work;         // y 2^64 in words 0..c, t[c + 1] the sign word
  u64* row = work + c + 2;  // qhat mNorm, c + 1 words
  t[0] = 0;
  for (int i = 0; i < c; ++i) t[i + 1] = y[i];
  t[c + 1] = 0;
  const u64 top = mNorm[c - 1];
  u64 qhat = t[c] >= top ? ~0ull : DivideByWord(t[c], t[c - 1], top, reciprocal);
  // t -= qhat mNorm: the product row first, then one borrow chain (a combined loop compiled poorly).
  u64 carry = 0;
  for (int i = 0; i < c; ++i) {
    Wide p = static_cast<Wide>(qhat) * mNorm[i] + carry;
    row[i] = static_cast<u64>(p);
    carry = static_cast<u64>(p >> 64);
  }
  row[c] = carry;
  unsigned char borrow = 0;
  for (int i = 0; i <= c; ++i) {
    Limb x;
    borrow = _subborrow_u64(borrow, t[i], row[i], &x);
    t[i] = x;
  }
  t[c + 1] -= borrow;
  while (t[c + 1] != 0) {  // negative: the estimate was one or two too large
    u64 cc = 0;
    for (int i = 0; i < c; ++i) {
      Wide sum = static_cast<Wide>(t[i]) + mNorm[i] + cc;
      t[i] = static_cast<u64>(sum);
      cc = static_cast<u64>(sum >> 64);
    }
    Wide sum = static_cast<Wide>(t[c]) + cc;
    t[c] = static_cast<u64>(sum);
    t[c + 1] += static_cast<u64>(sum >> 64);
  }
  for (int i = 0; i < c; ++i) y[i] = t[i];
}

}  // namespace

void MontInit(NMont* mt, const u64* m, int limbs, u64* scratch) {
  mt->limbs = limbs;
  mt->m = m;
  mt->k = 0 - InverseWord(m[0]);
  mt->scratch = scratch;
  if (CpuHasAdx() && MontUseAdx(mt)) return;
  if (limbs == 16) {
    mt->mul = MulKernel<16>;
    mt->sqr = SqrKernel<16>;
  } else if (limbs == 32) {
    mt->mul = MulKernel<32>;
    mt->sqr = SqrKernel<32>;
  } else {
    mt->mul = MulKernel<0>;
    mt->sqr = SqrKernel<0>;
  }
}

void MontAdd(const NMont* mt, u64* out, const u64* a, const u64* b) {
  const int c = mt->limbs;
  u64* s = mt->scratch;
  unsigned char carry = 0;
  for (int i = 0; i < c; ++i) {
    Limb x;
    carry = _addcarry_u64(carry, a[i], b[i], &x);
    s[i] = x;
  }
  MontFinalSubtract(out, s, carry, mt->m, c, s + c);
}

void MontDouble(const NMont* mt, u64* x, int times) {
  for (int i = 0; i < times; ++i) MontAdd(mt, x, x, x);
}

void MontSetup(const NMont* mt, u64* one, u64* rr) {
  const int c = mt->limbs;
  // R mod m from 1 by 64 c doublings: where the fast start needs m's bit length, this needs nothing of m.
  for (int i = 0; i < c; ++i) one[i] = 0;
  one[0] = 1;
  for (int i = 0; i < 64 * c; ++i) MontAdd(mt, one, one, one);
  MontAdd(mt, rr, one, one);  // 2 in Montgomery form
  // (2R)^(2^s) R^-(2^s - 1) = 2^(2^s) R: square along the bits of 64 c, doubling at each set bit.
  u32 e = static_cast<u32>(64 * c);
  int top = 31 - __builtin_clz(e);
  for (int bit = top - 1; bit >= 0; --bit) {
    MontSqr(mt, rr, rr);
    if ((e >> bit) & 1) MontAdd(mt, rr, rr, rr);
  }
}

void MontShiftInPublic(const NMont* mt, u64* out, const u64* x, u64* work) {
  const int c = mt->limbs;
  // In the normalised domain (m and the value both shifted left until m's top bit is set) each step is
  // a word shift and one quotient word; the remainder shifts back at the end.
  u64* norm = work;
  const int shift = __builtin_clzll(mt->m[c - 1]);
  for (int i = c - 1; i >= 0; --i)
    norm[i] = shift ? (mt->m[i] << shift) | (i ? mt->m[i - 1] >> (64 - shift) : 0) : mt->m[i];
  for (int i = c - 1; i >= 0; --i) out[i] = shift ? (x[i] << shift) | (i ? x[i - 1] >> (64 - shift) : 0) : x[i];
  const u64 top = norm[c - 1];
  const u64 reciprocal = static_cast<u64>(~static_cast<Wide>(0) / top);  // floor((2^128 - 1) / top) - 2^64
  for (int i = 0; i < c; ++i) ShiftWordMod(c, out, work + c, norm, reciprocal);
  if (shift) {
    for (int i = 0; i < c; ++i) out[i] = (out[i] >> shift) | (i + 1 < c ? out[i + 1] << (64 - shift) : 0);
  }
}

void MontSetupPublic(const NMont* mt, u64* one, u64* rr, u64* work) {
  SetupOne(mt, one);
  MontShiftInPublic(mt, rr, one, work);
}

void LimbsFromBytes(u64* out, int limbs, const u8* bytes, i32 length) {
  for (int i = 0; i < limbs; ++i) out[i] = 0;
  for (i32 i = 0; i < length && i < 8 * limbs; ++i)
    out[i / 8] |= static_cast<u64>(bytes[length - 1 - i]) << (8 * (i % 8));
}

void LimbsToBytes(u8* out, i32 length, const u64* a, int limbs) {
  for (i32 i = 0; i < length; ++i) {
    i32 fromEnd = length - 1 - i;
    out[i] = fromEnd < 8 * limbs ? static_cast<u8>(a[fromEnd / 8] >> (8 * (fromEnd % 8))) : 0;
  }
}

void MontFromBytes(const NMont* mt, u64* out, const u64* rr, const u8* bytes, i32 length, u64* chunk) {
  const int c = mt->limbs;
  for (int i = 0; i < c; ++i) out[i] = 0;
  if (length <= 0) return;
  const i32 chunkBytes = 8 * c;
  i32 first = length % chunkBytes;
  if (first == 0) first = chunkBytes;
  i32 pos = 0, size = first;
  bool any = false;
  while (pos < length) {
    LimbsFromBytes(chunk, c, bytes + pos, size);
    MontMul(mt, chunk, chunk, rr);
    if (any) {
      MontMul(mt, out, out, rr);
      MontAdd(mt, out, out, chunk);
    } else {
      for (int i = 0; i < c; ++i) out[i] = chunk[i];
      any = true;
    }
    pos += size;
    size = chunkBytes;
  }
}

void MontReduceLimbs(const NMont* mt, u64* out, const u64* rr, const u64* x, int xLimbs, u8* bytes, u64* chunk) {
  LimbsToBytes(bytes, 8 * xLimbs, x, xLimbs);
  MontFromBytes(mt, out, rr, bytes, 8 * xLimbs, chunk);
  MontLeave(mt, out, out, chunk);
}

void MontLeave(const NMont* mt, u64* out, const u64* a, u64* chunk) {
  for (int i = 0; i < mt->limbs; ++i) chunk[i] = 0;
  chunk[0] = 1;
  MontMul(mt, out, a, chunk);
}

namespace {

// Row `index` of a table of `rows` rows (at most 64), reading every row in full. Four words at a time
// gather across all rows in registers: going row by row through `out` made every row a store and a
// reload. Eight at a time in 256-bit registers where the processor has them.
void SelectRow(const u64* table, int rows, int c, u32 index, u64* out) {
  if (c % 8 == 0 && CpuHasAvx2()) {
    MontSelectRowAvx2(table, rows, c, index, out);
    return;
  }
  __m128i masks[64];
  for (int i = 0; i < rows; ++i)
    masks[i] = _mm_set1_epi64x(static_cast<long long>(CtMask64(static_cast<u32>(i) == index)));
  int j = 0;
  for (; j + 4 <= c; j += 4) {
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
    const u64* row = table + j;
    for (int i = 0; i < rows; ++i, row += c) {
      a = _mm_or_si128(a, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)), masks[i]));
      b = _mm_or_si128(b, _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 2)), masks[i]));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j), a);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j + 2), b);
  }
  for (; j < c; ++j) {
    u64 acc = 0;
    for (int i = 0; i < rows; ++i)
      acc |= table[static_cast<size_t>(i) * c + j] & static_cast<u64>(_mm_cvtsi128_si64(masks[i]));
    out[j] = acc;
  }
}

}  // namespace

u32 MontWindowBits(const u8* exponent, i32 length, i32 fromEnd) {
  u32 v = 0;
  for (int b = kMontWindow - 1; b >= 0; --b) {
    i32 bit = fromEnd + b;
    i32 byte = length - 1 - bit / 8;
    u32 value = byte >= 0 ? (exponent[byte] >> (bit % 8)) & 1 : 0;
    v = (v << 1) | value;
  }
  return v;
}

void MontExpSecret(const NMont* mt, u64* out, const u64* base, const u8* exponent, i32 exponentLength,
                   const u64* one, u64* table, u64* row) {
  const int c = mt->limbs;
  const int rows = 1 << kMontWindow;
  for (int j = 0; j < c; ++j) table[j] = one[j];
  for (int j = 0; j < c; ++j) table[c + j] = base[j];
  for (int i = 2; i < rows; ++i) {
    u64* r = table + static_cast<size_t>(i) * c;
    if (i % 2 == 0)
      MontSqr(mt, r, table + static_cast<size_t>(i / 2) * c);
    else
      MontMul(mt, r, table + static_cast<size_t>(i - 1) * c, base);
  }
  const i32 bits = 8 * exponentLength;
  i32 windows = (bits + kMontWindow - 1) / kMontWindow;
  SelectRow(table, rows, c, MontWindowBits(exponent, exponentLength, (windows - 1) * kMontWindow), out);
  for (i32 w = windows - 2; w >= 0; --w) {
    for (int s = 0; s < kMontWindow; ++s) MontSqr(mt, out, out);
    SelectRow(table, rows, c, MontWindowBits(exponent, exponentLength, w * kMontWindow), row);
    MontMul(mt, out, out, row);
  }
}
