/*
 * Checks elliptic-curve signatures, key derivation, shared secrets, nonces and DER coding on
 * P-256, P-384 and, for verification and key validation, P-521. The vector tests map a record's
 * section to a curve, pad its hex numbers to that curve's width, run the call and compare with the
 * published verdict or value; a count at the end catches records that were never read. The other
 * tests compare the ADX field code with the portable code, or try inputs at the edges of the
 * allowed ranges. Refused calls are mostly checked for a zeroed output as well as a false result.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <array>

#include "CryptoHashes.h"
#include "ExpectedSkip.h"
#include "PkVectors.h"
#include "TestBytes.h"
#include "crypto/CpuPaths.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NEcCurveTables.h"
#include "crypto/NEcPrime.h"
#include "crypto/NEcdsaNonce.h"
#include "crypto/NEcdsaSig.h"
#include "crypto/NP256.h"
#include "crypto/NP256Field.h"
#include "crypto/NP256FieldAdx.h"
#include "crypto/NP384.h"
#include "crypto/NP521.h"

namespace {

// The field bytes is the width of one coordinate or scalar; a public key (X then Y) and a
// signature (r then s) each take twice that.
struct CurveInfo {
  const char* name;
  const NEcCurve* curve;
  size_t bytes;
};
// Order matters: PrivateKeyEdgesAndSignatureRanges takes the first two entries by index and treats
// any width other than 32 as P-384.
const CurveInfo kCurves[] = {{"P-256", &kP256Curve, 32}, {"P-384", &kP384Curve, 48}, {"P-521", &kP521Curve, 66}};

// Matches the curve at the start of a section such as "P-256,SHA-256". The character after the
// five-letter name must be a separator or the end, so a longer name with the same beginning is not
// taken for it. Null means a curve not covered here, and callers skip the record.
const CurveInfo* FindCurve(const std::string& section) {
  for (const CurveInfo& c : kCurves)
    if (section.compare(0, strlen(c.name), c.name) == 0 && (section.size() == 5 || section[5] == ',' || section[5] == '|')) return &c;
  return nullptr;
}

// Runs the verifier for the curve's width. The P-256 and P-384 cores take the digest with its
// length, while P-521 takes a fixed 66-byte number.
bool VerifyOn(const CurveInfo& c, const std::vector<uint8_t>& pub, const std::vector<uint8_t>& digest,
              const std::vector<uint8_t>& sig) {
  if (c.bytes == 32) return P256VerifyCore(pub.data(), digest.data(), static_cast<i32>(digest.size()), sig.data());
  if (c.bytes == 48) return P384VerifyCore(pub.data(), digest.data(), static_cast<i32>(digest.size()), sig.data());
  // P-521 takes the hash right-aligned in 66 bytes.
  std::vector<uint8_t> d(66, 0);
  // A 64-byte SHA-512 digest lands at offset 2 behind two zero bytes. The digest must not exceed
  // 66 bytes, or the offset would wrap below zero.
  memcpy(d.data() + 66 - digest.size(), digest.data(), digest.size());
  return P521Verify(pub.data(), d.data(), sig.data());
}

std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r = a;
  r.insert(r.end(), b.begin(), b.end());
  return r;
}

TEST(Ec, NistSignatureVerification) {
  auto records = RspRecords(ReadTextFile(PackageVectorPath("asymmetric/ECDSA/FIPS_186-3/SigVer.rsp")), "Msg");
  int checked = 0;
  for (const auto& r : records) {
    const CurveInfo* c = FindCurve(r.section);
    if (!c) continue;
    // The hash name follows the comma: "P-256,SHA-224" gives "SHA-224", and ShaDigest drops the
    // dash.
    std::string hash = r.section.substr(r.section.find(',') + 1);
    auto digest = ShaDigest(hash, FromHex(r.fields.at("Msg")));
    // Padding to full width keeps Y at offset c->bytes even when a number in the file is written
    // with fewer digits.
    auto pub = Concat(FromHexPadded(r.fields.at("Qx"), c->bytes), FromHexPadded(r.fields.at("Qy"), c->bytes));
    auto sig = Concat(FromHexPadded(r.fields.at("R"), c->bytes), FromHexPadded(r.fields.at("S"), c->bytes));
    // Only the first letter of the result counts, P for a pass; any text after it is ignored.
    bool want = r.fields.at("Result")[0] == 'P';
    EXPECT_EQ(VerifyOn(*c, pub, digest, sig), want) << r.section << " " << r.fields.at("Msg");
    ++checked;
  }
  // The exact count makes the test fail when the file is missing, since the reader then returns no
  // text and the loop checks nothing.
  EXPECT_EQ(checked, 15 * 15);
}

TEST(Ec, NistSignaturesGeneratedElsewhereVerify) {
  auto records = RspRecords(ReadTextFile(PackageVectorPath("asymmetric/ECDSA/FIPS_186-3/SigGen.txt")), "Msg");
  int checked = 0;
  for (const auto& r : records) {
    const CurveInfo* c = FindCurve(r.section);
    if (!c) continue;
    std::string hash = r.section.substr(r.section.find(',') + 1);
    auto digest = ShaDigest(hash, FromHex(r.fields.at("Msg")));
    auto pub = Concat(FromHexPadded(r.fields.at("Qx"), c->bytes), FromHexPadded(r.fields.at("Qy"), c->bytes));
    auto sig = Concat(FromHexPadded(r.fields.at("R"), c->bytes), FromHexPadded(r.fields.at("S"), c->bytes));
    EXPECT_TRUE(VerifyOn(*c, pub, digest, sig)) << r.section;
    // Every fifth record is enough for our own signing, and P-521 is left out because it has only
    // a verifier here.
    if (c->bytes != 66 && checked % 5 == 0) {
      // Our own deterministic signature for the same key and digest verifies too.
      auto d = FromHexPadded(r.fields.at("d"), c->bytes);
      std::vector<uint8_t> mine(2 * c->bytes);
      // The fourth argument 0 asks for the deterministic nonce. The bytes are not compared with
      // the file's r and s, which come from a different nonce; verifying under the file's public
      // key is the check.
      bool ok = c->bytes == 32 ? P256SignCore(d.data(), digest.data(), static_cast<i32>(digest.size()), 0, mine.data())
                               : P384SignCore(d.data(), digest.data(), static_cast<i32>(digest.size()), 0, mine.data());
      EXPECT_TRUE(ok);
      EXPECT_TRUE(VerifyOn(*c, pub, digest, mine)) << r.section;
    }
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST(Ec, NistKeyPairsAndPublicKeyValidation) {
  auto pairs = RspRecords(ReadTextFile(PackageVectorPath("asymmetric/ECDSA/FIPS_186-3/KeyPair.rsp")), "d");
  int checked = 0;
  for (const auto& r : pairs) {
    const CurveInfo* c = FindCurve(r.section);
    // Public keys are derived here for P-256 and P-384 only, so P-521 pairs are passed over and
    // not counted.
    if (!c || c->bytes == 66) continue;
    auto d = FromHexPadded(r.fields.at("d"), c->bytes);
    std::vector<uint8_t> pub(2 * c->bytes);
    ASSERT_TRUE(c->bytes == 32 ? P256PublicKey(d.data(), pub.data()) : P384PublicKey(d.data(), pub.data()));
    EXPECT_EQ(ToHex(pub), ToHex(Concat(FromHexPadded(r.fields.at("Qx"), c->bytes),
                                       FromHexPadded(r.fields.at("Qy"), c->bytes))));
    ++checked;
  }
  EXPECT_EQ(checked, 20);
  auto pkv = RspRecords(ReadTextFile(PackageVectorPath("asymmetric/ECDSA/FIPS_186-3/PKV.rsp")), "Qx");
  checked = 0;
  for (const auto& r : pkv) {
    const CurveInfo* c = FindCurve(r.section);
    if (!c) continue;
    // An out-of-range coordinate may be longer than the field: such a key cannot even be written.
    auto x = FromHexPadded(r.fields.at("Qx"), c->bytes), y = FromHexPadded(r.fields.at("Qy"), c->bytes);
    bool want = r.fields.at("Result")[0] == 'P';
    bool got = false;
    // FromHexPadded returns more than c->bytes for a number that is too large. Such a key stays at
    // got = false, which must match a published failure.
    if (x.size() == c->bytes && y.size() == c->bytes) {
      u64 qx[kEcMaxLimbs], qy[kEcMaxLimbs];
      auto key = Concat(x, y);
      // 521 bits are 65 whole bytes and one bit, so the top byte of each P-521 coordinate can be
      // only 0 or 1. Bytes 0 and 66 are the top bytes of X and Y, and they are checked before the
      // key is loaded.
      got = (c->bytes != 66 || (key[0] <= 1 && key[66] <= 1)) && EcLoadPublicKey(c->curve, key.data(), qx, qy);
    }
    EXPECT_EQ(got, want) << r.section << " " << r.fields.at("Qx");
    ++checked;
  }
  EXPECT_EQ(checked, 36);
}

TEST(Ec, NistEcdhValidity) {
  auto records = RspRecords(
      ReadTextFile(PackageVectorPath("asymmetric/ECDH/KASValidityTest_ECCStaticUnified_NOKC_ZZOnly_init.fax")), "COUNT");
  int checked = 0;
  for (const auto& r : records) {
    // The section's first two letters choose the width: EC is 32 bytes, ED is 48, and other
    // sections are skipped.
    size_t bytes = r.section.rfind("EC", 0) == 0 ? 32 : r.section.rfind("ED", 0) == 0 ? 48 : 0;
    if (!bytes) continue;
    auto d = FromHexPadded(r.fields.at("dsIUT"), bytes);
    auto peer = Concat(FromHexPadded(r.fields.at("QsCAVSx"), bytes), FromHexPadded(r.fields.at("QsCAVSy"), bytes));
    auto z = FromHexPadded(r.fields.at("Z"), bytes);
    std::vector<uint8_t> out(bytes);
    bool ok = bytes == 32 ? P256SharedSecret(d.data(), peer.data(), out.data())
                          : P384SharedSecret(d.data(), peer.data(), out.data());
    bool want = r.fields.at("Result")[0] == 'P';
    // A published failure may be met in two ways: the call refuses the peer key, or it succeeds
    // with a secret that differs from Z. Only success with the exact Z counts as a pass.
    EXPECT_EQ(ok && out == z, want) << r.section << " " << r.fields.at("COUNT");
    ++checked;
  }
  EXPECT_GT(checked, 40);
}

// The BMI2/ADX path's field operations modulo p256 against the portable ones, on the values around the
// points where their carries and the corrections by p turn (0, 1, p - 1, p - 2, limbs of all ones or
// zeros below p) and on pseudo-random ones: every pair multiplied, added and subtracted, each squared and
// halved.
TEST(Ec, P256AdxFieldMatchesPortable) {
  // The Adx functions are called directly below, not through a feature switch, so on a processor
  // without these instructions the test must stop here.
  if (!CpuHasAdx()) EXPECTED_SKIP("processor without BMI2 and ADX");
  // Limbs run from least to most significant. The top limb of p is 0xffffffff00000001, so the
  // fifth value, with all ones below a top limb of 0xfffffffeffffffff, is still under p.
  std::vector<std::array<u64, 4>> values = {{0, 0, 0, 0},
                                            {1, 0, 0, 0},
                                            {~0ull - 1, 0xffffffffull, 0, 0xffffffff00000001ull},  // p - 1
                                            {~0ull - 2, 0xffffffffull, 0, 0xffffffff00000001ull},  // p - 2
                                            {~0ull, ~0ull, ~0ull, 0xfffffffeffffffffull},
                                            {0, 0, 0, 0xffffffff00000000ull},
                                            {~0ull, 0, ~0ull, 0},
                                            {0, 0x100000000ull, 0, 1}};
  std::vector<uint8_t> random = PseudoRandomBytes(32 * 40, 61);
  for (int i = 0; i < 40; ++i) {
    std::array<u64, 4> v;
    memcpy(v.data(), random.data() + 32 * i, 32);
    // Clearing the top bit keeps the top limb below 2^63, which is less than the top limb of p, so
    // no reduction is needed before use.
    v[3] &= 0x7fffffffffffffffull;  // below p
    values.push_back(v);
  }
  for (const auto& a : values) {
    u64 want[4], got[4];
    P256FeSqr(want, a.data());
    P256FeSqrAdx(got, a.data());
    // The raw limbs are compared, so both versions must return the same representative and not
    // merely numbers equal modulo p.
    ASSERT_EQ(memcmp(want, got, 32), 0) << std::hex << a[3] << " " << a[2] << " " << a[1] << " " << a[0];
    P256FeHalf(want, a.data());
    P256FeHalfAdx(got, a.data());
    ASSERT_EQ(memcmp(want, got, 32), 0) << "half of " << std::hex << a[0];
    // With 8 chosen and 40 pseudo-random values this makes 48 * 48 = 2304 ordered pairs, so each
    // subtraction is tried both ways round.
    for (const auto& b : values) {
      P256FeMul(want, a.data(), b.data());
      P256FeMulAdx(got, a.data(), b.data());
      ASSERT_EQ(memcmp(want, got, 32), 0) << std::hex << a[0] << " times " << b[0];
      P256FeAdd(want, a.data(), b.data());
      P256FeAddAdx(got, a.data(), b.data());
      ASSERT_EQ(memcmp(want, got, 32), 0) << std::hex << a[0] << " plus " << b[0];
      P256FeSub(want, a.data(), b.data());
      P256FeSubAdx(got, a.data(), b.data());
      ASSERT_EQ(memcmp(want, got, 32), 0) << std::hex << a[0] << " minus " << b[0];
    }
  }
}

// Key derivation, ECDH, deterministic signing and verification of P-256 give the same bytes with the
// BMI2/ADX products and without them, for pseudo-random keys and the scalars at the ends of the range.
TEST(Ec, P256SameOnEveryPath) {
  // Without ADX only the portable path is listed, and the comparison at the end then has nothing
  // to compare.
  std::vector<CpuPath> paths = CpuPathsOver({{"adx", kCpuAdx}});
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 12; ++i) keys.push_back(PseudoRandomBytes(32, 70 + i));
  keys.push_back(FromHex("0000000000000000000000000000000000000000000000000000000000000001"));
  keys.push_back(FromHex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632550"));  // n - 1
  keys.push_back(FromHex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a8"));  // (n - 1) / 2
  // This scalar and the one before it add up to n, so their points are negatives of each other:
  // the same X with opposite Y. The scalars 1 and n - 1 form such a pair too.
  keys.push_back(FromHex("7fffffff800000007fffffffffffffffde737d56d38bcf4279dce5617e3192a9"));  // (n + 1) / 2
  std::vector<uint8_t> digest = PseudoRandomBytes(32, 90);
  std::vector<std::string> results;
  for (const CpuPath& path : paths) {
    CpuMaskGuard guard(path.mask);
    std::string all;
    u8 peer[64];
    // The peer key is derived again under each mask, so a wrong derivation on one path also shows
    // in the shared secrets.
    ASSERT_TRUE(P256PublicKey(keys[0].data(), peer));
    for (const auto& d : keys) {
      u8 pub[64], secret[32], sig[64];
      ASSERT_TRUE(P256PublicKey(d.data(), pub)) << path.name;
      ASSERT_TRUE(P256SharedSecret(d.data(), peer, secret)) << path.name;
      ASSERT_TRUE(P256Sign(d.data(), digest.data(), sig)) << path.name;
      EXPECT_TRUE(P256Verify(pub, digest.data(), sig)) << path.name;
      // Byte 5 lies in r. The flipped bit stays in the signature added to the results below, which
      // does no harm because every path flips the same one.
      sig[5] ^= 1;
      EXPECT_FALSE(P256Verify(pub, digest.data(), sig)) << path.name;
      all += ToHex(pub, 64) + ToHex(secret, 32) + ToHex(sig, 64);
    }
    results.push_back(all);
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << paths[i].name;
}

// RFC 6979 appendix A.2.5 (P-256, SHA-256) and A.2.6 (P-384, SHA-384), message "sample".
TEST(Ec, DeterministicSignaturesMatchRfc6979) {
  std::vector<uint8_t> sample = {'s', 'a', 'm', 'p', 'l', 'e'};
  auto d256 = FromHex("c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721");
  auto h256 = ShaDigest("SHA-256", sample);
  // Buffers are sized for P-384, a 48-byte nonce and a 96-byte signature; P-256 uses the first 32
  // and 64 bytes.
  u8 k[48], sig[96], again[96];
  // Checking the nonce before the signature separates a fault in the generator from one in the
  // curve arithmetic.
  ASSERT_TRUE(HmacDrbgNoncePlain(0, kP256Curve.orderBytes, 32, d256.data(), 32, h256.data(), 32, k));
  EXPECT_EQ(ToHex(k, 32), "a6e3c57dd01abe90086538398355dd4c3b17aa873382b0f24d6129493d8aad60");
  ASSERT_TRUE(P256Sign(d256.data(), h256.data(), sig));
  EXPECT_EQ(ToHex(sig, 64),
            "efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716"
            "f7cb1c942d657c41d436c7a1b6e29f65f3e900dbb9aff4064dc4ab2f843acda8");
  // With no randomness involved, a second call must give the same bytes.
  ASSERT_TRUE(P256Sign(d256.data(), h256.data(), again));
  EXPECT_EQ(ToHex(sig, 64), ToHex(again, 64));
  auto d384 = FromHex(
      "6b9d3dad2e1b8c1c05b19875b6659f4de23c3b667bf297ba9aa47740787137d896d5724e4c70a825f872c9ea60d2edf5");
  auto h384 = ShaDigest("SHA-384", sample);
  ASSERT_TRUE(P384Sign(d384.data(), h384.data(), sig));
  EXPECT_EQ(ToHex(sig, 96),
            "94edbb92a5ecb8aad4736e56c691916b3f88140666ce9fa73d64c4ea95ad133c81a648152e44acf96e36dd1e80fabe46"
            "99ef4aeb15f178cea1fe40db2603138f130e740a19624526203b6351d0a3a94fa329c145786e679e7b82c71a38628ac8");
}

TEST(Ec, NonceGeneratorArguments) {
  // RFC 6979 A.1: the 163-bit order, whose bit length is not a multiple of 8.
  auto q = FromHex("04000000000000000000020108a2e0cc0d99f8a5ef");
  auto x = FromHex("009a4d6792295a7f730fc3f2b49cbc0f62e862272f");
  std::vector<uint8_t> msg = {'s', 'a', 'm', 'p', 'l', 'e'};
  auto h = ShaDigest("SHA-256", msg);
  u8 k[73];
  // The order takes 21 bytes, 168 bits, for a 163-bit number, so the generator must drop 5 bits
  // and not just whole bytes.
  ASSERT_TRUE(HmacDrbgNoncePlain(0, q.data(), 21, x.data(), 21, h.data(), 32, k));
  EXPECT_EQ(ToHex(k, 21), "023af4074c90a02b3fe61d286d5c87f425e6bdd81b");
  auto d = PseudoRandomBytes(32, 5);
  // The order of P-256 starts with 0xff, so a first byte of 0x10 puts the key between 1 and n - 1
  // whatever the other bytes are.
  d[0] = 0x10;
  u8 k1[32], k2[32];
  ASSERT_TRUE(HmacDrbgNoncePlain(0, kP256Curve.orderBytes, 32, d.data(), 32, h.data(), 32, k1));
  // One extra byte mixed in is enough to change the nonce for the same key and digest.
  ASSERT_TRUE(HmacDrbgNonceExtra(0, kP256Curve.orderBytes, 32, d.data(), 32, h.data(), 32, h.data(), 1, k2));
  EXPECT_NE(ToHex(k1, 32), ToHex(k2, 32));
  // A key of 33 bytes with a zero first byte is the same key; with 01 it is refused.
  std::vector<uint8_t> d33(33, 0);
  memcpy(d33.data() + 1, d.data(), 32);
  ASSERT_TRUE(HmacDrbgNoncePlain(0, kP256Curve.orderBytes, 32, d33.data(), 33, h.data(), 32, k2));
  EXPECT_EQ(ToHex(k1, 32), ToHex(k2, 32));
  d33[0] = 1;
  EXPECT_FALSE(HmacDrbgNoncePlain(0, kP256Curve.orderBytes, 32, d33.data(), 33, h.data(), 32, k2));
  // k2 held a good nonce from the call before, so the zeros show that a refusal clears the output
  // instead of leaving the old value.
  EXPECT_EQ(ToHex(k2, 32), std::string(64, '0'));
  // A key may carry a leading zero byte, but an order may not: the same number in 33 bytes is
  // refused.
  std::vector<uint8_t> lead(33, 0);
  memcpy(lead.data() + 1, kP256Curve.orderBytes, 32);
  EXPECT_FALSE(HmacDrbgNoncePlain(0, lead.data(), 33, d.data(), 32, h.data(), 32, k));
  EXPECT_FALSE(HmacDrbgNoncePlain(0, kP256Curve.orderBytes, 73, d.data(), 32, h.data(), 32, k));
  EXPECT_FALSE(HmacDrbgNoncePlain(3, kP256Curve.orderBytes, 32, d.data(), 32, h.data(), 32, k));
  EXPECT_EQ(ToHex(k, 32), std::string(64, '0'));
}

TEST(Ec, PrivateKeyEdgesAndSignatureRanges) {
  for (int ci = 0; ci < 2; ++ci) {
    const CurveInfo& c = kCurves[ci];
    const size_t b = c.bytes;
    // Filling the output with 0xAA first makes sure that zeros seen after a refusal were written
    // by the call.
    auto pubOf = [&](const std::vector<uint8_t>& d, std::vector<uint8_t>& out) {
      out.assign(2 * b, 0xAA);
      return b == 32 ? P256PublicKey(d.data(), out.data()) : P384PublicKey(d.data(), out.data());
    };
    std::vector<uint8_t> one(b, 0), pub;
    one[b - 1] = 1;
    ASSERT_TRUE(pubOf(one, pub));
    u8 gx[66], gy[66];
    u64 plainX[kEcMaxLimbs], plainY[kEcMaxLimbs];
    // The table holds the base point in Montgomery form, x * R mod p. A Montgomery product with
    // plain 1 divides by R and gives back x, which can be compared with the public key of d = 1,
    // the base point itself.
    static const u64 kOne[kEcMaxLimbs] = {1};
    EcMontMul(c.curve, plainX, c.curve->gx, kOne, c.curve->p, c.curve->kP);
    EcMontMul(c.curve, plainY, c.curve->gy, kOne, c.curve->p, c.curve->kP);
    EcStoreBytes(c.curve, gx, plainX);
    EcStoreBytes(c.curve, gy, plainY);
    EXPECT_EQ(ToHex(pub.data(), b), ToHex(gx, b));
    EXPECT_EQ(ToHex(pub.data() + b, b), ToHex(gy, b));
    std::vector<uint8_t> n(c.curve->orderBytes, c.curve->orderBytes + b), zero(b, 0), ff(b, 0xFF);
    // Private keys must lie in 1 to n - 1. Zero and n are the nearest values outside, and all ones
    // is the largest the width can hold.
    for (const auto& bad : {zero, n, ff}) {
      EXPECT_FALSE(pubOf(bad, pub));
      EXPECT_EQ(ToHex(pub), std::string(4 * b, '0'));
    }
    // Two parties agree; a peer key with a flipped bit or X = p is refused with a zeroed output.
    auto a = PseudoRandomBytes(b, 40 + ci), bb = PseudoRandomBytes(b, 50 + ci);
    // Both orders start with 0xff, so a first byte of 0x11 keeps these keys in range.
    a[0] = bb[0] = 0x11;
    std::vector<uint8_t> pa, pb, s1(b), s2(b);
    ASSERT_TRUE(pubOf(a, pa));
    ASSERT_TRUE(pubOf(bb, pb));
    auto shared = [&](const std::vector<uint8_t>& d, const std::vector<uint8_t>& q, std::vector<uint8_t>& out) {
      return b == 32 ? P256SharedSecret(d.data(), q.data(), out.data()) : P384SharedSecret(d.data(), q.data(), out.data());
    };
    ASSERT_TRUE(shared(a, pb, s1));
    ASSERT_TRUE(shared(bb, pa, s2));
    EXPECT_EQ(s1, s2);
    auto flipped = pb;
    // The last byte belongs to Y, so X is unchanged but the point no longer lies on the curve.
    flipped[2 * b - 1] ^= 1;
    EXPECT_FALSE(shared(a, flipped, s1));
    EXPECT_EQ(ToHex(s1), std::string(2 * b, '0'));
    std::vector<uint8_t> pX(2 * b, 0);
    u8 pBytes[66];
    EcStoreBytes(c.curve, pBytes, c.curve->p);
    memcpy(pX.data(), pBytes, b);
    // Y is a valid coordinate from pb, while X equals p and so is not below the modulus as an
    // encoded coordinate must be.
    memcpy(pX.data() + b, pb.data() + b, b);
    EXPECT_FALSE(shared(a, pX, s1));
    EXPECT_FALSE(shared(a, std::vector<uint8_t>(2 * b, 0), s1));
    // A signature verifies, so does (r, n - s); a flipped bit or r, s of 0 or n does not.
    auto digest = PseudoRandomBytes(b, 60 + ci);
    std::vector<uint8_t> sig(2 * b);
    auto sign = [&](const std::vector<uint8_t>& d, u8 hedged, std::vector<uint8_t>& out) {
      return b == 32 ? P256SignCore(d.data(), digest.data(), 32, hedged, out.data())
                     : P384SignCore(d.data(), digest.data(), 48, hedged, out.data());
    };
    ASSERT_TRUE(sign(a, 0, sig));
    EXPECT_TRUE(VerifyOn(c, pa, digest, sig));
    u64 s[kEcMaxLimbs], negS[kEcMaxLimbs], zeroLimbs[kEcMaxLimbs] = {0};
    EcLoadBytes(c.curve, s, sig.data() + b);
    // Zero minus s modulo n is n - s. Negating s only negates the point computed in verification,
    // and its X, which is what r is compared with, stays the same.
    EcSubMod(c.curve, negS, zeroLimbs, s, c.curve->n);  // n - s
    auto alt = sig;
    EcStoreBytes(c.curve, alt.data() + b, negS);
    EXPECT_TRUE(VerifyOn(c, pa, digest, alt));
    // These bits fall in the first and last bytes of r and of s: for 32-byte numbers, bits 0, 255,
    // 256 and 511 are in bytes 0, 31, 32 and 63.
    for (size_t bit : {size_t(0), 8 * b - 1, 8 * b, 16 * b - 1}) {
      auto bad = sig;
      bad[bit / 8] ^= static_cast<u8>(1 << (bit % 8));
      EXPECT_FALSE(VerifyOn(c, pa, digest, bad)) << bit;
    }
    // Both r and s must lie in 1 to n - 1, so each is replaced in turn by 0 and by n while the
    // other stays good.
    for (const auto& v : {zero, n}) {
      auto bad = sig;
      memcpy(bad.data(), v.data(), b);
      EXPECT_FALSE(VerifyOn(c, pa, digest, bad));
      bad = sig;
      memcpy(bad.data() + b, v.data(), b);
      EXPECT_FALSE(VerifyOn(c, pa, digest, bad));
    }
    // Hedged signatures differ from call to call and verify.
    std::vector<uint8_t> h1(2 * b), h2(2 * b);
    // The argument 1 selects hedged signing, so the same key and digest give a new signature on
    // each call.
    ASSERT_TRUE(sign(a, 1, h1));
    ASSERT_TRUE(sign(a, 1, h2));
    EXPECT_NE(h1, h2);
    EXPECT_TRUE(VerifyOn(c, pa, digest, h1));
    // A longer digest contributes its leftmost bytes; a short one is a number with zeros in front.
    auto longer = digest;
    // The first b bytes stay as they were and 16 more follow, so the signature made over the
    // shorter digest must still verify.
    longer.resize(b + 16, 0x5A);
    EXPECT_TRUE(VerifyOn(c, pa, longer, sig));
    std::vector<uint8_t> shortDigest(digest.begin(), digest.begin() + 20), padded(b, 0);
    // The 20 bytes end up behind 12 zeros for P-256 and 28 for P-384. Signing the short form and
    // verifying the padded one shows that both sides read the same number.
    memcpy(padded.data() + b - 20, shortDigest.data(), 20);
    ASSERT_TRUE(b == 32 ? P256SignCore(a.data(), shortDigest.data(), 20, 0, sig.data())
                        : P384SignCore(a.data(), shortDigest.data(), 20, 0, sig.data()));
    EXPECT_TRUE(VerifyOn(c, pa, padded, sig));
  }
}

// One encoding in hex and whether the P-256 decoder must accept it.
struct DerCase {
  const char* der;
  bool ok;
};

TEST(Ec, SignatureDerCodec) {
  // Accepted are the plain form and an integer whose 00 is needed before 0x80. Refused are cut or
  // surplus bytes, a long length form where the short one fits, wrong tags, a zero or negative
  // integer, and a needless leading 00 as in 007f.
  const DerCase cases[] = {
      {"3006020101020101", true},     {"30060201010201", false},      {"308106020101020101", false},
      {"3007020101020101", false},    {"300602010102010100", false},  {"3006020100020101", false},
      {"3006020180020101", false},    {"30070202007f020101", false},  {"30070202008002010101", false},
      {"3007020200800201" "01", true}, {"3106020101020101", false},   {"3006030101020101", false},
      {"3082000602010102010101", false},
  };
  for (const DerCase& c : cases) {
    auto der = FromHex(c.der);
    u8 sig[64];
    memset(sig, 0xAA, 64);
    bool ok = EcdsaSigFromDerP256(der.data(), static_cast<i32>(der.size()), sig);
    EXPECT_EQ(ok, c.ok) << c.der;
    if (!ok) {
      EXPECT_EQ(ToHex(sig, 64), std::string(128, '0')) << c.der;
    }
  }
  u8 sig[64];
  auto der = FromHex("3006020101020101");
  ASSERT_TRUE(EcdsaSigFromDerP256(der.data(), 8, sig));
  // Small integers are right-aligned in their 32-byte halves: 31 zero bytes, which are 62 digits,
  // and then 01.
  EXPECT_EQ(ToHex(sig, 64), std::string(62, '0') + "01" + std::string(62, '0') + "01");
  // 33 content bytes (a 0x00 before a high byte) fit width 32; 33 significant bytes do not.
  std::vector<uint8_t> r(32, 0x80), s(32, 0x90);
  // Room for the largest case used: width 66 with a 00 before both numbers takes 3 + 2 * (2 + 67)
  // = 141 bytes.
  u8 out[141];
  i32 n = EcdsaSigToDer(r.data(), s.data(), 32, out);
  // Both numbers have their top bit set and take a 00 in front, so the total is 2 + 2 * (2 + 33) =
  // 72, with 70 = 0x46 as the outer length.
  ASSERT_EQ(n, 72);
  EXPECT_EQ(ToHex(out, 5), "3046022100");
  u8 back[64];
  ASSERT_TRUE(EcdsaSigFromDer(out, n, back, back + 32, 32));
  EXPECT_EQ(ToHex(back, 32), ToHex(r));
  EXPECT_FALSE(EcdsaSigFromDer(out, n, back, back + 32, 31));
  std::vector<uint8_t> z(32, 0);
  memset(out, 0x77, sizeof out);
  // Encoding a zero r returns length 0 and writes nothing, unlike the decoder, which zeroes its
  // output when it refuses.
  EXPECT_EQ(EcdsaSigToDer(z.data(), s.data(), 32, out), 0);
  EXPECT_EQ(out[0], 0x77);
  // Width 66 needs the long length form.
  std::vector<uint8_t> r66(66, 0xF1), s66(66, 0x01);
  n = EcdsaSigToDer(r66.data(), s66.data(), 66, out);
  // 0xF1 has its top bit set, so r grows to 67 bytes, while s starts with 0x01 and stays at 66.
  // The content is 137 bytes, over the 127 a short length can hold, so the header takes three
  // bytes.
  ASSERT_EQ(n, 3 + 2 + 67 + 2 + 66);
  EXPECT_EQ(ToHex(out, 2), "3081");
  u8 r2[66], s2[66];
  ASSERT_TRUE(EcdsaSigFromDer(out, n, r2, s2, 66));
  EXPECT_EQ(ToHex(r2, 66), ToHex(r66));
  EXPECT_EQ(ToHex(s2, 66), ToHex(s66));
}

}  // namespace
