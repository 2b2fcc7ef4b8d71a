#include "NDecimalToDouble.h"

#include <string.h>

#include "NDecimalToDoublePowers.h"

// Exact cases take a fast path (both operands exact doubles, so one IEEE operation rounds correctly).
// Up to 19 significant digits go through the Eisel-Lemire method: the digits times a 128-bit power of
// five give the correctly rounded mantissa unless the product is too close to a rounding boundary to
// tell, which it reports. Those cases, subnormals, overflow and longer inputs go through a multi-precision decimal that is shifted by powers of two until the
// 53-bit mantissa can be read off and rounded; digits beyond its capacity only set a sticky flag, which
// breaks exact-half ties upward.

namespace {

constexpr i32 kMaxDigits = 800;
constexpr u32 kMaxShift = 60;  // keeps n * 10 + 9 within 64 bits in the shift loops
constexpr i32 kMantBits = 52;
constexpr i32 kExpBits = 11;
constexpr i32 kBias = -1023;
constexpr i32 kDpLimit = 100000000;  // far outside the double range either way; keeps the point from wrapping

struct Decimal {
  u8 d[kMaxDigits];  // digit values 0..9, most significant first
  i32 nd;            // digits in use
  i32 dp;            // decimal point position: value = 0.d[0]d[1]... x 10^dp
  bool neg;
  bool trunc;  // nonzero digits were dropped
};

void Trim(Decimal* a) {
  while (a->nd > 0 && a->d[a->nd - 1] == 0) a->nd--;
  if (a->nd == 0) a->dp = 0;
}

void RightShift(Decimal* a, u32 k) {
  i32 r = 0;
  i32 w = 0;
  u64 n = 0;
  for (; (n >> k) == 0; ++r) {
    if (r >= a->nd) {
      if (n == 0) {
        a->nd = 0;
        return;
      }
      while ((n >> k) == 0) {
        n *= 10;
        ++r;
      }
      break;
    }
    n = n * 10 + a->d[r];
  }
  a->dp -= r - 1;
  const u64 mask = (static_cast<u64>(1) << k) - 1;
  for (; r < a->nd; ++r) {
    u64 digit = n >> k;
    n &= mask;
    a->d[w++] = static_cast<u8>(digit);
    n = n * 10 + a->d[r];
  }
  while (n > 0) {
    u64 digit = n >> k;
    n &= mask;
    if (w < kMaxDigits) {
      a->d[w++] = static_cast<u8>(digit);
    } else if (digit > 0) {
      a->trunc = true;
    }
    n *= 10;
  }
  a->nd = w;
  Trim(a);
}

void LeftShift(Decimal* a, u32 k) {
  // Build the product right to left in a buffer with room for the carry's extra digits (2^60 < 10^19).
  constexpr i32 kExtra = 20;
  u8 out[kMaxDigits + kExtra];
  i32 w = a->nd + kExtra;
  const i32 end = w;
  u64 n = 0;
  for (i32 r = a->nd - 1; r >= 0; --r) {
    n += static_cast<u64>(a->d[r]) << k;
    u64 quo = n / 10;
    out[--w] = static_cast<u8>(n - quo * 10);
    n = quo;
  }
  while (n > 0) {
    u64 quo = n / 10;
    out[--w] = static_cast<u8>(n - quo * 10);
    n = quo;
  }
  i32 produced = end - w;
  i32 keep = produced < kMaxDigits ? produced : kMaxDigits;
  for (i32 i = keep; i < produced; ++i) {
    if (out[w + i] != 0) a->trunc = true;
  }
  memcpy(a->d, out + w, static_cast<size_t>(keep));
  a->dp += produced - a->nd;
  a->nd = keep;
  Trim(a);
}

void Shift(Decimal* a, i32 k) {
  if (a->nd == 0) return;
  if (k > 0) {
    while (k > static_cast<i32>(kMaxShift)) {
      LeftShift(a, kMaxShift);
      k -= kMaxShift;
    }
    LeftShift(a, static_cast<u32>(k));
  } else if (k < 0) {
    while (k < -static_cast<i32>(kMaxShift)) {
      RightShift(a, kMaxShift);
      k += kMaxShift;
    }
    RightShift(a, static_cast<u32>(-k));
  }
}

bool ShouldRoundUp(const Decimal* a, i32 nd) {
  if (nd < 0 || nd >= a->nd) return false;
  if (a->d[nd] == 5 && nd + 1 == a->nd) {
    if (a->trunc) return true;  // a little above the half that is recorded
    return nd > 0 && (a->d[nd - 1] & 1) != 0;
  }
  return a->d[nd] >= 5;
}

u64 RoundedInteger(const Decimal* a) {
  if (a->dp > 20) return ~static_cast<u64>(0);
  u64 n = 0;
  i32 i = 0;
  for (; i < a->dp && i < a->nd; ++i) n = n * 10 + a->d[i];
  for (; i < a->dp; ++i) n *= 10;
  if (ShouldRoundUp(a, a->dp)) n++;
  return n;
}

double FromBits(u64 bits) {
  double d;
  memcpy(&d, &bits, sizeof(d));
  return d;
}

double ToDouble(Decimal* a, bool* overflow) {
  static const i32 kPowTab[] = {1, 3, 6, 9, 13, 16, 19, 23, 26};
  constexpr i32 kPowTabSize = sizeof(kPowTab) / sizeof(kPowTab[0]);
  i32 exp = 0;
  u64 mant = 0;
  *overflow = false;
  if (a->nd == 0 || a->dp < -330) {
    exp = kBias;
  } else if (a->dp > 310) {
    *overflow = true;
  } else {
    // Scale into [0.5, 1).
    while (a->dp > 0) {
      i32 n = a->dp >= kPowTabSize ? 27 : kPowTab[a->dp];
      Shift(a, -n);
      exp += n;
    }
    while (a->dp < 0 || (a->dp == 0 && a->d[0] < 5)) {
      i32 n = -a->dp >= kPowTabSize ? 27 : kPowTab[-a->dp];
      Shift(a, n);
      exp -= n;
    }
    exp--;  // the double's range is [1, 2)
    if (exp < kBias + 1) {
      i32 n = kBias + 1 - exp;
      Shift(a, -n);
      exp += n;
    }
    if (exp - kBias >= (1 << kExpBits) - 1) {
      *overflow = true;
    } else {
      Shift(a, 1 + kMantBits);
      mant = RoundedInteger(a);
      if (mant == (static_cast<u64>(2) << kMantBits)) {
        mant >>= 1;
        exp++;
        if (exp - kBias >= (1 << kExpBits) - 1) *overflow = true;
      }
      if (!*overflow && (mant & (static_cast<u64>(1) << kMantBits)) == 0) exp = kBias;  // subnormal
    }
  }
  if (*overflow) {
    mant = 0;
    exp = (1 << kExpBits) - 1 + kBias;
  }
  u64 bits = mant & ((static_cast<u64>(1) << kMantBits) - 1);
  bits |= static_cast<u64>((exp - kBias) & ((1 << kExpBits) - 1)) << kMantBits;
  if (a->neg) bits |= static_cast<u64>(1) << 63;
  return FromBits(bits);
}

// Exact when the digits fit a double's mantissa and the power of ten is itself exact.
bool FastPath(const Decimal* a, double* out) {
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (a->trunc || a->nd > 15) return false;
  u64 m = 0;
  for (i32 i = 0; i < a->nd; ++i) m = m * 10 + a->d[i];
  i32 e = a->dp - a->nd;
  double v = static_cast<double>(m);
  if (e >= 0 && e <= 22) {
    v *= kPow10[e];
  } else if (e < 0 && e >= -22) {
    v /= kPow10[-e];
  } else {
    return false;
  }
  *out = a->neg ? -v : v;
  return true;
}

// Eisel-Lemire: w * 10^q for a nonzero w of at most 19 digits. False when the method cannot decide (or
// the result is subnormal, zero or infinite), and the slow path must.
bool EiselLemire(u64 w, i32 q, u64* bits) {
  if (q < kPowerOfFiveMin || q > kPowerOfFiveMax) return false;
  const i32 lz = __builtin_clzll(w);
  w <<= lz;
  const u64* power = kPowersOfFive128 + 2 * (q - kPowerOfFiveMin);
  unsigned __int128 first = static_cast<unsigned __int128>(w) * power[0];
  u64 high = static_cast<u64>(first >> 64), low = static_cast<u64>(first);
  const u64 precisionMask = ~static_cast<u64>(0) >> (kMantBits + 3);
  if ((high & precisionMask) == precisionMask) {
    // The truncated power may matter: add the next 64 bits of the product.
    unsigned __int128 second = static_cast<unsigned __int128>(w) * power[1];
    u64 secondHigh = static_cast<u64>(second >> 64);
    low += secondHigh;
    if (secondHigh > low) ++high;
  }
  if (low == ~static_cast<u64>(0) && (q < -27 || q > 55)) return false;
  const u32 upper = static_cast<u32>(high >> 63);
  u64 mant = high >> (upper + 64 - kMantBits - 3);
  // floor(q * log2(10)) + 63, from the exponent of the power and the normalisation shift.
  i32 exp2 = (((152170 + 65536) * q) >> 16) + 63 + static_cast<i32>(upper) - lz + 1023;
  if (exp2 <= 0) return false;
  // An exact half between two doubles (possible only for these q) rounds to even, not up.
  if (low <= 1 && q >= -4 && q <= 23 && (mant & 3) == 1 && (mant << (upper + 64 - kMantBits - 3)) == high)
    mant &= ~static_cast<u64>(1);
  mant += mant & 1;
  mant >>= 1;
  if (mant >= (static_cast<u64>(2) << kMantBits)) {
    mant = static_cast<u64>(1) << kMantBits;
    exp2++;
  }
  if (exp2 >= (1 << kExpBits) - 1) return false;
  *bits = (mant & ((static_cast<u64>(1) << kMantBits) - 1)) | (static_cast<u64>(exp2) << kMantBits);
  return true;
}

// The common case without the multi-precision decimal: at most 19 significant digits, read straight
// into an integer, converted by the exact fast path or Eisel-Lemire. False leaves it to the full route.
bool ShortDecimal(const char* text, u64 length, double* out) {
  u64 i = 0;
  bool neg = i < length && text[i] == '-';
  if (neg) ++i;
  u64 w = 0;
  i32 digits = 0, exp10 = 0;
  bool fraction = false;
  for (; i < length; ++i) {
    char c = text[i];
    if (c == '.') {
      fraction = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    if (w == 0 && c == '0') {  // leading zeros only move the point
      if (fraction && exp10 > -kDpLimit) --exp10;
      continue;
    }
    if (digits == 19) return false;
    w = w * 10 + static_cast<u64>(c - '0');
    ++digits;
    if (fraction) --exp10;
  }
  if (i < length) {  // the exponent; the caller has checked the syntax
    ++i;
    i32 sign = 1;
    if (text[i] == '+' || text[i] == '-') sign = text[i++] == '-' ? -1 : 1;
    i32 e = 0;
    for (; i < length; ++i)
      if (e < 100000) e = e * 10 + (text[i] - '0');
    exp10 += sign * e;
  }
  return DecimalPartsToDouble(w, exp10, neg, out);
}

}  // namespace

bool DecimalPartsToDouble(u64 w, i32 exp10, bool neg, double* out) {
  if (w == 0) {
    *out = neg ? -0.0 : 0.0;
    return true;
  }
  static const double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (w <= (static_cast<u64>(1) << 53) && exp10 >= -22 && exp10 <= 22) {
    // Both operands exact: one IEEE operation rounds correctly.
    double v = static_cast<double>(w);
    v = exp10 >= 0 ? v * kPow10[exp10] : v / kPow10[-exp10];
    *out = neg ? -v : v;
    return true;
  }
  u64 bits;
  if (!EiselLemire(w, exp10, &bits)) return false;
  *out = FromBits(neg ? bits | (static_cast<u64>(1) << 63) : bits);
  return true;
}

double DecimalToDouble(const char* text, u64 length, bool* overflow) {
  bool ignored;
  if (!overflow) overflow = &ignored;
  *overflow = false;
  double quick;
  if (ShortDecimal(text, length, &quick)) return quick;
  Decimal a;
  a.nd = 0;
  a.dp = 0;
  a.neg = false;
  a.trunc = false;
  u64 i = 0;
  if (i < length && text[i] == '-') {
    a.neg = true;
    ++i;
  }
  // The point's position counts every significant digit, also those beyond the ones kept.
  bool sawDot = false;
  i64 significant = 0;
  for (; i < length; ++i) {
    char c = text[i];
    if (c == '.') {
      sawDot = true;
      a.dp = static_cast<i32>(significant < kDpLimit ? significant : kDpLimit);
      continue;
    }
    if (c < '0' || c > '9') break;
    if (c == '0' && a.nd == 0) {  // leading zeros only move the point
      if (a.dp > -kDpLimit) a.dp--;
      continue;
    }
    ++significant;
    if (a.nd < kMaxDigits) {
      a.d[a.nd++] = static_cast<u8>(c - '0');
    } else if (c != '0') {
      a.trunc = true;
    }
  }
  if (!sawDot) a.dp = static_cast<i32>(significant < kDpLimit ? significant : kDpLimit);
  if (i < length && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    i32 sign = 1;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
      if (text[i] == '-') sign = -1;
      ++i;
    }
    i32 e = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (e < 100000) e = e * 10 + (text[i] - '0');  // far beyond any double either way
    }
    a.dp += e * sign;
  }
  if (a.nd == 0) return a.neg ? -0.0 : 0.0;
  Trim(&a);
  double fast;
  if (FastPath(&a, &fast)) return fast;
  if (!a.trunc && a.nd <= 19) {
    u64 w = 0;
    for (i32 k = 0; k < a.nd; ++k) w = w * 10 + a.d[k];
    u64 bits;
    if (EiselLemire(w, a.dp - a.nd, &bits)) return FromBits(a.neg ? bits | (static_cast<u64>(1) << 63) : bits);
  }
  return ToDouble(&a, overflow);
}
