/*
 * Implements Ed25519 key derivation, signing and verification. Secret scalars go through the
 * fixed-base multiplication, which scans whole table rows with masks; the faster double
 * multiplication branches on its scalars and serves verification alone. Signing hashes to get r,
 * encodes [r]B, hashes again to get k, and reduces r + k times the secret scalar modulo L.
 * Verification decodes the negated public key and recomputes R from S and k. Points stay in
 * extended coordinates until they are encoded.
 */
#include "crypto/NEd25519.h"

#include <string.h>

#include "NClasses/NSha512Context.h"
#include "crypto/NFe25519.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCtDeclassify.h"
#include "crypto/NCtMask.h"
#include "crypto/NEd25519BaseTable.h"
#include "NClasses/NDigestBytes.h"

namespace {

// Extended coordinates: x = X/Z, y = Y/Z and xy = T/Z. Additions read T, so each routine that
// produces a point must keep XY = ZT.
struct GePoint {
  NFe25519 X, Y, Z, T;
};

// d in the curve equation -x^2 + y^2 = 1 + d x^2 y^2; kD2 is 2d reduced mod p.
const NFe25519 kD = {0x34dca135978a3ull, 0x1a8283b156ebdull, 0x5e7a26001c029ull, 0x739c663a03cbbull,
                     0x52036cee2b6ffull};
const NFe25519 kD2 = {0x69b9426b2f159ull, 0x35050762add7aull, 0x3cf44c0038052ull, 0x6738cc7407977ull,
                      0x2406d9dc56dffull};
// A square root of -1 mod p, the correction factor in GeDecodeNegate.
const NFe25519 kSqrtM1 = {0x61b274a0ea0b0ull, 0x0d5a5fc8f189dull, 0x7ef5e9cbd0c60ull, 0x78595a6804c9eull,
                          0x2b8324804fc1dull};
const GePoint kBase = {
    {0x62d608f25d51aull, 0x412a4b4f6592aull, 0x75b7171a4b31dull, 0x1ff60527118feull, 0x216936d3cd6e5ull},
    {0x6666666666658ull, 0x4ccccccccccccull, 0x1999999999999ull, 0x3333333333333ull, 0x6666666666666ull},
    {1, 0, 0, 0, 0},
    {0x68ab3a5b7dda3ull, 0x00eea2a5eadbbull, 0x2af8df483c27eull, 0x332b375274732ull, 0x67875f0fd78b7ull}};
// The group order L, least significant byte first; signed because ScReduce multiplies it by limbs
// that may be negative.
const i64 kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
const char kDomPrefix[] = "SigEd25519 no Ed25519 collisions";

void GeNeutral(GePoint* p) {
  FeSetSmall(p->X, 0);
  FeSetSmall(p->Y, 1);
  FeSetSmall(p->Z, 1);
  FeSetSmall(p->T, 0);
}

}  // namespace

// Complete addition for a = -1; valid for doubling and the neutral point.
static void GeAdd(GePoint* out, const GePoint* p, const GePoint* q) {
  // All inputs are read into temporaries before out is written, so out may be p or q. The scalar
  // loops rely on this.
  NFe25519 a, b, c, d, e, f, g, h, t;
  FeSub(a, p->Y, p->X);
  FeSub(t, q->Y, q->X);
  FeMul(a, a, t);
  FeAdd(b, p->Y, p->X);
  FeAdd(t, q->Y, q->X);
  FeMul(b, b, t);
  FeMul(c, p->T, kD2);
  FeMul(c, c, q->T);
  FeMul(d, p->Z, q->Z);
  FeAdd(d, d, d);
  FeSub(e, b, a);
  FeSub(f, d, c);
  FeAdd(g, d, c);
  FeAdd(h, b, a);
  FeMul(out->X, e, f);
  FeMul(out->Y, g, h);
  FeMul(out->Z, f, g);
  FeMul(out->T, e, h);
}

// Does not read T, but produces it for a following addition.
static void GeDouble(GePoint* out, const GePoint* p) {
  NFe25519 a, b, c, e, f, g, h;
  FeSquare(a, p->X);
  FeSquare(b, p->Y);
  FeSquare(c, p->Z);
  FeAdd(c, c, c);
  FeAdd(h, a, b);
  FeAdd(e, p->X, p->Y);
  FeSquare(e, e);
  // (X + Y)^2 - (X^2 + Y^2) leaves 2XY.
  FeSub(e, e, h);
  FeSub(g, b, a);
  FeSub(f, c, g);
  FeMul(out->X, e, f);
  FeMul(out->Y, g, h);
  FeMul(out->Z, f, g);
  FeMul(out->T, e, h);
}

// Adds an affine point given as (y + x, y - x, 2 d x y): the complete addition with Z2 = 1.
static void GeAddPrecomp(GePoint* out, const GePoint* p, const u64 q[15]) {
  // q holds y + x in limbs 0..4, y - x in 5..9 and 2dxy in 10..14. With Z2 = 1, the product of the
  // Z coordinates becomes a plain doubling of Z1.
  NFe25519 a, b, c, d, e, f, g, h;
  FeSub(a, p->Y, p->X);
  FeMul(a, a, q + 5);
  FeAdd(b, p->Y, p->X);
  FeMul(b, b, q);
  FeMul(c, p->T, q + 10);
  FeAdd(d, p->Z, p->Z);
  FeSub(e, b, a);
  FeSub(f, d, c);
  FeAdd(g, d, c);
  FeAdd(h, b, a);
  FeMul(out->X, e, f);
  FeMul(out->Y, g, h);
  FeMul(out->Z, f, g);
  FeMul(out->T, e, h);
}

// out = digit x 256^row x B for a digit in [-8, 8]: every entry of the row is read, the wanted one kept
// by mask, and a negative digit negates the point (swap y + x with y - x, negate 2 d x y).
static void GeSelectBase(u64 out[15], i32 row, i32 digit) {
  u64 negative = static_cast<u64>(static_cast<u32>(digit) >> 31);
  // Absolute value without a branch: for -3 the mask is all ones, giving -3 - (-3 * 2) = 3; for a
  // positive digit the mask is 0.
  u32 magnitude = static_cast<u32>(digit - ((0 - static_cast<i32>(negative)) & digit) * 2);
  for (int i = 0; i < 15; ++i) out[i] = 0;
  // Starts from the neutral point, y + x = y - x = 1 and 2dxy = 0. Digit 0 matches no entry and
  // leaves it in place.
  out[0] = 1;
  out[5] = 1;
  for (u32 j = 1; j <= 8; ++j) {
    u64 mask = CtMask64(CtEqualU32(j, magnitude));
    const u64* entry = kEdBaseTable[row][j - 1];
    for (int i = 0; i < 15; ++i) out[i] = (out[i] & ~mask) | (entry[i] & mask);
  }
  u64 swap = CtMask64(negative);
  for (int i = 0; i < 5; ++i) {
    u64 t = (out[i] ^ out[5 + i]) & swap;
    out[i] ^= t;
    out[5 + i] ^= t;
  }
  NFe25519 minus;
  // The negation is computed for either sign and chosen by mask, so timing does not show the sign.
  FeNeg(minus, out + 10);
  for (int i = 0; i < 5; ++i) out[10 + i] = (out[10 + i] & ~swap) | (minus[i] & swap);
  DigestWipe(minus, sizeof minus);
}

// [scalar]B for a scalar below 2^255, from the precomputed multiples: signed base-16 digits e[k] in
// [-8, 8] with scalar = sum e[k] 16^k; the odd digits are added first, the sum multiplied by 16, then the
// even digits added.
static void GeScalarMulBase(GePoint* out, const u8 scalar[32]) {
  i32 e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = scalar[i] & 15;
    e[2 * i + 1] = scalar[i] >> 4;
  }
  i32 carry = 0;
  // Moves digits into -8..7: a 9 becomes -7 with carry 1, since 9 = 16 - 7. The top digit is at
  // most 7 for a scalar below 2^255, so the last carry can raise it to 8 but no further.
  for (int i = 0; i < 63; ++i) {
    e[i] += carry;
    carry = (e[i] + 8) >> 4;
    e[i] -= carry * 16;
  }
  e[63] += carry;
  GePoint acc;
  u64 entry[15];
  GeNeutral(&acc);
  // Digits 2r and 2r + 1 share table row r, with weights 256^r and 16 * 256^r. The four doublings
  // after this loop supply the factor 16 for all odd digits at once.
  for (int i = 1; i < 64; i += 2) {
    GeSelectBase(entry, i / 2, e[i]);
    GeAddPrecomp(&acc, &acc, entry);
  }
  for (int i = 0; i < 4; ++i) GeDouble(&acc, &acc);
  for (int i = 0; i < 64; i += 2) {
    GeSelectBase(entry, i / 2, e[i]);
    GeAddPrecomp(&acc, &acc, entry);
  }
  *out = acc;
  DigestWipe(e, sizeof e);
  DigestWipe(&acc, sizeof acc);
  DigestWipe(entry, sizeof entry);
}

// [a]B + [b]P on public scalars, two bits of each per window.
static void GeDoubleScalarMulVartime(GePoint* out, const u8 a[32], const u8 b[32], const GePoint* p) {
  // t[4i + j] holds [i]P + [j]B, so window value 6 = 4 * 1 + 2 selects P + 2B. The pure multiples
  // of B and P are filled first because the mixed entries are built from them.
  GePoint t[16];
  GeNeutral(&t[0]);
  t[1] = kBase;
  GeDouble(&t[2], &kBase);
  GeAdd(&t[3], &t[2], &kBase);
  t[4] = *p;
  GeDouble(&t[8], p);
  GeAdd(&t[12], &t[8], p);
  for (int i = 1; i < 4; ++i)
    for (int j = 1; j < 4; ++j) GeAdd(&t[4 * i + j], &t[4 * i], &t[j]);
  GePoint acc;
  GeNeutral(&acc);
  // Skips doublings of the neutral point until the first nonzero window; if both scalars are zero,
  // acc stays neutral.
  bool started = false;
  for (int w = 127; w >= 0; --w) {
    // Windows run from the top: w = 127 reads bits 254 and 255, which is byte 31 with shift 6.
    int shift = (2 * w) & 7;
    int byte = (2 * w) >> 3;
    u32 v = ((b[byte] >> shift) & 3) * 4 + ((a[byte] >> shift) & 3);
    if (started) {
      GeDouble(&acc, &acc);
      GeDouble(&acc, &acc);
      if (v) GeAdd(&acc, &acc, &t[v]);
    } else if (v) {
      acc = t[v];
      started = true;
    }
  }
  *out = acc;
}

static void GeEncode(u8 out[32], const GePoint* p) {
  NFe25519 zi, x, y;
  u8 xb[32];
  FeInvert(zi, p->Z);
  FeMul(x, p->X, zi);
  FeMul(y, p->Y, zi);
  FeToBytes(out, y);
  FeToBytes(xb, x);
  // The canonical y is below 2^255, so the top bit is free to carry the parity of x.
  out[31] |= static_cast<u8>((xb[0] & 1) << 7);
  DigestWipe(zi, sizeof zi); DigestWipe(x, sizeof x); DigestWipe(y, sizeof y); DigestWipe(xb, sizeof xb);
}

// Decodes a point and returns its negation; false when the encoding is not a point.
static bool GeDecodeNegate(GePoint* out, const u8 s[32]) {
  // Refuses y >= p, ignoring the sign bit. p ends in byte 0xED = 237 with all higher bits set, so
  // only values with those bits set and a low byte above 236 are too large.
  bool high = true;
  for (int i = 1; i < 31; ++i) high = high && s[i] == 0xFF;
  if (high && (s[31] & 0x7F) == 0x7F && s[0] > 236) return false;
  NFe25519 u, v, v3, vxx, t, t11, one;
  FeFromBytes(out->Y, s);
  FeSetSmall(out->Z, 1);
  FeSetSmall(one, 1);
  // Solves x^2 = u/v with u = y^2 - 1 and v = d y^2 + 1, avoiding a separate inversion.
  FeSquare(u, out->Y);
  FeMul(v, u, kD);
  FeSub(u, u, one);
  FeAdd(v, v, one);
  FeSquare(v3, v);
  FeMul(v3, v3, v);             // v^3
  FeSquare(out->X, v3);
  FeMul(out->X, out->X, v);
  FeMul(out->X, out->X, u);     // u v^7
  // Yields the exponent 2^250 - 1; two squarings and one multiplication make it 2^252 - 3, which
  // is (p - 5)/8.
  FePow2250(t, t11, out->X);
  FeSquare(t, t);
  FeSquare(t, t);
  FeMul(t, t, out->X);          // (u v^7)^((p - 5) / 8)
  FeMul(t, t, v3);
  FeMul(out->X, t, u);          // u v^3 (u v^7)^((p - 5) / 8)
  FeSquare(vxx, out->X);
  FeMul(vxx, vxx, v);
  // If u/v is a square, v x^2 is u or -u. The -u case is repaired by the root of -1; if the test
  // still fails, no x exists for this y.
  if (!FeEqual(vxx, u)) {
    FeMul(out->X, out->X, kSqrtM1);
    FeSquare(vxx, out->X);
    FeMul(vxx, vxx, v);
    if (!FeEqual(vxx, u)) return false;
  }
  int sign = s[31] >> 7;
  u8 xb[32];
  FeToBytes(xb, out->X);
  // Zero has no odd counterpart, so a set sign bit with x = 0 is refused.
  if (sign && CtIsZero(xb, 32)) return false;
  // Flips x when its parity matches the sign bit, the opposite of plain decoding, because the
  // negated point is wanted.
  if (FeIsNegative(out->X) == sign) FeNeg(out->X, out->X);
  FeMul(out->T, out->X, out->Y);
  return true;
}

// True when [8]P is neutral, checked projectively as X = 0 and Y = Z, which needs no inversion.
static bool GeHasSmallOrder(const GePoint* p) {
  GePoint q;
  GeDouble(&q, p);
  GeDouble(&q, &q);
  GeDouble(&q, &q);
  u8 xb[32];
  FeToBytes(xb, q.X);
  return CtIsZero(xb, 32) && FeEqual(q.Y, q.Z);
}

// Reduces a little-endian number in 64 signed base-256 limbs modulo L. Limbs may be far larger
// than a byte, so callers can pass unnormalised sums; x is overwritten.
static void ScReduce(u8 out[32], i64 x[64]) {
  i64 carry;
  // Removes limb i by subtracting 16 * x[i] * L shifted by i - 32 bytes: the top byte of L, 0x10,
  // times 16 is 256, exactly one unit of limb i. The inner loop handles the lower bytes of L and
  // spreads the carry, rounded so limbs stay in -128..127.
  for (int i = 63; i >= 32; --i) {
    carry = 0;
    int j;
    for (j = i - 32; j < i - 12; ++j) {
      x[j] += carry - 16 * x[i] * kL[j - (i - 32)];
      carry = (x[j] + 128) >> 8;
      x[j] -= carry * 256;
    }
    x[j] += carry;
    x[i] = 0;
  }
  carry = 0;
  for (int j = 0; j < 32; ++j) {
    // Subtracts the multiple of L estimated from the bits at 2^252 and above. If that goes below
    // zero, the final carry is negative and the next loop adds L back.
    x[j] += carry - (x[31] >> 4) * kL[j];
    carry = x[j] >> 8;
    x[j] &= 255;
  }
  for (int j = 0; j < 32; ++j) x[j] -= carry * kL[j];
  for (int j = 0; j < 32; ++j) {
    if (j < 31) x[j + 1] += x[j] >> 8;
    out[j] = static_cast<u8>(x[j] & 255);
  }
}

// Subtracts L bytewise; a final borrow of 1 means s < L. Without this test S + L would pass as a
// second signature for the same message.
static int ScIsCanonical(const u8 s[32]) {
  u32 borrow = 0;
  for (int i = 0; i < 32; ++i) borrow = ((static_cast<u32>(s[i]) - static_cast<u32>(kL[i]) - borrow) >> 31) & 1;
  return static_cast<int>(borrow);
}

// SHA-512 of the pieces, reduced mod L.
static void HashToScalar(u8 out[32], bool withDom, i32 mode, const u8* context, i32 contextLength,
                         const u8* a, const u8* b, const u8* message, i32 messageLength) {
  // Serves both signing hashes: r takes the secret prefix as a and no b, k takes the encoded R as
  // a and the public key as b.
  NSha512Context h;
  Sha512Init(&h);
  if (withDom) {
    u8 dom[34];
    memcpy(dom, kDomPrefix, 32);
    dom[32] = mode == kEd25519Ph ? 1 : 0;
    // The length fits one byte because the callers refuse contexts longer than 255.
    dom[33] = static_cast<u8>(contextLength);
    Sha512Update(&h, dom, 34);
    if (contextLength > 0 && context) Sha512Update(&h, context, contextLength);
  }
  Sha512Update(&h, a, 32);
  if (b) Sha512Update(&h, b, 32);
  if (messageLength > 0) Sha512Update(&h, message, messageLength);
  Sha512Finish(&h);
  u8 digest[64];
  Sha512Output(&h, digest, 64);
  Sha512Wipe(&h);
  i64 x[64];
  for (int i = 0; i < 64; ++i) x[i] = digest[i];
  ScReduce(out, x);
  DigestWipe(x, sizeof x);
  DigestWipe(digest, sizeof digest);
}

// The first half of h becomes the secret scalar, the second half the prefix hashed into r.
static void ExpandSeed(const u8 seed[32], u8 h[64]) {
  NSha512Context c;
  Sha512Init(&c);
  Sha512Update(&c, seed, 32);
  Sha512Finish(&c);
  Sha512Output(&c, h, 64);
  Sha512Wipe(&c);
  // Makes the scalar a multiple of 8, clears bit 255 and sets bit 254, which keeps it below the
  // 2^255 that GeScalarMulBase requires.
  h[0] &= 248;
  h[31] &= 63;
  h[31] |= 64;
}

void Ed25519PublicFromSeed(const u8 seed[32], u8 out[32]) {
  if (!out) return;
  if (!seed) {
    memset(out, 0, 32);
    return;
  }
  u8 h[64];
  GePoint a;
  ExpandSeed(seed, h);
  GeScalarMulBase(&a, h);
  GeEncode(out, &a);
  DigestWipe(h, sizeof h);
  DigestWipe(&a, sizeof a);
}

bool Ed25519Sign(const u8 keyPair[64], const u8* message, i32 messageLength, i32 mode, const u8* context,
                 i32 contextLength, u8 signatureOut[64]) {
  if (!signatureOut) return false;
  if (!keyPair || messageLength < 0 || (!message && messageLength > 0)) {
    memset(signatureOut, 0, 64);
    return false;
  }
  bool withDom = mode != kEd25519Pure;
  // The unsigned cast turns a negative length into a huge one, so a single comparison refuses both
  // cases.
  if (withDom && (static_cast<u32>(contextLength) > 255 || (!context && contextLength > 0))) {
    memset(signatureOut, 0, 64);
    return false;
  }
  u8 seed[32], pub[32], derived[32], h[64], r[32], k[32], rEnc[32];
  memcpy(seed, keyPair, 32);
  memcpy(pub, keyPair + 32, 32);
  ExpandSeed(seed, h);
  GePoint point;
  GeScalarMulBase(&point, h);
  GeEncode(derived, &point);
  bool ok = CtMemEqual(derived, pub, 32) == 1;
  CtDeclassify(&ok, sizeof ok);
  if (ok) {
    HashToScalar(r, withDom, mode, context, contextLength, h + 32, nullptr, message, messageLength);
    GeScalarMulBase(&point, r);
    GeEncode(rEnc, &point);
    HashToScalar(k, withDom, mode, context, contextLength, rEnc, pub, message, messageLength);
    // Computes r + k * h by schoolbook multiplication without carries. A column sums at most 32
    // products of 255 * 255 plus one byte, about two million, and ScReduce takes such limbs
    // directly.
    i64 x[64];
    for (int i = 0; i < 32; ++i) x[i] = r[i];
    for (int i = 32; i < 64; ++i) x[i] = 0;
    for (int i = 0; i < 32; ++i)
      for (int j = 0; j < 32; ++j) x[i + j] += static_cast<i64>(k[i]) * h[j];
    memcpy(signatureOut, rEnc, 32);
    ScReduce(signatureOut + 32, x);
    DigestWipe(x, sizeof x);
  } else {
    memset(signatureOut, 0, 64);
  }
  DigestWipe(seed, sizeof seed); DigestWipe(pub, sizeof pub); DigestWipe(derived, sizeof derived); DigestWipe(h, sizeof h);
  DigestWipe(r, sizeof r); DigestWipe(k, sizeof k); DigestWipe(rEnc, sizeof rEnc); DigestWipe(&point, sizeof point);
  return ok;
}

bool Ed25519Verify(const u8 publicKey[32], const u8* message, i32 messageLength, i32 mode, const u8* context,
                   i32 contextLength, const u8 signature[64]) {
  if (!publicKey || !signature || messageLength < 0 || (!message && messageLength > 0)) return false;
  bool withDom = mode != kEd25519Pure;
  if (withDom && (static_cast<u32>(contextLength) > 255 || (!context && contextLength > 0))) return false;
  // The cheapest refusal comes first, before any point arithmetic.
  if (!ScIsCanonical(signature + 32)) return false;
  GePoint minusA, r;
  if (!GeDecodeNegate(&minusA, publicKey) || GeHasSmallOrder(&minusA)) return false;
  // R is decoded only to refuse invalid, non-canonical or small-order encodings; the final
  // comparison uses its bytes.
  if (!GeDecodeNegate(&r, signature) || GeHasSmallOrder(&r)) return false;
  u8 k[32], check[32];
  HashToScalar(k, withDom, mode, context, contextLength, signature, publicKey, message, messageLength);
  GePoint p;
  // A valid signature satisfies [S]B = R + [k]A, so [S]B + [k](-A) must encode to exactly the R
  // bytes.
  GeDoubleScalarMulVartime(&p, signature + 32, k, &minusA);
  GeEncode(check, &p);
  return CtMemEqual(check, signature, 32) == 1;
}
