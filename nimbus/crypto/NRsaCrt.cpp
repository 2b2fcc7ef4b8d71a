#include "crypto/NRsaCrt.h"

#include <immintrin.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NModInverse.h"
#include "crypto/NMontDual.h"
#include "crypto/NMontgomery.h"
#include "crypto/NRandomChecked.h"
#include "crypto/NWipe.h"

namespace {

typedef unsigned long long Limb;
typedef unsigned __int128 Wide;

const u32 kTag = 0x31545243u;  // "CRT1"
const int kMaxLimbs = 64;      // keys up to 4096 bits take the CRT path
const u64 kExponents[] = {65537, 3};
const u32 kBases[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53};

// The record behind d: two header words, then nine arrays of `half` limbs.
enum { kP, kQ, kDp, kDq, kQInvR, kOneP, kRrP, kOneQ, kRrQ, kArrays };
static_assert(kRsaCrtValuesMaxBytes == 8 * (2 + kArrays * (kMaxLimbs / 2 + 1)), "the largest record");

u64 RecordWords(int half) { return 2 + static_cast<u64>(kArrays) * half; }

// ---- Limb arithmetic over public lengths, constant time in the values.

u64 AddLimbs(u64* out, const u64* a, const u64* b, int n) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) {
    Limb x;
    c = _addcarry_u64(c, a[i], b[i], &x);
    out[i] = x;
  }
  return c;
}

u64 SubLimbs(u64* out, const u64* a, const u64* b, int n) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) {
    Limb x;
    c = _subborrow_u64(c, a[i], b[i], &x);
    out[i] = x;
  }
  return c;
}

// out += b AND mask, carrying through: the masked addend never sits in a buffer of its own.
void AddMaskedLimbs(u64* out, const u64* b, u64 mask, int n) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) {
    Limb x;
    c = _addcarry_u64(c, out[i], b[i] & mask, &x);
    out[i] = x;
  }
}

// out (n words) = a + v for a small v, carrying through.
void AddWord(u64* out, const u64* a, int n, u64 v) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) {
    Limb x;
    c = _addcarry_u64(c, a[i], i == 0 ? v : 0, &x);
    out[i] = x;
  }
}

void SubWord(u64* out, const u64* a, int n, u64 v) {
  unsigned char c = 0;
  for (int i = 0; i < n; ++i) {
    Limb x;
    c = _subborrow_u64(c, a[i], i == 0 ? v : 0, &x);
    out[i] = x;
  }
}

// out (na + nb words) = a b.
void MulLimbs(u64* out, const u64* a, int na, const u64* b, int nb) {
  for (int i = 0; i < na + nb; ++i) out[i] = 0;
  for (int i = 0; i < nb; ++i) {
    u64 carry = 0;
    for (int j = 0; j < na; ++j) {
      Wide t = static_cast<Wide>(a[j]) * b[i] + out[i + j] + carry;
      out[i + j] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    out[i + na] = carry;
  }
}

u64 EqualMask(const u64* a, const u64* b, int n) {
  u64 acc = 0;
  for (int i = 0; i < n; ++i) acc |= a[i] ^ b[i];
  return CtMask64(ValueBarrier64(acc) == 0);
}

void SelectLimbs(u64* out, u64 mask, const u64* a, const u64* b, int n) {
  for (int i = 0; i < n; ++i) out[i] = (a[i] & mask) | (b[i] & ~mask);
}

// out = value mod m, one bit of value at a time from the top (double, add the bit, subtract m when that
// does not go negative): no division, the same work for every value and m of the sizes. tmp is 2 limbs
// + 2 words.
void ReduceBits(u64* out, const u64* value, int valueLimbs, const u64* m, int limbs, u64* tmp) {
  u64* r = tmp;          // limbs + 1 words
  u64* d = tmp + limbs + 1;
  for (int i = 0; i <= limbs; ++i) r[i] = 0;
  for (int bit = 64 * valueLimbs - 1; bit >= 0; --bit) {
    u64 in = (value[bit / 64] >> (bit % 64)) & 1;
    for (int i = limbs; i > 0; --i) r[i] = (r[i] << 1) | (r[i - 1] >> 63);
    r[0] = (r[0] << 1) | in;
    unsigned char b = 0;
    for (int i = 0; i < limbs; ++i) {
      Limb x;
      b = _subborrow_u64(b, r[i], m[i], &x);
      d[i] = x;
    }
    Limb top;
    b = _subborrow_u64(b, r[limbs], 0, &top);
    u64 keep = CtMask64(b);
    for (int i = 0; i < limbs; ++i) r[i] = (r[i] & keep) | (d[i] & ~keep);
    r[limbs] &= keep;
  }
  for (int i = 0; i < limbs; ++i) out[i] = r[i];
}

void LimbsToBigEndian(u8* out, const u64* a, int limbs) { LimbsToBytes(out, 8 * limbs, a, limbs); }

// Limbs up to the highest non-zero one (at least one), without a branch on the values.
int LimbCount(const u64* a, int n) {
  u64 count = 1;
  for (int i = 1; i < n; ++i) {
    u64 nonZero = CtMask64(a[i] != 0);
    count = (static_cast<u64>(i + 1) & nonZero) | (count & ~nonZero);
  }
  return static_cast<int>(count);
}

// a^e in Montgomery form for a small public e: square and multiply along its bits.
void PowSmall(const NMont* mt, u64* out, const u64* a, u64 e) {
  const int c = mt->limbs;
  int top = 63 - __builtin_clzll(e);
  for (int i = 0; i < c; ++i) out[i] = a[i];
  for (int bit = top - 1; bit >= 0; --bit) {
    MontSqr(mt, out, out);
    if ((e >> bit) & 1) MontMul(mt, out, out, a);
  }
}

// ---- Workspace: one block of words, on the stack when it is small.

struct Work {
  u64 stack[2400];
  u64* p;
  size_t words;
  size_t used;
};

bool WorkInit(Work* w, size_t words) {
  w->words = words;
  w->used = 0;
  w->p = words <= sizeof w->stack / 8 ? w->stack : static_cast<u64*>(MemAlloc(words * 8));
  if (w->p) memset(w->p, 0, words * 8);
  return w->p != nullptr;
}

u64* Take(Work* w, size_t words) {
  u64* p = w->p + w->used;
  w->used += words;
  return p;
}

void WorkRelease(Work* w) {
  if (!w->p) return;
  WipeBytes(w->p, w->words * 8);
  if (w->p != w->stack) MemFree(w->p);
  w->p = nullptr;
}

// ---- One prime's half of a signature.

struct Half {
  NMont mt;
  const u64* dExp;  // the exponent, `half` limbs
  const u64* one;
  const u64* rr;
};

// A half's work area: x (the value being raised), r (the blinding factor), and room for the rest.
struct HalfWork {
  u64 *x, *r, *b, *inv, *chunk, *row, *table;
  u8 *dBytes, *random;
};

HalfWork SplitWork(u64* work, int c) {
  HalfWork hw;
  hw.x = work;
  hw.r = hw.x + c;
  hw.b = hw.r + c;
  hw.inv = hw.b + c;
  hw.chunk = hw.inv + c;
  hw.row = hw.chunk + c;
  u64* dWords = hw.row + c;          // c words: the exponent as bytes
  u64* randomWords = dWords + c;     // c + 2 words: 8 c + 16 random bytes
  hw.table = randomWords + c + 2;
  hw.dBytes = reinterpret_cast<u8*>(dWords);
  hw.random = reinterpret_cast<u8*>(randomWords);
  return hw;
}

// x = m r^e R for the big-endian em and a fresh random r (kept as r R): raised to d it gives m^d r.
bool BlindHalf(const Half* h, u64 e, const u8* em, i32 k, const HalfWork& hw) {
  const int c = h->mt.limbs;
  if (!RandomBytesChecked(hw.random, 8 * c + 16)) return false;
  MontFromBytes(&h->mt, hw.x, h->rr, em, k, hw.chunk);                    // m R
  MontFromBytes(&h->mt, hw.r, h->rr, hw.random, 8 * c + 16, hw.chunk);    // a random element, taken as r R
  PowSmall(&h->mt, hw.b, hw.r, e);                                         // r^e R
  MontMul(&h->mt, hw.x, hw.x, hw.b);
  LimbsToBigEndian(hw.dBytes, h->dExp, c);
  return true;
}

// s = x r^-1 out of Montgomery form: m^d.
void UnblindHalf(const Half* h, const HalfWork& hw, u64* s) {
  const int c = h->mt.limbs;
  MontLeave(&h->mt, hw.r, hw.r, hw.chunk);
  ModInverse(hw.inv, hw.r, h->mt.m, c);
  MontMul(&h->mt, hw.inv, hw.inv, h->rr);  // r^-1 R
  MontMul(&h->mt, hw.x, hw.x, hw.inv);
  MontLeave(&h->mt, s, hw.x, hw.chunk);
}

// Both halves' exponentiations: side by side in vector lanes where the processor allows, else one after
// the other.
void RaiseHalves(const Half* hp, const HalfWork& wp, const Half* hq, const HalfWork& wq) {
  const int c = hp->mt.limbs;
  if (CpuHasAvx512()) {
    MontLeave(&hp->mt, wp.b, wp.x, wp.chunk);
    MontLeave(&hq->mt, wq.b, wq.x, wq.chunk);
    auto dual = CpuHasAvx512Ifma() ? MontExpDualIfma : MontExpDualAvx512;
    if (dual(wp.b, wq.b, wp.b, wq.b, &hp->mt, &hq->mt, hp->rr, hq->rr, wp.dBytes, wq.dBytes, 8 * c)) {
      MontMul(&hp->mt, wp.x, wp.b, hp->rr);
      MontMul(&hq->mt, wq.x, wq.b, hq->rr);
      return;
    }
  }
  MontExpSecret(&hp->mt, wp.x, wp.x, wp.dBytes, 8 * c, hp->one, wp.table, wp.row);
  MontExpSecret(&hq->mt, wq.x, wq.x, wq.dBytes, 8 * c, hq->one, wq.table, wq.row);
}

size_t HalfWorkWords(int half) { return static_cast<size_t>(half) * (8 + (1 << kMontWindow)) + 2; }

// s^e = em mod n: the signature is released only when it verifies.
bool CheckWithE(const u64* s, const u8* em, const u8* n, i32 k, u64 e, Work* w) {
  const int c = (k + 7) / 8;
  u64* nl = Take(w, c);
  u64* one = Take(w, c);
  u64* rr = Take(w, c);
  u64* x = Take(w, c);
  u64* y = Take(w, c);
  u64* want = Take(w, c);
  u64* scratch = Take(w, MontScratchWords(c));
  u64* division = Take(w, MontSetupPublicWords(c));
  LimbsFromBytes(nl, c, n, k);
  NMont mt;
  MontInit(&mt, nl, c, scratch);
  // The division only ever sees n; s, not yet released, enters Montgomery form by a product.
  MontSetupPublic(&mt, one, rr, division);
  MontMul(&mt, x, s, rr);
  PowSmall(&mt, y, x, e);
  MontLeave(&mt, y, y, x);
  LimbsFromBytes(want, c, em, k);
  u64 same = EqualMask(y, want, c);
  CtDeclassify(&same, sizeof same);
  return same != 0;
}

// The signature by CRT from the record, blinded and checked; false when either cannot be done.
bool SignCrt(const u64* record, const u8* em, const u8* n, i32 k, u8* out) {
  const int half = static_cast<int>(record[1] & 0xffffffffu);
  const int c = static_cast<int>(record[1] >> 32);
  const u64 e = record[0] >> 32;
  if (c != (k + 7) / 8 || half < 1 || half > c) return false;
  const u64* arrays = record + 2;
  auto array = [&](int which) { return arrays + static_cast<size_t>(which) * half; };
  Work w;
  size_t words = 2 * HalfWorkWords(half) + 2 * MontScratchWords(half) + 8 * static_cast<size_t>(half) + 4 +
                 static_cast<size_t>(13) * c + 8;
  if (!WorkInit(&w, words)) return false;
  Half hp, hq;
  MontInit(&hp.mt, array(kP), half, Take(&w, MontScratchWords(half)));
  MontInit(&hq.mt, array(kQ), half, Take(&w, MontScratchWords(half)));
  hp.dExp = array(kDp);
  hp.one = array(kOneP);
  hp.rr = array(kRrP);
  hq.dExp = array(kDq);
  hq.one = array(kOneQ);
  hq.rr = array(kRrQ);
  u64* sp = Take(&w, half);
  u64* sq = Take(&w, half);
  u64* diff = Take(&w, half);
  u64* product = Take(&w, 2 * half + 1);
  u64* s = Take(&w, 2 * half + 2);
  HalfWork wp = SplitWork(Take(&w, HalfWorkWords(half)), half), wq = SplitWork(Take(&w, HalfWorkWords(half)), half);
  bool ok = BlindHalf(&hp, e, em, k, wp) && BlindHalf(&hq, e, em, k, wq);
  if (ok) {
    RaiseHalves(&hp, wp, &hq, wq);
    UnblindHalf(&hp, wp, sp);
    UnblindHalf(&hq, wq, sq);
  }
  if (ok) {
    // h = qInv (sp - sq) mod p (sq < q < p, so one addition of p corrects the difference); s = sq + h q.
    u64 borrow = SubLimbs(diff, sp, sq, half);
    AddMaskedLimbs(diff, array(kP), CtMask64(borrow), half);
    MontMul(&hp.mt, diff, diff, array(kQInvR));
    MulLimbs(product, diff, half, array(kQ), half);
    for (int i = 0; i < half; ++i) s[i] = sq[i];
    for (int i = half; i < 2 * half + 2; ++i) s[i] = 0;
    AddLimbs(s, s, product, 2 * half + 1);
    u64 high = 0;
    for (int i = c; i < 2 * half + 2; ++i) high |= s[i];
    CtDeclassify(&high, sizeof high);  // zero for any s below n: a verdict on the key, not on d
    ok = high == 0 && CheckWithE(s, em, n, k, e, &w);
  }
  if (ok) LimbsToBytes(out, k, s, c);
  WorkRelease(&w);
  return ok;
}

// ---- Recovery of p and q from n, d and e.

// With ed - 1 = 2^t s (s odd) a multiple of the group's exponent, g^s has order 2^j for some j <= t; the
// last value before 1 in g^s, g^2s, ... is a square root of 1, and one other than -1 splits n:
// gcd(x - 1, n) and gcd(x + 1, n) are p and q. Half of all bases work. The successive squares are
// examined with masks; only the per-base verdicts (this base splits n; e fits d at all) are published.
bool RecoverFactors(const u64* nl, int c, const u64* d, u64 e, u64* p, u64* q, Work* w) {
  u64* ed = Take(w, c + 1);
  u64* s = Take(w, c + 1);
  u8* sBytes = reinterpret_cast<u8*>(Take(w, c + 1));
  u64* one = Take(w, c);
  u64* rr = Take(w, c);
  u64* minusOne = Take(w, c);
  u64* x = Take(w, c);
  u64* y = Take(w, c);
  u64* candidate = Take(w, c);
  u64* chunk = Take(w, c);
  u64* row = Take(w, c);
  u64* table = Take(w, static_cast<size_t>(c) << kMontWindow);
  u64* scratch = Take(w, MontScratchWords(c));
  u64* division = Take(w, MontSetupPublicWords(c));
  // ed - 1 (d is below n, so c + 1 limbs hold it).
  u64 carry = 0;
  for (int i = 0; i < c; ++i) {
    Wide t = static_cast<Wide>(d[i]) * e + carry;
    ed[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  ed[c] = carry;
  SubWord(ed, ed, c + 1, 1);
  int t = 0;
  u64 seen = 0;
  for (int bit = 0; bit < 64 * (c + 1); ++bit) {
    u64 set = (ed[bit / 64] >> (bit % 64)) & 1;
    seen |= set;
    t += static_cast<int>(1 - seen);
  }
  CtDeclassify(&t, sizeof t);
  if (t == 0 || t >= 64 * (c + 1)) return false;
  for (int i = 0; i <= c; ++i) {
    int from = i + t / 64, shift = t % 64;
    u64 lo = from <= c ? ed[from] : 0, hi = from + 1 <= c ? ed[from + 1] : 0;
    s[i] = shift ? (lo >> shift) | (hi << (64 - shift)) : lo;
  }
  LimbsToBytes(sBytes, 8 * (c + 1), s, c + 1);
  NMont mt;
  MontInit(&mt, nl, c, scratch);
  MontSetupPublic(&mt, one, rr, division);
  SubLimbs(minusOne, nl, one, c);  // -1 in Montgomery form: n - R mod n
  for (u32 base : kBases) {
    u8 g = static_cast<u8>(base);
    MontFromBytes(&mt, x, rr, &g, 1, chunk);
    MontExpSecret(&mt, x, x, sBytes, 8 * (c + 1), one, table, row);
    u64 found = 0;
    for (int i = 0; i < c; ++i) candidate[i] = 0;
    for (int i = 0; i < t; ++i) {
      MontSqr(&mt, y, x);
      u64 splits = EqualMask(y, one, c) & ~EqualMask(x, one, c) & ~EqualMask(x, minusOne, c) & ~found;
      SelectLimbs(candidate, splits, x, candidate, c);
      found |= splits;
      for (int j = 0; j < c; ++j) x[j] = y[j];
    }
    u64 fits = EqualMask(x, one, c);
    CtDeclassify(&fits, sizeof fits);
    CtDeclassify(&found, sizeof found);
    if (!fits) return false;  // g^(ed - 1) != 1: e is not this key's exponent
    if (!found) continue;
    MontLeave(&mt, candidate, candidate, chunk);
    SubWord(x, candidate, c, 1);
    ModGcd(p, x, nl, c);
    AddWord(x, candidate, c, 1);
    ModGcd(q, x, nl, c);
    return true;
  }
  return false;
}

// p q = n with neither factor 1; the verdict is published.
bool FactorsCheck(const u64* p, const u64* q, const u64* nl, int c, Work* w) {
  u64* product = Take(w, 2 * c);
  u64* oneL = Take(w, c);
  MulLimbs(product, p, c, q, c);
  oneL[0] = 1;
  u64 high = 0;
  for (int i = c; i < 2 * c; ++i) high |= product[i];
  u64 ok = EqualMask(product, nl, c) & CtMask64(ValueBarrier64(high) == 0) & ~EqualMask(p, oneL, c) &
           ~EqualMask(q, oneL, c);
  CtDeclassify(&ok, sizeof ok);
  return ok != 0;
}

// Fills the record from n, d, e and the factors (p the larger after a masked swap).
bool BuildRecord(u64* record, int half, int c, const u64* d, u64 e, u64* p, u64* q, Work* w) {
  u64* swapTmp = Take(w, c);
  u64 qLarger = CtMask64(SubLimbs(swapTmp, p, q, c));  // p < q
  for (int i = 0; i < c; ++i) {
    u64 x = (p[i] ^ q[i]) & qLarger;
    p[i] ^= x;
    q[i] ^= x;
  }
  record[0] = kTag | (e << 32);
  record[1] = static_cast<u64>(half) | (static_cast<u64>(c) << 32);
  u64* arrays = record + 2;
  auto array = [&](int which) { return arrays + static_cast<size_t>(which) * half; };
  memcpy(array(kP), p, 8 * half);
  memcpy(array(kQ), q, 8 * half);
  u64* pm1 = Take(w, half);
  u64* tmp = Take(w, 2 * half + 2);
  SubWord(pm1, p, half, 1);
  ReduceBits(array(kDp), d, c, pm1, half, tmp);
  SubWord(pm1, q, half, 1);
  ReduceBits(array(kDq), d, c, pm1, half, tmp);
  NMont mt;
  u64* scratch = Take(w, MontScratchWords(half));
  MontInit(&mt, array(kP), half, scratch);
  MontSetup(&mt, array(kOneP), array(kRrP));
  ModInverse(array(kQInvR), array(kQ), array(kP), half);
  MontMul(&mt, array(kQInvR), array(kQInvR), array(kRrP));  // qInv R
  MontInit(&mt, array(kQ), half, scratch);
  MontSetup(&mt, array(kOneQ), array(kRrQ));
  return true;
}

// n, d and room for the two factors, as c limbs each from the work area.
struct KeyLimbs {
  u64 *n, *d, *p, *q;
};

KeyLimbs TakeKeyLimbs(Work* w, int c, const u8* n, i32 k, const u8* d, i32 dLength) {
  KeyLimbs l = {Take(w, c), Take(w, c), Take(w, c), Take(w, c)};
  LimbsFromBytes(l.n, c, n, k);
  LimbsFromBytes(l.d, c, d, dLength);
  return l;
}

// Recovery with each candidate exponent in turn, then the factor check; *e receives the exponent that fit.
bool FindFactors(const u64* nl, int c, const u64* d, const u64* exponents, int count, u64* p, u64* q, u64* e,
                 Work* w) {
  for (int i = 0; i < count; ++i) {
    size_t mark = w->used;
    bool found = RecoverFactors(nl, c, d, exponents[i], p, q, w);
    w->used = mark;
    if (found) {
      *e = exponents[i];
      return FactorsCheck(p, q, nl, c, w);
    }
  }
  return false;
}

// Limbs of the larger factor, or 0 when the two are too unequal for the record: the factors' sizes set
// the record's shape and are as public as the modulus's.
int FactorHalf(const u64* p, const u64* q, int c) {
  int lp = LimbCount(p, c), lq = LimbCount(q, c);
  CtDeclassify(&lp, sizeof lp);
  CtDeclassify(&lq, sizeof lq);
  int half = lp > lq ? lp : lq;
  return 2 * half <= c + 1 ? half : 0;
}

size_t RecoveryWords(int c) { return static_cast<size_t>(c) * (2 * (1 << kMontWindow) + 40) + 64; }

// The record for this key, or null: recovery with the candidate exponents, the factor check, the record,
// and one test signature through it. `record` is RecordWords(c / 2 + 1) words.
bool Recover(const u8* n, i32 k, const u8* dBytes, i32 dLength, const u64* exponents, int count, u64* record,
             i32* recordWords) {
  const int c = (k + 7) / 8;
  if (c < 2 || c > kMaxLimbs || dLength > k) return false;
  Work w;
  if (!WorkInit(&w, RecoveryWords(c))) return false;
  KeyLimbs l = TakeKeyLimbs(&w, c, n, k, dBytes, dLength);
  u64 e = 0;
  int half = 0;
  bool ok = FindFactors(l.n, c, l.d, exponents, count, l.p, l.q, &e, &w) && (half = FactorHalf(l.p, l.q, c)) > 0 &&
            BuildRecord(record, half, c, l.d, e, l.p, l.q, &w);
  if (ok) {
    u8 test[kMaxLimbs * 8];
    u8 signature[kMaxLimbs * 8];
    memset(test, 0, k);
    test[k - 1] = 2;
    ok = SignCrt(record, test, n, k, signature);
  }
  *recordWords = ok ? static_cast<i32>(RecordWords(half)) : 0;
  WorkRelease(&w);
  return ok;
}

const u64* RecordOf(const NRsaKey* key) {
  u32 count = 0;
  const u8* extra = BigNumExtra(&key->exponent, &count);
  if (!extra || count < 16) return nullptr;
  const u64* record = reinterpret_cast<const u64*>(extra);
  if ((record[0] & 0xffffffffu) != kTag) return nullptr;
  int half = static_cast<int>(record[1] & 0xffffffffu);
  if (half < 1 || RecordWords(half) * 8 > count) return nullptr;
  return record;
}

}  // namespace

namespace {

// A private key's two parts as the public functions take them: n without leading zeros (odd, 2 to
// kMaxLimbs limbs) and d without them (at least 2, no longer than n).
struct KeyBytes {
  NBigNum n, d;
  const u8* nStripped;
  const u8* dStripped;
  i32 k, dLength;
  int c;
  bool dLarge;
};

void KeyBytesRelease(KeyBytes* b) {
  BigNumFree(&b->n);
  BigNumFree(&b->d);
}

bool KeyBytesInit(KeyBytes* b, const u8* n, i32 nLength, const u8* d, i32 dLength) {
  b->n = b->d = {nullptr, nullptr};
  if (!n || !d || nLength < 1 || dLength < 1 || nLength > 0x7FFFFFF || dLength > 0x7FFFFFF) return false;
  if (!BigNumSetBytes(&b->n, n, nLength) || !BigNumSetBytes(&b->d, d, dLength)) {
    KeyBytesRelease(b);
    return false;
  }
  b->nStripped = RsaStripZeros(&b->n, &b->k);
  b->dStripped = RsaStripSecretZeros(&b->d, &b->dLength, &b->dLarge);
  b->c = (b->k + 7) / 8;
  return true;
}

bool KeyBytesCrtShape(const KeyBytes* b) {
  return RsaModulusUsable(b->nStripped, b->k) && b->dLarge && b->c >= 2 && b->c <= kMaxLimbs && b->dLength <= b->k;
}

// d with the record behind it in place of the plain d; false (d kept) when memory runs out.
bool AttachRecord(KeyBytes* b, const u8* d, i32 dLength, const u64* record, i32 words) {
  u8* extra = nullptr;
  NBigNum withCrt = {nullptr, nullptr};
  if (!BigNumSetBytesExtra(&withCrt, d, dLength, static_cast<u32>(8 * words), &extra)) return false;
  memcpy(extra, record, 8 * static_cast<size_t>(words));
  BigNumFree(&b->d);
  b->d = withCrt;
  return true;
}

// The key takes n and d; its old parts are freed.
void KeyTake(NRsaKey* key, KeyBytes* b) {
  BigNumFree(&key->n);
  BigNumFree(&key->exponent);
  key->n = b->n;
  key->exponent = b->d;
}


bool ExponentUsable(u64 e) { return e >= 3 && e <= 0xFFFFFFFFu && (e & 1); }

}  // namespace

bool RsaKeyLoadPrivate(NRsaKey* key, const u8* n, i32 nLength, const u8* d, i32 dLength) {
  return RsaKeyLoadPrivateExponent(key, n, nLength, d, dLength, 0);
}

bool RsaKeyLoadPrivateExponent(NRsaKey* key, const u8* n, i32 nLength, const u8* d, i32 dLength, u64 e) {
  KeyBytes b;
  if (!key || (e != 0 && !ExponentUsable(e)) || !KeyBytesInit(&b, n, nLength, d, dLength)) return false;
  u64 record[2 + kArrays * (kMaxLimbs / 2 + 1)];
  i32 words = 0;
  // A key whose factors are not found, or whose record finds no memory, loads without them.
  if (KeyBytesCrtShape(&b) &&
      Recover(b.nStripped, b.k, b.dStripped, b.dLength, e ? &e : kExponents, e ? 1 : 2, record, &words))
    AttachRecord(&b, d, dLength, record, words);
  KeyTake(key, &b);
  WipeBytes(record, sizeof record);
  return true;
}

bool RsaKeyCrtValues(const NRsaKey* key, u8* out, i32 capacity, i32* length, u64* e) {
  const u64* record = key ? RecordOf(key) : nullptr;
  if (!record || !out || !length) return false;
  const size_t bytes = 8 * RecordWords(static_cast<int>(record[1] & 0xffffffffu));
  if (bytes > static_cast<size_t>(capacity)) return false;
  memcpy(out, record, bytes);
  *length = static_cast<i32>(bytes);
  if (e) *e = record[0] >> 32;
  return true;
}

bool RsaKeyLoadWithCrt(NRsaKey* key, const u8* n, i32 nLength, u64 e, const u8* d, i32 dLength, const u8* crt,
                       i32 crtLength) {
  if (!key || !crt || crtLength < 16 || crtLength % 8 != 0 || crtLength > kRsaCrtValuesMaxBytes) return false;
  u64 record[2 + kArrays * (kMaxLimbs / 2 + 1)];
  memcpy(record, crt, static_cast<size_t>(crtLength));
  KeyBytes b;
  bool ok = KeyBytesInit(&b, n, nLength, d, dLength);
  if (ok) {
    // The values' shape must be one recovery gives for this modulus; their worth is checked by every
    // signature, against e.
    const int half = static_cast<int>(record[1] & 0xffffffffu), c = static_cast<int>(record[1] >> 32);
    ok = KeyBytesCrtShape(&b) && (record[0] & 0xffffffffu) == kTag && ExponentUsable(e) && record[0] >> 32 == e &&
         c == b.c && half >= 1 && 2 * half <= c + 1 && RecordWords(half) * 8 == static_cast<u64>(crtLength) &&
         AttachRecord(&b, d, dLength, record, crtLength / 8);
    if (ok) KeyTake(key, &b);
    else KeyBytesRelease(&b);
  }
  WipeBytes(record, sizeof record);
  return ok;
}

bool RsaKeyHasCrt(const NRsaKey* key) { return key && RecordOf(key) != nullptr; }

bool RsaPrivateOperation(const NRsaKey* key, const u8* em, const u8* n, i32 k, const u8* dArea, i32 dAreaLength,
                         u8* out) {
  const u64* record = RecordOf(key);
  if (!record) return RsaModExpPrivate(em, k, dArea, dAreaLength, n, k, out);
  // A key that knows e signs only blinded and checked: a failed random draw or a result that does not
  // verify fails the signature rather than sending it to the unblinded, unchecked exponentiation with d.
  // A copy on the stack: the record stays untouched while other threads sign with the same key.
  u64 copy[2 + kArrays * (kMaxLimbs / 2 + 1)];
  size_t words = RecordWords(static_cast<int>(record[1] & 0xffffffffu));
  if (words * 8 > sizeof copy) return false;
  memcpy(copy, record, words * 8);
  bool ok = SignCrt(copy, em, n, k, out);
  WipeBytes(copy, words * 8);
  return ok;
}
