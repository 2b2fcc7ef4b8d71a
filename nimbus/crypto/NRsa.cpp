/*
 * Computes modular powers and builds PKCS#1 v1.5 signatures on top of them. Signing runs
 * RsaSignBegin, which checks the key and lays out a work area, then the encoding into w->ws, then
 * RsaSignFinish, which applies d and cleans up; after a successful begin, finish must run even if
 * the encoding was refused. Verification mirrors this: RsaVerifyBegin raises the signature to e,
 * the scheme compares, and RsaVerifyEnd releases the buffer. Numbers are big-endian bytes at the
 * interface and 64-bit limbs inside. Code that branches on values is kept for public inputs, while
 * d goes through the private routines.
 */
#include "crypto/NRsa.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NSha256.h"
#include "NClasses/NSha512.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NMontgomery.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NWipe.h"

namespace {

// Sizes the stack workspaces for 64 limbs of 64 bits, a 4096-bit modulus; a longer one moves to
// the heap.
const int kStackLimbs = 64;

// Montgomery arithmetic needs an odd modulus, and the last byte holds the lowest bits, so that
// byte decides. The length is tested first, which keeps the index at 0 or above.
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

// Compares from the top limb and returns at the first difference, so its timing shows where the
// values differ; use it on public numbers only. Equal values give false, which sends a base equal
// to m to the reducing path.
bool BelowPublic(const u64* a, const u64* m, int c) {
  for (int i = c - 1; i >= 0; --i) {
    if (a[i] != m[i]) return a[i] < m[i];
  }
  return false;
}

bool IsOne(const u64* m, int c) {
  u64 rest = 0;
  for (int i = 1; i < c; ++i) rest |= m[i];
  return m[0] == 1 && rest == 0;
}

// A workspace of `words` words on the stack when it fits, else from the heap.
struct Workspace {
  u64* p;
  size_t words;
  bool heap;
};

bool WorkspaceInit(Workspace* w, u64* stack, size_t stackWords, size_t words) {
  w->words = words;
  w->heap = words > stackWords;
  w->p = w->heap ? static_cast<u64*>(MemAlloc(words * 8)) : stack;
  return w->p != nullptr;
}

// Call this only after WorkspaceInit returned true. The wipe covers `words`, the part in use, and
// has to come before the block is freed.
void WorkspaceRelease(Workspace* w) {
  WipeBytes(w->p, w->words * 8);
  if (w->heap) MemFree(w->p);
}

// Left-to-right sliding windows of up to 4 bits over a public exponent with the odd powers x .. x^15.
void ExpPublic(const NMont* mt, u64* acc, const u64* x, const u64* one, const u8* exponent, i32 exponentLength,
               u64* odd, u64* x2) {
  const int c = mt->limbs;
  for (int j = 0; j < c; ++j) odd[j] = x[j];
  MontSqr(mt, x2, x);
  // Row i holds x^(2i+1), each row being the one before times x^2: row 0 is x, row 1 is x^3, row 7
  // is x^15.
  for (int i = 1; i < 8; ++i) MontMul(mt, odd + i * c, odd + (i - 1) * c, x2);
  const int totalBits = exponentLength * 8;
  auto bitAt = [&](int i) { return (exponent[i / 8] >> (7 - i % 8)) & 1; };  // i from the most significant
  // The scan for the first set bit has no bound, so the exponent must not be zero; RsaModExpPublic
  // handles the zero exponent before it gets here.
  int i = 0;
  while (!bitAt(i)) ++i;
  for (int j = 0; j < c; ++j) acc[j] = one[j];
  while (i < totalBits) {
    if (!bitAt(i)) {
      MontSqr(mt, acc, acc);
      ++i;
      continue;
    }
    int len = 1;
    int value = 1;
    // Keeps the longest window of at most 4 bits that ends in a 1, so that its value is odd and
    // has a table row. Bits 1011 give len 4 and value 11; bits 1100 give len 2 and value 3, and
    // the two zeros left over cost one squaring each.
    for (int l = 2; l <= 4 && i + l <= totalBits; ++l) {
      int v = 0;
      for (int t = 0; t < l; ++t) v = (v << 1) | bitAt(i + t);
      if (v & 1) {
        len = l;
        value = v;
      }
    }
    for (int t = 0; t < len; ++t) MontSqr(mt, acc, acc);
    // Squaring len times made room for the window's bits; value >> 1 then picks the row, for
    // example 11 >> 1 = 5, which holds x^11.
    MontMul(mt, acc, acc, odd + (value >> 1) * c);
    i += len;
  }
}

}  // namespace

// The whole modulus width is used, leading zeros included, so the limb count follows
// modulusLength: 256 bytes make 32 limbs. The pointers below cut one block into consecutive areas,
// and their sizes must add up to `words`; a new area needs a change in both places.
bool RsaModExpPrivate(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                      i32 modulusLength, u8* out) {
  if (!ModExpArgsOk(base, baseLength, exponent, exponentLength, modulus, modulusLength, out)) return false;
  const int c = (modulusLength + 7) / 8;
  const int rows = 1 << kMontWindow;
  // Table, modulus, one, R^2, x, acc, row, chunk, the product scratch and the division's work.
  const size_t words = static_cast<size_t>(rows + 7) * c + MontScratchWords(c) + MontSetupPublicWords(c);
  u64 stack[(32 + 7) * kStackLimbs + 5 * kStackLimbs + 4];
  Workspace ws;
  if (!WorkspaceInit(&ws, stack, sizeof stack / 8, words)) return false;
  u64* table = ws.p;
  u64* m = table + static_cast<size_t>(rows) * c;
  u64* one = m + c;
  u64* rr = one + c;
  u64* x = rr + c;
  u64* acc = x + c;
  u64* row = acc + c;
  u64* chunk = row + c;
  NMont mt;
  LimbsFromBytes(m, c, modulus, modulusLength);
  MontInit(&mt, m, c, chunk + c);
  // Modulus 1 is tested before the empty exponent because everything is 0 modulo 1, even a zeroth
  // power.
  if (IsOne(m, c)) {
    memset(out, 0, modulusLength);
  } else if (exponentLength == 0) {
    WriteOne(out, modulusLength);
  } else {
    MontSetupPublic(&mt, one, rr, chunk + c + MontScratchWords(c));  // the modulus is public
    MontFromBytes(&mt, x, rr, base, baseLength, chunk);
    MontExpSecret(&mt, acc, x, exponent, exponentLength, one, table, row);
    MontLeave(&mt, acc, acc, chunk);
    LimbsToBytes(out, modulusLength, acc, c);
  }
  WorkspaceRelease(&ws);
  return true;
}

// Takes shortcuts that depend on the values, so no argument may be secret. Leading zeros of
// modulus and exponent are dropped first, which cuts the work and lets the exponents 3 and 65537
// be recognised by their bytes; the result is padded back to modulusLength.
bool RsaModExpPublic(const u8* base, i32 baseLength, const u8* exponent, i32 exponentLength, const u8* modulus,
                     i32 modulusLength, u8* out) {
  if (!ModExpArgsOk(base, baseLength, exponent, exponentLength, modulus, modulusLength, out)) return false;
  // Stops one byte before the end, so at least the odd last byte remains and modLength is 1 or
  // more.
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
  const int c = (modLength + 7) / 8;
  // Odd powers (8 rows), modulus, one, R^2, x, x^2, acc, chunk, the product scratch and the division's
  // work.
  const size_t words = static_cast<size_t>(15) * c + MontScratchWords(c) + MontSetupPublicWords(c);
  u64 stack[20 * kStackLimbs + 4];
  Workspace ws;
  if (!WorkspaceInit(&ws, stack, sizeof stack / 8, words)) return false;
  u64* odd = ws.p;
  u64* m = odd + 8 * c;
  u64* one = m + c;
  u64* rr = one + c;
  u64* x = rr + c;
  u64* x2 = x + c;
  u64* acc = x2 + c;
  u64* chunk = acc + c;
  u64* scratch = chunk + c;
  u64* work = scratch + MontScratchWords(c);
  NMont mt;
  LimbsFromBytes(m, c, mod, modLength);
  MontInit(&mt, m, c, scratch);
  // These tests rely on the stripping above: 00 01 00 01 has already become 01 00 01.
  const bool e65537 = exponentLength == 3 && exponent[0] == 1 && exponent[1] == 0 && exponent[2] == 1;
  const bool e3 = exponentLength == 1 && exponent[0] == 3;
  // A base already below m, as every signature is, enters Montgomery form directly.
  bool reduced = false;
  if ((e65537 || e3) && baseLength <= 8 * c) {
    LimbsFromBytes(chunk, c, base, baseLength);
    reduced = BelowPublic(chunk, m, c);
  }
  if (reduced) {
    // x R by division; the last product takes the plain x, which also leaves Montgomery form.
    MontShiftInPublic(&mt, x, chunk, work);
    if (e65537) {
      MontSqr(&mt, acc, x);
      // One squaring above and 15 here make 16, giving x^65536; the product after the branches
      // supplies the last factor.
      for (int s = 1; s < 16; ++s) MontSqr(&mt, acc, acc);
    } else {
      MontSqr(&mt, acc, x);
    }
    // A Montgomery product divides by R, so (b^65536 R) times the plain b gives b^65537 with no R
    // left. The same step turns b^2 R into b^3 for exponent 3.
    MontMul(&mt, acc, acc, chunk);
  } else {
    MontSetupPublic(&mt, one, rr, work);
    MontFromBytes(&mt, x, rr, base, baseLength, chunk);
    if (e65537) {
      MontSqr(&mt, acc, x);
      for (int s = 1; s < 16; ++s) MontSqr(&mt, acc, acc);
      MontMul(&mt, acc, acc, x);
    } else if (e3) {
      MontSqr(&mt, acc, x);
      MontMul(&mt, acc, acc, x);
    } else {
      ExpPublic(&mt, acc, x, one, exponent, exponentLength, odd, x2);
    }
    MontLeave(&mt, acc, acc, chunk);
  }
  // Clears the z leading bytes that the stripped modulus does not cover; the number itself goes
  // behind them.
  memset(out, 0, modulusLength);
  LimbsToBytes(out + z, modLength, acc, c);
  WorkspaceRelease(&ws);
  return true;
}

// Returns a pointer into the number's own storage, so it is valid only as long as num keeps its
// data. An all-zero number gives length 0.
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
    // Once a non-zero byte clears the mask it stays 0, so later zero bytes are not counted: 00 00
    // 05 00 gives zeros = 2 and a length of 2. Each byte is visited whatever the values are.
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

// Signing and verification must place the same prefix before the digest, byte for byte. The
// wrappers at the end pass its length as a literal 19, so a prefix of another size needs those
// calls changed too.
const u8 kPrefixSha256[19] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
const u8 kPrefixSha384[19] = {0x30, 0x41, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
const u8 kPrefixSha512[19] = {0x30, 0x51, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                              0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

}  // namespace

bool RsaModulusUsable(const u8* n, i32 k) { return k >= 1 && (n[k - 1] & 1) && (k > 1 || n[0] >= 3); }

bool RsaSignBegin(const NRsaKey* key, const u8* message, i32 messageLength, u8* signatureOut, NRsaSignWork* w) {
  // Cleared before any check, so a refused call leaves no stray work pointer behind.
  w->ws = nullptr;
  if (!signatureOut || !key || (!message && messageLength > 0) || messageLength < 0) return false;
  if (BigNumIsEmpty(&key->n) || BigNumIsEmpty(&key->exponent) || BigNumLength(&key->n) == 0) return false;
  const i32 stored = static_cast<i32>(BigNumLength(&key->n));
  i32 dLength = 0;
  bool dLarge = false;
  const u8* d = nullptr;
  bool usable = !BigNumIsNegative(&key->n);
  if (usable) {
    w->n = RsaStripZeros(&key->n, &w->k);
    d = RsaStripSecretZeros(&key->exponent, &dLength, &dLarge);
    usable = RsaModulusUsable(w->n, w->k) && !BigNumIsNegative(&key->exponent) && dLarge;
  }
  if (!usable) {
    memset(signatureOut, 0, stored);
    return false;
  }
  // The exponent area is at least as long as the modulus, so a d with leading zero bytes removed
  // still gets the usual number of exponent bytes. With k = 256 and dLength = 254, dArea is 256
  // and d starts two bytes into it.
  w->dArea = w->k > dLength ? w->k : dLength;
  w->length = w->k + w->dArea;
  w->ws = w->length <= static_cast<i32>(sizeof w->stack) ? w->stack : static_cast<u8*>(MemAlloc(w->length));
  if (!w->ws) {
    memset(signatureOut, 0, w->k);
    return false;
  }
  // The zeros in front of d are part of the exponent that is read later, so the area must be
  // cleared before the copy.
  memset(w->ws, 0, w->length);
  memcpy(w->ws + w->k + (w->dArea - dLength), d, dLength);
  return true;
}

bool RsaSignFinish(const NRsaKey* key, NRsaSignWork* w, bool encoded, u8* signatureOut) {
  const i32 k = w->k;
  // The order matters: the encoded block is compared with n only if it was written, and d is
  // applied only to a block below n. A failure at any step ends in the zeroed output below.
  bool ok = encoded && CtLessThan(w->ws, w->n, k) &&
            RsaPrivateOperation(key, w->ws, w->n, k, w->ws + k, w->dArea, signatureOut);
  if (!ok) memset(signatureOut, 0, k);
  // The area holds d, so it is wiped before it is freed, on success and failure alike.
  WipeBytes(w->ws, w->length);
  if (w->ws != w->stack) MemFree(w->ws);
  w->ws = nullptr;
  return ok;
}

bool RsaVerifyBegin(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                    i32 signatureLength, NRsaVerifyWork* w) {
  w->m = nullptr;
  if (!key || !signature || signatureLength <= 0 || (!message && messageLength > 0) || messageLength < 0) return false;
  if (BigNumIsEmpty(&key->n) || BigNumIsEmpty(&key->exponent) || BigNumIsNegative(&key->n)) return false;
  i32 k, eLength;
  const u8* n = RsaStripZeros(&key->n, &k);
  const u8* e = RsaStripZeros(&key->exponent, &eLength);
  if (!RsaModulusUsable(n, k)) return false;
  if (BigNumIsNegative(&key->exponent) || eLength == 0 || !(e[eLength - 1] & 1) || (eLength == 1 && e[0] < 3))
    return false;
  // Requiring exactly k bytes, and a value below n on the next check, leaves one accepted form per
  // signature: s + n would give the same power but is refused.
  if (BigNumCompare(&key->exponent, &key->n) >= 0 || signatureLength != k) return false;
  if (!CtLessThan(signature, n, k)) return false;
  w->k = k;
  // The first k bytes receive the power and the second k are for the block the scheme expects;
  // 4096-bit keys need 1024 bytes, just what the stack buffer holds.
  w->m = 2 * k <= static_cast<i32>(sizeof w->stack) ? w->stack : static_cast<u8*>(MemAlloc(2 * k));
  if (!w->m) return false;
  if (RsaModExpPublic(signature, k, e, eLength, n, k, w->m)) return true;
  RsaVerifyEnd(w);
  return false;
}

// Does nothing when m is null, so a second call, or one after a refused RsaVerifyBegin, is
// harmless.
void RsaVerifyEnd(NRsaVerifyWork* w) {
  if (!w->m) return;
  WipeBytes(w->m, 2 * w->k);
  if (w->m != w->stack) MemFree(w->m);
  w->m = nullptr;
}

bool RsaPkcs1Sign(const NRsaKey* key, const u8* message, i32 messageLength, const u8* prefix, i32 prefixLength,
                  i32 hashLength, NRsaHashFunction hashFunction, u8* signatureOut) {
  NRsaSignWork w;
  if (!RsaSignBegin(key, message, messageLength, signatureOut, &w)) return false;
  bool encoded = false;
  if (prefix && prefixLength >= 0 && hashLength >= 0 && hashLength <= 64 && hashFunction &&
      static_cast<i64>(w.k) >= static_cast<i64>(prefixLength) + hashLength + 11) {
    u8 digest[64];
    memset(digest, 0, sizeof digest);
    hashFunction(message, messageLength, digest);
    Pkcs1Encode(w.ws, w.k, prefix, prefixLength, digest, hashLength);
    WipeBytes(digest, sizeof digest);
    encoded = true;
  }
  // Reached with encoded false too, since the work area already holds d and must be wiped, and the
  // output must be zeroed.
  return RsaSignFinish(key, &w, encoded, signatureOut);
}

bool RsaPkcs1Verify(const NRsaKey* key, const u8* message, i32 messageLength, const u8* signature,
                    i32 signatureLength, const u8* prefix, i32 prefixLength, i32 hashLength,
                    NRsaHashFunction hashFunction) {
  if (!prefix || prefixLength < 0 || hashLength < 0 || hashLength > 64 || !hashFunction) return false;
  NRsaVerifyWork w;
  if (!RsaVerifyBegin(key, message, messageLength, signature, signatureLength, &w)) return false;
  const i32 k = w.k;
  bool ok = static_cast<i64>(k) >= static_cast<i64>(prefixLength) + hashLength + 11;
  if (ok) {
    u8 digest[64];
    memset(digest, 0, sizeof digest);
    hashFunction(message, messageLength, digest);
    // The expected block is built in full and all k bytes are compared, instead of parsing what
    // the signature produced. Padding, prefix and digest must therefore match exactly, with no
    // room for extra or altered bytes.
    Pkcs1Encode(w.m + k, k, prefix, prefixLength, digest, hashLength);
    ok = CtMemEqual(w.m, w.m + k, k) == 1;
    WipeBytes(digest, sizeof digest);
  }
  RsaVerifyEnd(&w);
  return ok;
}

void RsaHashSha256(const u8* message, i32 messageLength, u8* out) { Sha256Digest(message, messageLength, out); }

static void WordsToBytes(const u64* words, int count, u8* out) {
  // Writes each word with its highest byte first, whatever the machine's byte order:
  // 0x0102030405060708 comes out as 01 02 up to 08.
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < 8; ++j) out[8 * i + j] = static_cast<u8>(words[i] >> (56 - 8 * j));
}

void RsaHashSha384(const u8* message, i32 messageLength, u8* out) {
  // Six words make the 48 digest bytes; the rest of the caller's 64-byte buffer stays as it was.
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

// The prefix, digest length and hash function passed here belong together, and each must match the
// verifying wrapper of the same hash below.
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
