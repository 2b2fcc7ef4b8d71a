// test-option: link:-Wl,--wrap=_Z11RandomBytesPvi
#include <gtest/gtest.h>
#include <string.h>

#include "CryptoHashes.h"
#include "ExpectedSkip.h"
#include "PkVectors.h"
#include "RandomStandIn.h"
#include "TestBytes.h"
#include "crypto/CpuPaths.h"
#include "crypto/NBigNum.h"
#include "crypto/NRsa.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NMontDual.h"
#include "crypto/NRsaCrt.h"
#include "crypto/NRsaPss.h"

namespace {

// The CRT halves are raised side by side on AVX-512 (on 52-bit digits with IFMA, else on 28-bit ones)
// and one after the other without it, their products on BMI2/ADX where the processor has them (as are
// the check's with e, at the modulus's size).
std::vector<CpuPath> CrtPaths() {
  return CpuPathsOver({{"avx512", kCpuAvx512F}, {"ifma", kCpuAvx512Ifma}, {"adx", kCpuAdx}});
}

// A generator that counts its draws: CRT signing draws one blinding factor per half, the exponentiation
// with d draws nothing, so the count tells which path signed. Its bytes need only differ from draw to draw.
int g_draws;
bool CountingSource(void* buffer, i32 n) {
  ++g_draws;
  RandomStandInBytes(buffer, n);
  return true;
}
bool FailingSource(void*, i32) { return false; }
bool StuckSource(void* buffer, i32 n) {
  memset(buffer, 0x5A, static_cast<size_t>(n));
  return true;
}

struct Key {
  NRsaKey k = {{nullptr, nullptr}, {nullptr, nullptr}};
  Key(const std::string& n, const std::string& e) {
    auto nb = FromHex(n.size() % 2 ? "0" + n : n), eb = FromHex(e.size() % 2 ? "0" + e : e);
    EXPECT_TRUE(BigNumSetBytes(&k.n, nb.data(), static_cast<i32>(nb.size())));
    EXPECT_TRUE(BigNumSetBytes(&k.exponent, eb.data(), static_cast<i32>(eb.size())));
  }
  ~Key() {
    BigNumFree(&k.n);
    BigNumFree(&k.exponent);
  }
};

// Every SHA of the CAVP files, for the generic entry points.
struct HashInfo {
  const char* name;
  int length;
  std::vector<uint8_t> prefix;
  NRsaHashFunction pkcs1;
  NPssHashFunction pss;
};

template <int kIndex>
void Pkcs1Hash(const u8* m, i32 n, u8* out);
template <int kIndex>
void PssHash(const u8* m, i32 n, u8* out, i32 outLength);

const char* const kHashNames[] = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512"};

template <int kIndex>
void Pkcs1Hash(const u8* m, i32 n, u8* out) {
  auto d = ShaDigest(kHashNames[kIndex], std::vector<uint8_t>(m, m + n));
  memcpy(out, d.data(), d.size());
}
template <int kIndex>
void PssHash(const u8* m, i32 n, u8* out, i32 outLength) {
  auto d = ShaDigest(kHashNames[kIndex], std::vector<uint8_t>(m, m + n));
  memcpy(out, d.data(), std::min<size_t>(d.size(), outLength));
}

const HashInfo kHashes[] = {
    {"SHA1", 20, FromHex("3021300906052b0e03021a05000414"), Pkcs1Hash<0>, PssHash<0>},
    {"SHA224", 28, FromHex("302d300d06096086480165030402040500041c"), Pkcs1Hash<1>, PssHash<1>},
    {"SHA256", 32, FromHex("3031300d060960864801650304020105000420"), RsaHashSha256, PssHashSha256},
    {"SHA384", 48, FromHex("3041300d060960864801650304020205000430"), RsaHashSha384, PssHashSha384},
    {"SHA512", 64, FromHex("3051300d060960864801650304020305000440"), RsaHashSha512, PssHashSha512},
};

const HashInfo& Hash(const std::string& name) {
  for (const HashInfo& h : kHashes)
    if (name == h.name) return h;
  return kHashes[0];
}

std::vector<RspRecord> Records(const std::string& file) {
  return RspRecords(ReadTextFile(PackageVectorPath("asymmetric/RSA/" + file)), "SHAAlg");
}

bool Pkcs1Verify(const Key& key, const RspRecord& r) {
  const HashInfo& h = Hash(r.fields.at("SHAAlg"));
  auto msg = FromHex(r.fields.at("Msg")), sig = FromHex(r.fields.at("S"));
  return RsaPkcs1Verify(&key.k, msg.data(), static_cast<i32>(msg.size()), sig.data(), static_cast<i32>(sig.size()),
                        h.prefix.data(), static_cast<i32>(h.prefix.size()), h.length, h.pkcs1);
}

TEST(Rsa, Pkcs1SignaturesReproducedAndVerified) {
  int signedCount = 0, index = 0;
  for (const auto& r : Records("FIPS_186-2/SigGen15_186-2.txt")) {
    const HashInfo& h = Hash(r.fields.at("SHAAlg"));
    Key pub(r.fields.at("n"), r.fields.at("e")), priv(r.fields.at("n"), r.fields.at("d"));
    EXPECT_TRUE(Pkcs1Verify(pub, r)) << r.section;
    if (index++ % 10) continue;  // the private path is slow under the sanitizers: every tenth is signed
    auto msg = FromHex(r.fields.at("Msg"));
    std::vector<uint8_t> sig(BigNumLength(&priv.k.n));
    ASSERT_TRUE(RsaPkcs1Sign(&priv.k, msg.data(), static_cast<i32>(msg.size()), h.prefix.data(), 19 - (h.length == 20 ? 4 : 0),
                             h.length, h.pkcs1, sig.data()));
    EXPECT_EQ(ToHex(sig), r.fields.at("S")) << r.section;
    ++signedCount;
  }
  EXPECT_EQ(signedCount, 25);
  int checked = 0;
  for (const auto& r : Records("FIPS_186-2/SigGen15_186-3.rsp")) {
    Key pub(r.fields.at("n"), r.fields.at("e"));
    EXPECT_TRUE(Pkcs1Verify(pub, r));
    ++checked;
  }
  EXPECT_EQ(checked, 250);
}

// A key of n and d loaded with its factors recovered signs every vector exactly as the plain key, for each
// key size of the file (1024 to 4096 bits; 1536 and 3072 have halves of 12 and 24 limbs), with and without
// the vector exponentiation (every fifth vector on the paths after the first: the sanitizers make signing
// slow); each signature draws its two blinding factors, so none came from d.
TEST(Rsa, CrtKeysSignAsTheVectors) {
  auto records = Records("FIPS_186-2/SigGen15_186-2.txt");
  int step = 1;
  for (const CpuPath& path : CrtPaths()) {
    CpuMaskGuard guard(path.mask);
    ASSERT_EQ(CpuHasAvx512() == 1, CpuPathHas(path, "avx512")) << path.name;
    RandomSourceScope source(CountingSource);
    std::string loadedN;
    NRsaKey crt = {{nullptr, nullptr}, {nullptr, nullptr}};
    int signedCount = 0, index = 0;
    for (const auto& r : records) {
      if (index++ % step) continue;
      const HashInfo& h = Hash(r.fields.at("SHAAlg"));
      if (r.fields.at("n") != loadedN) {
        auto nb = FromHex(r.fields.at("n")), db = FromHex(r.fields.at("d"));
        ASSERT_TRUE(RsaKeyLoadPrivate(&crt, nb.data(), static_cast<i32>(nb.size()), db.data(), static_cast<i32>(db.size())));
        EXPECT_TRUE(RsaKeyHasCrt(&crt)) << r.section;
        loadedN = r.fields.at("n");
      }
      auto msg = FromHex(r.fields.at("Msg"));
      std::vector<uint8_t> sig(BigNumLength(&crt.n));
      g_draws = 0;
      ASSERT_TRUE(RsaPkcs1Sign(&crt, msg.data(), static_cast<i32>(msg.size()), h.prefix.data(), 19 - (h.length == 20 ? 4 : 0),
                               h.length, h.pkcs1, sig.data()));
      EXPECT_EQ(g_draws, 2) << path.name << " " << r.section;
      EXPECT_EQ(ToHex(sig), r.fields.at("S")) << path.name << " " << r.section;
      ++signedCount;
    }
    EXPECT_EQ(signedCount, 250 / step);
    BigNumFree(&crt.n);
    BigNumFree(&crt.exponent);
    step = 5;
  }
}

// A key that carries its factors signs only blinded and checked: a generator that fails or repeats one
// byte, or a record under another modulus (its result fails the check against e), fails the signature
// with the output zeroed, for PKCS#1 and PSS alike, on every path. A key whose factors cannot be
// recovered (d from another key, d + 1) has no e to blind or check with and signs with d.
TEST(Rsa, CrtSigningFailsClosed) {
  auto records = Records("FIPS_186-2/SigGen15_186-2.txt");
  const RspRecord *a = nullptr, *b = nullptr;
  for (const auto& r : records) {
    if (r.fields.at("mod") == "2048") a = &r;
    if (r.fields.at("mod") == "1024") b = &r;
  }
  ASSERT_TRUE(a && b);
  auto na = FromHex(a->fields.at("n")), da = FromHex(a->fields.at("d"));
  const u8 msg[] = "fail closed";
  auto plainSignature = [&](const std::vector<uint8_t>& n, const std::vector<uint8_t>& d) {
    Key k(ToHex(n), ToHex(d));
    std::vector<uint8_t> sig(n.size());
    EXPECT_TRUE(RsaPkcs1SignSha256(&k.k, msg, 11, sig.data()));
    return ToHex(sig);
  };
  auto refused = [&](const NRsaKey* key, const char* what) {
    std::vector<uint8_t> sig(256, 0xEE);
    EXPECT_FALSE(RsaPkcs1SignSha256(key, msg, 11, sig.data())) << what;
    EXPECT_EQ(ToHex(sig), std::string(512, '0')) << what;
    std::fill(sig.begin(), sig.end(), 0xEE);
    EXPECT_FALSE(RsaPssSignSha256(key, msg, 11, sig.data(), 0)) << what;  // no salt drawn: only the blinding
    EXPECT_EQ(ToHex(sig), std::string(512, '0')) << what;
  };
  NRsaKey crt = {{nullptr, nullptr}, {nullptr, nullptr}};
  for (const CpuPath& path : CrtPaths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    ASSERT_TRUE(RsaKeyLoadPrivate(&crt, na.data(), static_cast<i32>(na.size()), da.data(), static_cast<i32>(da.size())));
    ASSERT_TRUE(RsaKeyHasCrt(&crt));
    {
      RandomSourceScope source(FailingSource);
      refused(&crt, "failing generator");
    }
    {
      RandomSourceScope source(StuckSource);
      refused(&crt, "stuck generator");
    }
    std::vector<uint8_t> sig(256);
    ASSERT_TRUE(RsaPkcs1SignSha256(&crt, msg, 11, sig.data()));
    EXPECT_EQ(ToHex(sig), plainSignature(na, da));
    // Another 2048-bit modulus under the record.
    std::vector<uint8_t> other = na;
    other[200] ^= 0x10;
    ASSERT_TRUE(BigNumSetBytes(&crt.n, other.data(), static_cast<i32>(other.size())));
    ASSERT_TRUE(RsaKeyHasCrt(&crt));
    refused(&crt, "record under another modulus");
  }
  // A d from another key, and d + 1: nothing to recover, the key still loads and signs with d, drawing nothing.
  for (int variant = 0; variant < 2; ++variant) {
    auto d = variant ? da : FromHex(b->fields.at("d"));
    if (variant) d.back() ^= 1;
    ASSERT_TRUE(RsaKeyLoadPrivate(&crt, na.data(), static_cast<i32>(na.size()), d.data(), static_cast<i32>(d.size())));
    EXPECT_FALSE(RsaKeyHasCrt(&crt));
    std::vector<uint8_t> sig(256);
    RandomSourceScope source(CountingSource);
    g_draws = 0;
    ASSERT_TRUE(RsaPkcs1SignSha256(&crt, msg, 11, sig.data()));
    EXPECT_EQ(g_draws, 0);
    EXPECT_EQ(ToHex(sig), plainSignature(na, d));
  }
  // Refusals leave the key as it was.
  EXPECT_FALSE(RsaKeyLoadPrivate(&crt, na.data(), 0, da.data(), 256));
  EXPECT_FALSE(RsaKeyLoadPrivate(&crt, nullptr, 256, da.data(), 256));
  EXPECT_EQ(BigNumLength(&crt.n), 256u);
  BigNumFree(&crt.n);
  BigNumFree(&crt.exponent);
}

// The two vector exponentiations of the CRT halves (28-bit digits on AVX-512, 52-bit digits on IFMA)
// against the one-lane one, for the halves of 2048-, 3072- and 4096-bit keys and odd sizes (a half-width
// last register, a whole one); bases of 0, 1 and m - 1, moduli with a small top limb. The IFMA form
// declines numbers of one register, which then go one after the other.
TEST(Rsa, DualExponentiationMatchesTheSingle) {
  if (!CpuHasAvx512()) EXPECTED_SKIP("no AVX-512");
  for (auto dual : {MontExpDualAvx512, MontExpDualIfma}) {
    if (dual == MontExpDualIfma && !CpuHasAvx512Ifma()) continue;
    int seed = 300;
    for (int limbs : {1, 3, 8, 12, 16, 24, 32}) {
      for (int round = 0; round < 4; ++round) {
        std::vector<u64> m[2], base[2], out[2], scratch[2], one[2], rr[2];
        std::vector<uint8_t> e[2];
        NMont mt[2];
        for (int h = 0; h < 2; ++h) {
          auto bytes = PseudoRandomBytes(8 * limbs, ++seed);
          bytes[0] = round == 3 ? 0x01 : (bytes[0] | 0x80);
          bytes.back() |= 1;
          m[h].resize(limbs);
          LimbsFromBytes(m[h].data(), limbs, bytes.data(), 8 * limbs);
          base[h] = m[h];
          if (round == 0) base[h].assign(limbs, 0);
          if (round == 1) base[h].assign(limbs, 0), base[h][0] = 1;
          if (round == 2) base[h][0] -= 1;
          if (round == 3) base[h][limbs - 1] = 0;
          e[h] = PseudoRandomBytes(8 * limbs, ++seed);
          out[h].assign(limbs, 0);
          scratch[h].assign(MontScratchWords(limbs), 0);
          one[h].assign(limbs, 0);
          rr[h].assign(limbs, 0);
          MontInit(&mt[h], m[h].data(), limbs, scratch[h].data());
          MontSetup(&mt[h], one[h].data(), rr[h].data());
        }
        bool ran = dual(out[0].data(), out[1].data(), base[0].data(), base[1].data(), &mt[0], &mt[1], rr[0].data(),
                        rr[1].data(), e[0].data(), e[1].data(), 8 * limbs);
        ASSERT_TRUE(ran || (dual == MontExpDualIfma && limbs < 8)) << limbs;
        if (!ran) continue;
        for (int h = 0; h < 2; ++h) {
          std::vector<uint8_t> mb(8 * limbs), bb(8 * limbs), want(8 * limbs), got(8 * limbs);
          LimbsToBytes(mb.data(), 8 * limbs, m[h].data(), limbs);
          LimbsToBytes(bb.data(), 8 * limbs, base[h].data(), limbs);
          LimbsToBytes(got.data(), 8 * limbs, out[h].data(), limbs);
          ASSERT_TRUE(RsaModExpPrivate(bb.data(), 8 * limbs, e[h].data(), 8 * limbs, mb.data(), 8 * limbs, want.data()));
          EXPECT_EQ(ToHex(got), ToHex(want)) << limbs << " " << round << " " << h;
        }
      }
    }
  }
}

// The BMI2/ADX products and squares give the portable kernels' results, bit for bit, at both of their
// sizes: moduli with the top bit set, with a top limb of 1 and of all ones (the largest carries), and
// operands 0, 1, m - 1 and random ones below m, the output over an input as the exponentiation calls it.
TEST(Rsa, AdxProductsMatchThePortable) {
  if (!CpuHasAdx()) EXPECTED_SKIP("no BMI2 and ADX");
  int seed = 700;
  for (int limbs : {16, 32}) {
    for (int shape = 0; shape < 3; ++shape) {
      std::vector<u64> m(limbs);
      auto bytes = PseudoRandomBytes(8 * limbs, ++seed);
      LimbsFromBytes(m.data(), limbs, bytes.data(), 8 * limbs);
      if (shape == 0) m[limbs - 1] |= 1ull << 63;
      if (shape == 1) m[limbs - 1] = 1;
      if (shape == 2) m.assign(limbs, ~0ull);
      m[0] |= 1;
      std::vector<std::vector<u64>> operands(3, std::vector<u64>(limbs, 0));
      operands[1][0] = 1;
      operands[2] = m;
      operands[2][0] -= 1;
      for (int i = 0; i < 6; ++i) {
        auto r = PseudoRandomBytes(8 * limbs, ++seed);
        std::vector<u64> x(limbs);
        LimbsFromBytes(x.data(), limbs, r.data(), 8 * limbs);
        x[limbs - 1] %= m[limbs - 1];  // below m
        operands.push_back(x);
      }
      std::vector<u64> scratchPortable(MontScratchWords(limbs)), scratchAdx(MontScratchWords(limbs));
      NMont portable, adx;
      {
        CpuMaskGuard guard(~(1u << kCpuAdx));
        MontInit(&portable, m.data(), limbs, scratchPortable.data());
      }
      MontInit(&adx, m.data(), limbs, scratchAdx.data());
      ASSERT_TRUE(portable.mul != adx.mul && portable.sqr != adx.sqr) << limbs;
      for (const auto& a : operands) {
        for (const auto& b : operands) {
          std::vector<u64> want(limbs), got = a;
          MontMul(&portable, want.data(), a.data(), b.data());
          MontMul(&adx, got.data(), got.data(), b.data());
          ASSERT_EQ(got, want) << limbs << " " << shape;
        }
        std::vector<u64> want(limbs), got = a;
        MontSqr(&portable, want.data(), a.data());
        MontSqr(&adx, got.data(), got.data());
        ASSERT_EQ(got, want) << limbs << " " << shape;
      }
    }
  }
}

// The exponentiation with a secret exponent gives one result on every path: the products on BMI2/ADX
// or not, the table read in 256-bit registers or 128-bit ones (12 limbs, not a multiple of eight, keeps
// the 128-bit read).
TEST(Rsa, SecretExponentiationAgreesOnEveryPath) {
  int seed = 800;
  for (int limbs : {12, 16, 32}) {
    auto mb = PseudoRandomBytes(8 * limbs, ++seed), bb = PseudoRandomBytes(8 * limbs, ++seed);
    auto e = PseudoRandomBytes(8 * limbs, ++seed);
    mb[0] |= 0x80;
    mb.back() |= 1;
    bb[0] &= 0x7F;  // below m
    std::vector<u64> m(limbs), base(limbs), scratch(MontScratchWords(limbs)), one(limbs), rr(limbs), x(limbs);
    std::vector<u64> table(static_cast<size_t>(limbs) << kMontWindow), row(limbs), out(limbs), chunk(limbs);
    LimbsFromBytes(m.data(), limbs, mb.data(), 8 * limbs);
    LimbsFromBytes(base.data(), limbs, bb.data(), 8 * limbs);
    std::string first;
    for (const CpuPath& path : CpuPathsOver({{"adx", kCpuAdx}, {"avx2", kCpuAvx2}})) {
      CpuMaskGuard guard(path.mask);
      NMont mt;
      MontInit(&mt, m.data(), limbs, scratch.data());
      MontSetup(&mt, one.data(), rr.data());
      MontMul(&mt, x.data(), base.data(), rr.data());
      MontExpSecret(&mt, out.data(), x.data(), e.data(), 8 * limbs, one.data(), table.data(), row.data());
      MontLeave(&mt, out.data(), out.data(), chunk.data());
      std::vector<uint8_t> got(8 * limbs);
      LimbsToBytes(got.data(), 8 * limbs, out.data(), limbs);
      if (first.empty()) {
        std::vector<uint8_t> want(8 * limbs);
        ASSERT_TRUE(RsaModExpPrivate(bb.data(), 8 * limbs, e.data(), 8 * limbs, mb.data(), 8 * limbs, want.data()));
        first = ToHex(want);
      }
      EXPECT_EQ(ToHex(got), first) << limbs << " " << path.name;
    }
  }
}

TEST(Rsa, Pkcs1VerificationVectors) {
  int checked = 0;
  for (const auto& r : Records("FIPS_186-2/SigVer15_186-3.rsp")) {
    Key pub(r.fields.at("n"), r.fields.at("e"));
    EXPECT_EQ(Pkcs1Verify(pub, r), r.fields.at("Result")[0] == 'P') << r.section << " " << r.fields.at("Result");
    ++checked;
  }
  EXPECT_EQ(checked, 450);
  // Malformed encodings: moved hashes, missing separators, wrong padding bytes, trailing garbage.
  checked = 0;
  for (const auto& r : RspRecords(ReadTextFile(PackageVectorPath("asymmetric/RSA/SigVer15EMTest.txt")), "SHAAlg")) {
    Key pub(r.fields.at("n"), r.fields.at("e"));
    ASSERT_EQ(r.fields.at("Result")[0], 'F');
    EXPECT_FALSE(Pkcs1Verify(pub, r)) << r.section << " " << r.fields.at("Result");
    ++checked;
  }
  EXPECT_EQ(checked, 150);
}

TEST(Rsa, PssVectors) {
  int index = 0, signedCount = 0;
  for (const auto& r : Records("FIPS_186-2/SigGenPSS_186-2.txt")) {
    const HashInfo& h = Hash(r.fields.at("SHAAlg"));
    Key pub(r.fields.at("n"), r.fields.at("e")), priv(r.fields.at("n"), r.fields.at("d"));
    auto msg = FromHex(r.fields.at("Msg")), sig = FromHex(r.fields.at("S")), salt = FromHex(r.fields.at("SaltVal"));
    i32 m = static_cast<i32>(msg.size());
    EXPECT_TRUE(RsaPssVerify(h.pss, h.length, &pub.k, msg.data(), m, sig.data(), static_cast<i32>(sig.size()),
                             static_cast<i32>(salt.size())));
    EXPECT_TRUE(RsaPssVerify(h.pss, h.length, &pub.k, msg.data(), m, sig.data(), static_cast<i32>(sig.size()),
                             kPssSaltAuto));
    if (index++ % 10) continue;
    std::vector<uint8_t> mine(sig.size());
    ASSERT_TRUE(RsaPssSignCore(h.pss, h.length, &priv.k, msg.data(), m, salt.data(), static_cast<i32>(salt.size()),
                               mine.data()));
    EXPECT_EQ(ToHex(mine), ToHex(sig));
    ++signedCount;
  }
  EXPECT_EQ(signedCount, 25);
  int checked = 0;
  for (const auto& r : Records("FIPS_186-2/SigVerPSS_186-3.rsp")) {
    const HashInfo& h = Hash(r.fields.at("SHAAlg"));
    Key pub(r.fields.at("n"), r.fields.at("e"));
    auto msg = FromHex(r.fields.at("Msg")), sig = FromHex(r.fields.at("S"));
    i32 saltLength = static_cast<i32>(r.fields.at("SaltVal").size() / 2);
    if (r.fields.at("SaltVal") == "00") saltLength = 0;
    bool ok = RsaPssVerify(h.pss, h.length, &pub.k, msg.data(), static_cast<i32>(msg.size()), sig.data(),
                           static_cast<i32>(sig.size()), saltLength);
    EXPECT_EQ(ok, r.fields.at("Result")[0] == 'P') << r.section << " " << r.fields.at("Result");
    ++checked;
  }
  EXPECT_EQ(checked, 450);
}

TEST(Rsa, BigNumStorage) {
  NBigNum a = {nullptr, nullptr}, b = {nullptr, nullptr};
  const u8 v[] = {0, 0, 5}, z[] = {0, 0, 0};
  ASSERT_TRUE(BigNumSetBytes(&a, v, 3));
  EXPECT_EQ(BigNumLength(&a), 1u);
  EXPECT_EQ(a.data[0], 5);
  EXPECT_EQ(BigNumBitLength(&a), 3);
  ASSERT_TRUE(BigNumSetBytes(&b, z, 3));
  EXPECT_EQ(BigNumLength(&b), 1u);
  EXPECT_EQ(b.data[0], 0);
  EXPECT_EQ(BigNumCompare(&a, &b), 1);
  EXPECT_FALSE(BigNumSetBytes(&a, v, 0));
  EXPECT_FALSE(BigNumSetBytes(&a, v, 0x8000000));
  EXPECT_EQ(a.data[0], 5);  // kept after a refusal
  BigNumFree(&a);
  BigNumFree(&b);
  EXPECT_TRUE(BigNumIsEmpty(&a));
  EXPECT_EQ(BigNumLength(&a), 0u);
}

// A 2049-bit key: emLen is one byte shorter than k, and the encoded message sits behind a zero byte.
TEST(Rsa, KeyEdgesAndSaltLengths) {
  auto records = Records("FIPS_186-2/SigGen15_186-2.txt");
  const RspRecord* r2048 = nullptr;
  for (const auto& r : records)
    if (r.fields.count("mod") && r.fields.at("mod") == "2048") r2048 = &r;
  ASSERT_NE(r2048, nullptr);
  Key pub(r2048->fields.at("n"), r2048->fields.at("e")), priv(r2048->fields.at("n"), r2048->fields.at("d"));
  const u8 msg[] = "message";
  u8 sig[256], sig2[256];
  for (auto sign : {RsaPkcs1SignSha256, RsaPkcs1SignSha384, RsaPkcs1SignSha512}) ASSERT_TRUE(sign(&priv.k, msg, 7, sig));
  ASSERT_TRUE(RsaPkcs1SignSha512(&priv.k, msg, 7, sig));
  EXPECT_TRUE(RsaPkcs1VerifySha512(&pub.k, msg, 7, sig, 256));
  EXPECT_FALSE(RsaPkcs1VerifySha256(&pub.k, msg, 7, sig, 256));
  EXPECT_FALSE(RsaPkcs1VerifySha512(&pub.k, msg, 7, sig, 255));
  EXPECT_FALSE(RsaPkcs1VerifySha512(&pub.k, msg, 7, priv.k.n.data, 256));  // signature = n
  // Salt lengths: 0 is deterministic and verifies with 0 or automatic, not with the hash length.
  ASSERT_TRUE(RsaPssSignSha256(&priv.k, msg, 7, sig, 0));
  ASSERT_TRUE(RsaPssSignSha256(&priv.k, msg, 7, sig2, 0));
  EXPECT_EQ(ToHex(sig, 256), ToHex(sig2, 256));
  EXPECT_TRUE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, 0));
  EXPECT_TRUE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, kPssSaltAuto));
  EXPECT_FALSE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, kPssSaltHashLength));
  ASSERT_TRUE(RsaPssSignSha256(&priv.k, msg, 7, sig, kPssSaltMax));  // 222 salt bytes
  EXPECT_TRUE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, 222));
  EXPECT_TRUE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, kPssSaltAuto));
  EXPECT_FALSE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, kPssSaltMax));
  EXPECT_FALSE(RsaPssSignSha256(&priv.k, msg, 7, sig, kPssSaltAuto));
  EXPECT_FALSE(RsaPssSignSha256(&priv.k, msg, 7, sig, 223));
  EXPECT_FALSE(RsaPssVerifySha256(&pub.k, msg, 7, sig, 256, 223));
  // Keys that cannot sign: even n, n of 1, d of 1.
  for (const char* bad : {"0100", "01", "03"}) {
    Key k(bad, "03");
    memset(sig, 0xAA, 2);
    EXPECT_FALSE(RsaPkcs1SignSha256(&k.k, msg, 7, sig));
  }
  Key d1(r2048->fields.at("n"), "01");
  memset(sig, 0xAA, 256);
  EXPECT_FALSE(RsaPkcs1SignSha256(&d1.k, msg, 7, sig));
  EXPECT_EQ(ToHex(sig, 256), std::string(512, '0'));
  // Public exponents: 1, even, and e >= n are refused.
  ASSERT_TRUE(RsaPkcs1SignSha256(&priv.k, msg, 7, sig));
  for (const std::string& e : {std::string("01"), std::string("010000"), r2048->fields.at("n")}) {
    Key k(r2048->fields.at("n"), e);
    EXPECT_FALSE(RsaPkcs1VerifySha256(&k.k, msg, 7, sig, 256)) << e;
  }
  // A 61-byte modulus cannot carry a SHA-256 DigestInfo.
  std::string n61 = "c" + std::string(120, '1') + "1";
  Key small(n61, "03");
  EXPECT_FALSE(RsaPkcs1SignSha256(&small.k, msg, 7, sig));
  EXPECT_FALSE(RsaPkcs1VerifySha256(&small.k, msg, 7, sig, 61));
}

TEST(Rsa, ModExpPaths) {
  auto m = PseudoRandomBytes(128, 90);
  m[0] |= 0x80;
  m[127] |= 1;
  auto base = PseudoRandomBytes(200, 91);  // longer than the modulus: reduced first
  u8 a[128], b[128];
  const u8 e65537[] = {1, 0, 1}, e3[] = {3}, e65537padded[] = {0, 0, 1, 0, 1};
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e65537, 3, m.data(), 128, a));
  ASSERT_TRUE(RsaModExpPrivate(base.data(), 200, e65537padded, 5, m.data(), 128, b));
  EXPECT_EQ(ToHex(a, 128), ToHex(b, 128));
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e3, 1, m.data(), 128, a));
  ASSERT_TRUE(RsaModExpPrivate(base.data(), 200, e3, 1, m.data(), 128, b));
  EXPECT_EQ(ToHex(a, 128), ToHex(b, 128));
  // Bases below m take the division into Montgomery form; m - 1, m and m + 1 sit at its edge.
  std::vector<uint8_t> below = PseudoRandomBytes(128, 94), edge = m;
  below[0] &= 0x7F;
  edge[127] -= 1;
  std::vector<uint8_t> atM = m, aboveM = m;
  aboveM[127] += 1;
  for (const auto* x : {&below, &edge, &atM, &aboveM}) {
    for (const auto& ex : {std::vector<uint8_t>(e65537, e65537 + 3), std::vector<uint8_t>(e3, e3 + 1)}) {
      ASSERT_TRUE(RsaModExpPublic(x->data(), 128, ex.data(), static_cast<i32>(ex.size()), m.data(), 128, a));
      ASSERT_TRUE(RsaModExpPrivate(x->data(), 128, ex.data(), static_cast<i32>(ex.size()), m.data(), 128, b));
      EXPECT_EQ(ToHex(a, 128), ToHex(b, 128));
    }
  }
  auto e = PseudoRandomBytes(40, 92);
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e.data(), 40, m.data(), 128, a));
  ASSERT_TRUE(RsaModExpPrivate(base.data(), 200, e.data(), 40, m.data(), 128, b));
  EXPECT_EQ(ToHex(a, 128), ToHex(b, 128));
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e.data(), 0, m.data(), 128, a));
  EXPECT_EQ(ToHex(a, 128), std::string(254, '0') + "01");
  const u8 one[] = {0, 1};
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e3, 1, one, 2, a));
  EXPECT_EQ(ToHex(a, 2), "0000");
  auto even = m;
  even[127] &= 0xFE;
  EXPECT_FALSE(RsaModExpPublic(base.data(), 200, e3, 1, even.data(), 128, a));
  // 4104-bit moduli take the heap workspace and agree with the general path.
  auto big = PseudoRandomBytes(513, 93);
  big[0] = 0x80;
  big[512] |= 1;
  std::vector<uint8_t> x(513), y(513);
  ASSERT_TRUE(RsaModExpPublic(base.data(), 200, e.data(), 8, big.data(), 513, x.data()));
  ASSERT_TRUE(RsaModExpPrivate(base.data(), 200, e.data(), 8, big.data(), 513, y.data()));
  EXPECT_EQ(ToHex(x), ToHex(y));
}

}  // namespace
