#include "crypto/NRsa.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NWipe.h"

typedef unsigned __int128 u128;

namespace {

const int kStackLimbs = 64;

struct Mont {
  int c;       // limbs
  u64 k;       // -m^-1 mod 2^64
  u64* m;
  u64* scratch;  // c + 2 words
};

void LoadLimbs(u64* out, int c, const u8* bytes, i32 length) {
  for (int i = 0; i < c; ++i) out[i] = 0;
  for (i32 i = 0; i < length && i < 8 * c; ++i) out[i / 8] |= static_cast<u64>(bytes[length - 1 - i]) << (8 * (i % 8));
}

void StoreLimbs(u8* out, i32 outLength, const u64* a, int c) {
  for (i32 i = 0; i < outLength; ++i) {
    i32 fromEnd = outLength - 1 - i;
    out[i] = fromEnd < 8 * c ? static_cast<u8>(a[fromEnd / 8] >> (8 * (fromEnd % 8))) : 0;
  }
}

u64 MontConstant(u64 m0) {
  u64 x = m0 * (2 - m0 * m0);
  for (int i = 0; i < 3; ++i) x = x * (2 - m0 * x);
  return x * (m0 * x - 2);
}

void AddMod(const Mont* mt, u64* out, const u64* a, const u64* b) {
  const int c = mt->c;
  u64* s = mt->scratch;
  u64 carry = 0, borrow = 0;
  for (int i = 0; i < c; ++i) {
    u128 t = (u128)a[i] + b[i] + carry;
    s[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  for (int i = 0; i < c; ++i) {
    u128 t = (u128)s[i] - mt->m[i] - borrow;
    out[i] = static_cast<u64>(t);
    borrow = static_cast<u64>(t >> 64) & 1;
  }
  // Keep the sum only when it did not carry and subtracting m borrowed.
  u64 keepSum = CtMask64((carry ^ 1) & borrow);
  for (int i = 0; i < c; ++i) out[i] = (s[i] & keepSum) | (out[i] & ~keepSum);
}

// out = a b R^-1 mod m; out may equal a or b.
void MontMul(const Mont* mt, u64* out, const u64* a, const u64* b) {
  const int c = mt->c;
  const u64* m = mt->m;
  u64* t = mt->scratch;
  for (int i = 0; i < c + 2; ++i) t[i] = 0;
  for (int i = 0; i < c; ++i) {
    u64 bi = b[i];
    u64 carry = 0;
    for (int j = 0; j < c; ++j) {
      u128 cur = (u128)a[j] * bi + t[j] + carry;
      t[j] = static_cast<u64>(cur);
      carry = static_cast<u64>(cur >> 64);
    }
    u128 top = (u128)t[c] + carry;
    t[c] = static_cast<u64>(top);
    t[c + 1] = static_cast<u64>(top >> 64);
    u64 q = t[0] * mt->k;
    u128 cur = (u128)q * m[0] + t[0];
    carry = static_cast<u64>(cur >> 64);
    for (int j = 1; j < c; ++j) {
      cur = (u128)q * m[j] + t[j] + carry;
      t[j - 1] = static_cast<u64>(cur);
      carry = static_cast<u64>(cur >> 64);
    }
    top = (u128)t[c] + carry;
    t[c - 1] = static_cast<u64>(top);
    t[c] = t[c + 1] + static_cast<u64>(top >> 64);
  }
  u64 borrow = 0;
  for (int j = 0; j < c; ++j) {
    u128 s = (u128)t[j] - m[j] - borrow;
    out[j] = static_cast<u64>(s);
    borrow = static_cast<u64>(s >> 64) & 1;
  }
  u64 keepT = CtMask64((t[c] == 0) & borrow);
  for (int j = 0; j < c; ++j) out[j] = (t[j] & keepT) | (out[j] & ~keepT);
}

int BitLength(const u64* a, int c) {
  for (int i = c - 1; i >= 0; --i)
    if (a[i]) return 64 * i + 64 - __builtin_clzll(a[i]);
  return 0;
}

// R mod m and R^2 mod m. 2^(bits - 1) is below m (m is odd and above 1), so R mod m takes at most 64
// doublings from there; R^2 follows from 2R by squaring along the bits of 64c.
void MontSetup(const Mont* mt, u64* rModM, u64* rr) {
  const int c = mt->c;
  int bits = BitLength(mt->m, c);
  for (int i = 0; i < c; ++i) rModM[i] = 0;
  rModM[(bits - 1) / 64] = static_cast<u64>(1) << ((bits - 1) % 64);
  for (int i = bits - 1; i < 64 * c; ++i) AddMod(mt, rModM, rModM, rModM);
  AddMod(mt, rr, rModM, rModM);  // 2 in Montgomery form
  u32 e = static_cast<u32>(64 * c);
  int top = 31 - __builtin_clz(e);
  for (int bit = top - 1; bit >= 0; --bit) {
    MontMul(mt, rr, rr, rr);
    if ((e >> bit) & 1) AddMod(mt, rr, rr, rr);
  }
}

// (value mod m) R mod m for a byte string of any length, in chunks of 8c bytes from the most significant.
void ToMont(const Mont* mt, u64* out, const u64* rr, const u8* bytes, i32 length, u64* chunk) {
  const int c = mt->c;
  for (int i = 0; i < c; ++i) out[i] = 0;
  if (length <= 0) return;
  i32 chunkBytes = 8 * c;
  i32 first = length % chunkBytes;
  if (first == 0) first = chunkBytes;
  i32 pos = 0, size = first;
  bool any = false;
  while (pos < length) {
    LoadLimbs(chunk, c, bytes + pos, size);
    MontMul(mt, chunk, chunk, rr);
    if (any) {
      MontMul(mt, out, out, rr);
      AddMod(mt, out, out, chunk);
    } else {
      for (int i = 0; i < c; ++i) out[i] = chunk[i];
      any = true;
    }
    pos += size;
    size = chunkBytes;
  }
}

void CtSelectRow(const u64* table, int c, u32 index, u64* out) {
  for (int j = 0; j < c; ++j) out[j] = 0;
  for (u32 i = 0; i < 16; ++i) {
    u64 mask = CtMask64(ValueBarrier32(static_cast<u32>(i == index)));
    const u64* row = table + static_cast<size_t>(i) * c;
    for (int j = 0; j < c; ++j) out[j] |= row[j] & mask;
  }
}

bool ModExpArgsOk(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                  i32 modulusLength, u8* out) {
  if (!out || !modulus || modulusLength < 1 || modulusLength > 0x3FFFFFF) return false;
  if (baseLength < 0 || exponentLength < 0) return false;
  if ((!base && baseLength != 0) || (!exponent && exponentLength != 0)) return false;
  return (modulus[modulusLength - 1] & 1) != 0;
}

void WriteOne(u8* out, i32 length) {
  memset(out, 0, length);
  out[length - 1] = 1;
}

}  // namespace

bool RsaModExpPrivate(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                      i32 modulusLength, u8* out) {
  if (!ModExpArgsOk(base, baseLength, exponent, exponentLength, modulus, modulusLength, out)) return false;
  const int c = (modulusLength + 7) / 8;
  // Table 16c, modulus, one, R^2, x, acc, row, chunk: 23c words, and the product scratch c + 2.
  const size_t words = static_cast<size_t>(23) * c + c + 2;
  u64 stackWs[24 * kStackLimbs + 2];
  u64* ws = c <= kStackLimbs ? stackWs : static_cast<u64*>(MemAlloc(words * 8));
  if (!ws) return false;
  u64* table = ws;
  u64* m = table + 16 * c;
  u64* one = m + c;
  u64* rr = one + c;
  u64* x = rr + c;
  u64* acc = x + c;
  u64* row = acc + c;
  u64* chunk = row + c;
  u64* scratch = chunk + c;
  LoadLimbs(m, c, modulus, modulusLength);
  Mont mt = {c, MontConstant(m[0]), m, scratch};
  bool modulusIsOne = m[0] == 1 && BitLength(m, c) == 1;
  if (modulusIsOne) {
    memset(out, 0, modulusLength);
  } else if (exponentLength == 0) {
    WriteOne(out, modulusLength);
  } else {
    MontSetup(&mt, one, rr);
    ToMont(&mt, x, rr, base, baseLength, chunk);
    for (int j = 0; j < c; ++j) table[j] = one[j];
    for (int j = 0; j < c; ++j) table[c + j] = x[j];
    for (int i = 2; i < 16; ++i) MontMul(&mt, table + i * c, table + (i - 1) * c, x);
    for (i32 i = 0; i < exponentLength; ++i) {
      for (int half = 0; half < 2; ++half) {
        u32 nibble = half == 0 ? exponent[i] >> 4 : exponent[i] & 15;
        if (i == 0 && half == 0) {
          CtSelectRow(table, c, nibble, acc);
          continue;
        }
        for (int s = 0; s < 4; ++s) MontMul(&mt, acc, acc, acc);
        CtSelectRow(table, c, nibble, row);
        MontMul(&mt, acc, acc, row);
      }
    }
    for (int j = 0; j < c; ++j) row[j] = 0;
    row[0] = 1;
    MontMul(&mt, acc, acc, row);
    StoreLimbs(out, modulusLength, acc, c);
  }
  WipeBytes(ws, (ws == stackWs ? sizeof stackWs : words * 8));
  if (ws != stackWs) MemFree(ws);
  return true;
}

bool RsaModExpPublic(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                     i32 modulusLength, u8* out) {
  if (!ModExpArgsOk(base, baseLength, exponent, exponentLength, modulus, modulusLength, out)) return false;
  i32 z = 0;
  while (z < modulusLength - 1 && modulus[z] == 0) ++z;
  const u8* mod = modulus + z;
  const i32 modLength = modulusLength - z;
  if (modLength == 1 && mod[0] == 1) {
    memset(out, 0, modulusLength);
    return true;
  }
  while (exponentLength > 0 && exponent[0] == 0) {
    ++exponent;
    --exponentLength;
  }
  if (exponentLength == 0) {
    WriteOne(out, modulusLength);
    return true;
  }
  while (baseLength > 0 && base[0] == 0) {
    ++base;
    --baseLength;
  }
  const int c = (modLength + 7) / 8;
  // Odd powers 8c, modulus, one, R^2, x, x^2, acc, chunk: 15c words, and the scratch c + 2.
  const size_t words = static_cast<size_t>(15) * c + c + 2;
  u64 stackWs[16 * kStackLimbs + 2];
  u64* ws = c <= kStackLimbs ? stackWs : static_cast<u64*>(MemAlloc(words * 8));
  if (!ws) return false;
  u64* odd = ws;
  u64* m = odd + 8 * c;
  u64* one = m + c;
  u64* rr = one + c;
  u64* x = rr + c;
  u64* x2 = x + c;
  u64* acc = x2 + c;
  u64* chunk = acc + c;
  u64* scratch = chunk + c;
  LoadLimbs(m, c, mod, modLength);
  Mont mt = {c, MontConstant(m[0]), m, scratch};
  MontSetup(&mt, one, rr);
  ToMont(&mt, x, rr, base, baseLength, chunk);
  if (exponentLength == 3 && exponent[0] == 1 && exponent[1] == 0 && exponent[2] == 1) {
    for (int j = 0; j < c; ++j) acc[j] = x[j];
    for (int s = 0; s < 16; ++s) MontMul(&mt, acc, acc, acc);
    MontMul(&mt, acc, acc, x);
  } else if (exponentLength == 1 && exponent[0] == 3) {
    MontMul(&mt, acc, x, x);
    MontMul(&mt, acc, acc, x);
  } else {
    for (int j = 0; j < c; ++j) odd[j] = x[j];
    MontMul(&mt, x2, x, x);
    for (int i = 1; i < 8; ++i) MontMul(&mt, odd + i * c, odd + (i - 1) * c, x2);
    const int totalBits = exponentLength * 8;
    auto bitAt = [&](int i) { return (exponent[i / 8] >> (7 - i % 8)) & 1; };  // i from the most significant
    int i = 0;
    while (!bitAt(i)) ++i;
    for (int j = 0; j < c; ++j) acc[j] = one[j];
    while (i < totalBits) {
      if (!bitAt(i)) {
        MontMul(&mt, acc, acc, acc);
        ++i;
        continue;
      }
      int len = 1;
      int value = 1;
      for (int l = 2; l <= 4 && i + l <= totalBits; ++l) {
        int v = 0;
        for (int t = 0; t < l; ++t) v = (v << 1) | bitAt(i + t);
        if (v & 1) {
          len = l;
          value = v;
        }
      }
      for (int t = 0; t < len; ++t) MontMul(&mt, acc, acc, acc);
      MontMul(&mt, acc, acc, odd + (value >> 1) * c);
      i += len;
    }
  }
  for (int j = 0; j < c; ++j) chunk[j] = 0;
  chunk[0] = 1;
  MontMul(&mt, acc, acc, chunk);
  memset(out, 0, modulusLength);
  StoreLimbs(out + z, modLength, acc, c);
  WipeBytes(ws, ws == stackWs ? sizeof stackWs : words * 8);
  if (ws != stackWs) MemFree(ws);
  return true;
}

const u8* RsaStripZeros(const NBigNum* num, i32* length) {
  i32 n = static_cast<i32>(BigNumLength(num));
  const u8* p = num->data;
  while (n > 0 && p[0] == 0) {
    ++p;
    --n;
  }
  *length = n;
  return p;
}

const u8* RsaStripSecretZeros(const NBigNum* num, i32* length, bool* atLeastTwo) {
  i32 n = static_cast<i32>(BigNumLength(num));
  const u8* p = num->data;
  // Count leading zero bytes with a running "still zero" mask.
  u32 zeros = 0, stillZero = 1;
  for (i32 i = 0; i < n; ++i) {
    stillZero &= static_cast<u32>(ValueBarrier32(p[i] == 0));
    zeros += stillZero;
  }
  CtDeclassify(&zeros, sizeof zeros);
  *length = n - static_cast<i32>(zeros);
  const u8* start = p + zeros;
  bool two = *length > 1 || (*length == 1 && start[0] >= 2);
  CtDeclassify(&two, sizeof two);
  *atLeastTwo = two;
  return start;
}

namespace {

// EM = 00 01 FF..FF 00 prefix digest over k bytes.
void Pkcs1Encode(u8* em, i32 k, const u8* prefix, i32 prefixLength, const u8* digest, i32 hashLength) {
  i32 ps = k - prefixLength - hashLength - 3;
  em[0] = 0x00;
  em[1] = 0x01;
  memset(em + 2, 0xFF, ps);
  em[2 + ps] = 0x00;
  memcpy(em + 3 + ps, prefix, prefixLength);
  memcpy(em + 3 + ps + prefixLength, digest, hashLength);
}

bool ModulusUsable(const u8* n, i32 k) { return k >= 1 && (n[k - 1] & 1) && (k > 1 || n[0] >= 3); }

const u8 kPrefixSha256[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const u8 kPrefixSha384[19] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const u8 kPrefixSha512[19] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

}  // namespace

bool RsaPkcs1Sign(const NRsaKey* key, const u8* message, i32 messageLength, const u8* prefix, i32 prefixLength,
                  i32 hashLength, NRsaHashFunction hashFunction, u8* signatureOut) {
  if (!signatureOut || !key || (!message && messageLength > 0) || messageLength < 0) return false;
  if (BigNumIsEmpty(&key->n) || BigNumIsEmpty(&key->exponent) || BigNumLength(&key->n) == 0) return false;
  const i32 stored = static_cast<i32>(BigNumLength(&key->n));
  if (BigNumIsNegative(&key->n)) {
    memset(signatureOut, 0, stored);
    return false;
  }
  i32 k, dLength;
  const u8* n = RsaStripZeros(&key->n, &k);
  bool dLarge;
  const u8* d = RsaStripSecretZeros(&key->exponent, &dLength, &dLarge);
  bool dOk = !BigNumIsNegative(&key->exponent) && dLarge;
  if (!ModulusUsable(n, k) || !dOk) {
    memset(signatureOut, 0, stored);
    return false;
  }
  u8 digest[64];
  memset(digest, 0, sizeof digest);
  if (hashFunction) hashFunction(message, messageLength, digest);
  const i32 e = k > dLength ? k : dLength;
  const i32 wsLength = k + e;
  u8 stackWs[1024];
  u8* ws = wsLength <= 1024 ? stackWs : static_cast<u8*>(MemAlloc(wsLength));
  if (!ws) {
    memset(signatureOut, 0, k);
    WipeBytes(digest, sizeof digest);
    return false;
  }
  memset(ws, 0, wsLength);
  memcpy(ws + k + (e - dLength), d, dLength);
  bool ok = false;
  if (prefix && prefixLength >= 0 && hashLength >= 0 && hashLength <= 64 && hashFunction &&
      static_cast<i64>(k) >= static_cast<i64>(prefixLength) + hashLength + 11) {
    Pkcs1Encode(ws, k, prefix, prefixLength, digest, hashLength);
    ok = CtLessThan(ws, n, k) && RsaModExpPrivate(ws, k, ws + k, e, n, k, signatureOut);
  }
  if (!ok) memset(signatureOut, 0, k);
  WipeBytes(ws, wsLength);
  if (ws != stackWs) MemFree(ws);
  WipeBytes(digest, sizeof digest);
  return ok;
}

bool RsaPkcs1Verify(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                    i32 signatureLength, const u8* prefix, i32 prefixLength, i32 hashLength,
                    NRsaHashFunction hashFunction) {
  if (!key || !signature || signatureLength <= 0 || (!message && messageLength > 0) || messageLength < 0) return false;
  if (BigNumIsEmpty(&key->n) || BigNumIsEmpty(&key->exponent) || BigNumIsNegative(&key->n)) return false;
  i32 k, eLength;
  const u8* n = RsaStripZeros(&key->n, &k);
  const u8* e = RsaStripZeros(&key->exponent, &eLength);
  if (!ModulusUsable(n, k)) return false;
  if (BigNumIsNegative(&key->exponent) || eLength == 0 || !(e[eLength - 1] & 1) || (eLength == 1 && e[0] < 3))
    return false;
  if (BigNumCompare(&key->exponent, &key->n) >= 0 || signatureLength != k) return false;
  if (static_cast<i64>(k) < static_cast<i64>(prefixLength) + hashLength + 11) return false;
  if (!CtLessThan(signature, n, k)) return false;
  const i32 wsLength = 2 * k;
  u8 stackWs[1024];
  u8* ws = wsLength <= 1024 ? stackWs : static_cast<u8*>(MemAlloc(wsLength));
  if (!ws) return false;
  bool ok = RsaModExpPublic(signature, k, e, eLength, n, k, ws);
  u8 digest[64];
  memset(digest, 0, sizeof digest);
  if (ok && hashFunction) hashFunction(message, messageLength, digest);
  if (ok && prefix && prefixLength >= 0 && hashLength >= 0 && hashLength <= 64 && hashFunction) {
    Pkcs1Encode(ws + k, k, prefix, prefixLength, digest, hashLength);
    ok = CtMemEqual(ws, ws + k, k) == 1;
  } else {
    ok = false;
  }
  WipeBytes(digest, sizeof digest);
  WipeBytes(ws, wsLength);
  if (ws != stackWs) MemFree(ws);
  return ok;
}

void RsaHashSha256(const u8* message, i32 messageLength, u8* out) { Sha256Digest(message, messageLength, out); }

static void WordsToBytes(const u64* words, int count, u8* out) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<u8>(words[i] >> (56 - 8 * j));
}

void RsaHashSha384(const u8* message, i32 messageLength, u8* out) {
  u64 words[6];
  Sha384Digest(message, messageLength, words);
  WordsToBytes(words, 6, out);
  WipeBytes(words, sizeof words);
}

void RsaHashSha512(const u8* message, i32 messageLength, u8* out) {
  u64 words[8];
  Sha512Digest(message, messageLength, words);
  WordsToBytes(words, 8, out);
  WipeBytes(words, sizeof words);
}

bool RsaPkcs1SignSha256(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut) {
  return RsaPkcs1Sign(key, message, messageLength, kPrefixSha256, 19, 32, RsaHashSha256, signatureOut);
}
bool RsaPkcs1SignSha384(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut) {
  return RsaPkcs1Sign(key, message, messageLength, kPrefixSha384, 19, 48, RsaHashSha384, signatureOut);
}
bool RsaPkcs1SignSha512(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut) {
  return RsaPkcs1Sign(key, message, messageLength, kPrefixSha512, 19, 64, RsaHashSha512, signatureOut);
}
bool RsaPkcs1VerifySha256(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength) {
  return RsaPkcs1Verify(key, message, messageLength, signature, signatureLength, kPrefixSha256, 19, 32, RsaHashSha256);
}
bool RsaPkcs1VerifySha384(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength) {
  return RsaPkcs1Verify(key, message, messageLength, signature, signatureLength, kPrefixSha384, 19, 48, RsaHashSha384);
}
bool RsaPkcs1VerifySha512(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                          i32 signatureLength) {
  return RsaPkcs1Verify(key, message, messageLength, signature, signatureLength, kPrefixSha512, 19, 64, RsaHashSha512);
}
