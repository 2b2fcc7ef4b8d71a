/*
 * Checks X25519 key agreement against fixed vectors, algebraic identities and refused inputs, and
 * its field arithmetic at the edges of the prime. Most tests loop over the CPU paths and hold a
 * mask guard for each pass, so the same inputs go through both ladders where the processor has
 * them. The Diffie-Hellman example and the field test set no mask and run on whatever the
 * processor offers. Results are compared as hex strings, so a mismatch prints readable bytes.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "ExpectedSkip.h"
#include "PkVectors.h"
#include "TestBytes.h"
#include "crypto/CpuPaths.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NFe25519.h"
#include "crypto/NX25519.h"

namespace {

std::string Hex32(const u8* p) { return ToHex(p, 32); }

// The ladder on 64-bit limbs (BMI2 and ADX) and on 51-bit limbs.
std::vector<CpuPath> Paths() { return CpuPathsOver({{"adx", kCpuAdx}}); }

TEST(X25519, Rfc7748Vectors) {
  std::string text = ReadTextFile(PackageVectorPath("asymmetric/X25519/rfc7748.txt"));
  auto records = RspRecords(text, "COUNT");
  ASSERT_EQ(records.size(), 3u);
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    // Proves the mask took effect; otherwise both passes could run one ladder and still succeed.
    // The ADX path also needs BMI2, hence the second condition.
    ASSERT_EQ(CpuHasAdx() == 1, CpuPathHas(path, "adx") && HasCpuFeature(kCpuBmi2)) << path.name;
    for (const auto& r : records) {
      auto k = FromHex(r.fields.at("INPUT_SCALAR")), u = FromHex(r.fields.at("INPUT_U"));
      u8 out[32];
      ASSERT_TRUE(X25519(k.data(), u.data(), out));
      EXPECT_EQ(Hex32(out), r.fields.at("OUTPUT_U")) << path.name << " " << r.fields.at("COUNT");
    }
  }
}

TEST(X25519, IteratedVector) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    u8 k[32] = {9}, u[32] = {9}, out[32];
    for (int i = 1; i <= 1000; ++i) {
      X25519Ladder(k, u, out);
      // The old scalar becomes the next peer value, so it must be copied before the result
      // overwrites it. This feeds each output into the next round, and one wrong bit anywhere
      // spoils the final value.
      memcpy(u, k, 32);
      memcpy(k, out, 32);
      if (i == 1) {
        EXPECT_EQ(Hex32(k), "422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079") << path.name;
      }
    }
    EXPECT_EQ(Hex32(k), "684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51") << path.name;
  }
}

// Both ladders agree on pseudo-random scalars and peer values, among them values from p up to 2^256 - 1
// (residues, bit 255 ignored) and all-ones limbs, which push the 64-bit limbs' carries to their ends.
TEST(X25519, LaddersAgree) {
  std::vector<CpuPath> paths = Paths();
  if (paths.size() < 2) EXPECTED_SKIP("one ladder on this processor (no BMI2 and ADX)");
  for (int i = 0; i < 64; ++i) {
    auto k = PseudoRandomBytes(32, 100 + i), u = PseudoRandomBytes(32, 200 + i);
    if (i % 4 == 1) memset(u.data(), 0xFF, 32);
    // Little-endian bytes: with bit 255 ignored this is p + i % 19, since p ends in 0xED in its
    // lowest byte. For example i = 2 gives 0xEF, which is p + 2, i = 18 gives 0xFF, and i = 38
    // gives p itself.
    if (i % 4 == 2) memset(u.data() + 1, 0xFF, 31), u[0] = static_cast<u8>(0xED + i % 19);
    std::string results[2];
    for (size_t p = 0; p < 2; ++p) {
      CpuMaskGuard guard(paths[p].mask);
      u8 out[32];
      X25519Ladder(k.data(), u.data(), out);
      results[p] = Hex32(out);
    }
    EXPECT_EQ(results[0], results[1]) << i;
  }
}

TEST(X25519, DiffieHellmanExample) {
  auto a = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  auto b = FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  u8 pa[32], pb[32], s1[32], s2[32];
  X25519PublicKey(a.data(), pa);
  X25519PublicKey(b.data(), pb);
  EXPECT_EQ(Hex32(pa), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(Hex32(pb), "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  // Each side combines its own scalar with the other's public key, and both must reach the same
  // secret.
  ASSERT_TRUE(X25519(a.data(), pb, s1));
  ASSERT_TRUE(X25519(b.data(), pa, s2));
  EXPECT_EQ(Hex32(s1), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(Hex32(s2), Hex32(s1));
}

TEST(X25519, PeerValueResiduesAndZeroResults) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    auto k = PseudoRandomBytes(32, 7);
    u8 nine[32] = {9}, p9[32], high[32], r1[32], r2[32];
    // p + 9 acts as 9; bit 255 is ignored.
    memcpy(p9, FromHex("f6ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f").data(), 32);
    ASSERT_TRUE(X25519(k.data(), nine, r1));
    ASSERT_TRUE(X25519(k.data(), p9, r2));
    EXPECT_EQ(Hex32(r1), Hex32(r2));
    memcpy(high, nine, 32);
    high[31] |= 0x80;
    ASSERT_TRUE(X25519(k.data(), high, r2));
    EXPECT_EQ(Hex32(r1), Hex32(r2));
    // Clamped bits of the scalar do not matter.
    auto k2 = k;
    // Clamping clears the three lowest bits and bit 255 and sets bit 254. These two flips touch
    // just those five plus nothing else, so k and k2 clamp to one scalar.
    k2[0] ^= 7;
    k2[31] ^= 0xC0;
    ASSERT_TRUE(X25519(k2.data(), nine, r2));
    EXPECT_EQ(Hex32(r1), Hex32(r2));
    // Zero and p give an all-zero secret, refused with out wiped.
    u8 zero[32] = {0};
    auto p = FromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    for (const u8* peer : {static_cast<const u8*>(zero), static_cast<const u8*>(p.data())}) {
      // The filler makes the zeros below evidence of a wipe and not of leftover contents.
      memset(r2, 0xAA, 32);
      EXPECT_FALSE(X25519(k.data(), peer, r2));
      EXPECT_EQ(Hex32(r2), std::string(64, '0'));
    }
    memset(r2, 0xAA, 32);
    EXPECT_FALSE(X25519(nullptr, nine, r2));
    EXPECT_EQ(Hex32(r2), std::string(64, '0'));
    EXPECT_FALSE(X25519(k.data(), nine, nullptr));
  }
}

TEST(X25519, FieldEncodingEdges) {
  const u64 m = (1ull << 51) - 1;
  // Five 51-bit limbs, lowest first: p = 2^255 - 19 has the low limb 2^51 - 19 = m - 18. The
  // encoder must reduce fully, so p becomes 0 and p + 1 becomes 1, while p - 1 stays as it is.
  NFe25519 pm1 = {m - 19, m, m, m, m}, p = {m - 18, m, m, m, m}, p1 = {m - 17, m, m, m, m};
  u8 out[32];
  FeToBytes(out, pm1);
  EXPECT_EQ(Hex32(out), "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  FeToBytes(out, p);
  EXPECT_EQ(Hex32(out), std::string(64, '0'));
  FeToBytes(out, p1);
  EXPECT_EQ(Hex32(out), "01" + std::string(62, '0'));
  NFe25519 one = {1, 0, 0, 0, 0}, inv, z, prod;
  FeInvert(inv, one);
  FeToBytes(out, inv);
  EXPECT_EQ(Hex32(out), "01" + std::string(62, '0'));
  FeFromBytes(z, PseudoRandomBytes(32, 3).data());
  FeInvert(inv, z);
  FeMul(prod, inv, z);
  FeToBytes(out, prod);
  EXPECT_EQ(Hex32(out), "01" + std::string(62, '0'));
}

TEST(X25519, WycheproofVectors) {
  auto tests = WycheproofTests(ReadTextFile(TestDataPath("x25519_test.json")));
  ASSERT_GT(tests.size(), 500u);
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    for (auto& t : tests) {
      auto pub = FromHex(t["public"]), priv = FromHex(t["private"]);
      // X25519 takes no lengths and works on 32-byte values, so shorter inputs would be read past
      // their end.
      if (pub.size() != 32 || priv.size() != 32) continue;
      u8 out[32];
      bool ok = X25519(priv.data(), pub.data(), out);
      std::string want = t["shared"];
      // An all-zero shared secret ("acceptable" with the ZeroSharedSecret flag) is refused here.
      if (want == std::string(64, '0')) {
        EXPECT_FALSE(ok) << t["tcId"];
        continue;
      }
      // The vector's own verdict is not consulted: whatever gives a nonzero secret must be
      // accepted.
      EXPECT_TRUE(ok) << t["tcId"];
      EXPECT_EQ(Hex32(out), want) << t["tcId"];
    }
  }
}

}  // namespace
