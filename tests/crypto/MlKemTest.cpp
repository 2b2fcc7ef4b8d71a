/*
 * Checks ML-KEM-768 key generation, encapsulation and decapsulation, and its hybrid with X25519,
 * against Wycheproof vectors and against values the tests rebuild from hashes. Vector files pass
 * through Cases into maps of hex strings, which are decoded and compared as hex again. The server
 * side is assembled in Encapsulate from SHA-3 and the inner encryption, and its ciphertexts feed
 * the decapsulation tests. The calls take bare pointers to fixed sizes (ek 1184, dk 2400,
 * ciphertext 1088, secret 32), so vector lengths that can vary are checked before a call.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "PkVectors.h"
#include "TestBytes.h"
#include "crypto/NKeccak.h"
#include "crypto/NMlKem.h"
#include "crypto/NMlKemInternal.h"
#include "crypto/NX25519.h"

namespace {

// Group-level fields are merged into each map, and a field that a test lacks keeps the value last
// seen before it in the file.
std::vector<std::map<std::string, std::string>> Cases(const char* name) {
  return WycheproofTests(ReadTextFile(TestDataPath(name)));
}

// The encapsulation a server performs, from a chosen message m.
void Encapsulate(const u8* ek, const u8* m, u8* c, u8* k) {
  // input is m || H(ek), and its SHA3-512 gives kr: the first 32 bytes are the shared secret, the
  // last 32 the encryption randomness. The ciphertext is thus fully determined by ek and m, which
  // lets it be compared with vectors.
  u8 input[64], kr[64];
  memcpy(input, m, 32);
  Sha3_256(ek, 1184, input + 32);
  Sha3_512(input, 64, kr);
  KpkeEncrypt(ek, m, kr + 32, c);
  memcpy(k, kr, 32);
}

TEST(MlKem, KeyGenerationFromSeeds) {
  auto cases = Cases("mlkem_768_keygen_seed_test.json");
  ASSERT_EQ(cases.size(), 100u);
  for (auto& t : cases) {
    // The 64-byte seed is d followed by z.
    auto seed = FromHex(t["seed"]);
    std::vector<uint8_t> ek(1184), dk(2400);
    ASSERT_TRUE(MlKemKeyGen(seed.data(), seed.data() + 32, ek.data(), dk.data()));
    EXPECT_EQ(ToHex(ek), t["ek"]) << t["tcId"];
    EXPECT_EQ(ToHex(dk), t["dk"]) << t["tcId"];
    // dk holds the 1152-byte secret vector, ek, H(ek) at 1152 + 1184 = 2336, and z at 2368, ending
    // at 2400.
    EXPECT_EQ(memcmp(dk.data() + 1152, ek.data(), 1184), 0);
  }
}

TEST(MlKem, EncapsulationVectors) {
  int valid = 0;
  for (auto& t : Cases("mlkem_768_encaps_test.json")) {
    auto ek = FromHex(t["ek"]), m = FromHex(t["m"]);
    // Invalid cases are keys the modulus check refuses (or of the wrong length).
    bool usable = ek.size() == 1184 && m.size() == 32 && MlKemCheckEkModulus(ek.data());
    // The lengths were tested first because the modulus check reads 1184 bytes. Acceptance must
    // match the file both ways.
    ASSERT_EQ(usable, t["result"] == "valid") << t["tcId"];
    if (!usable) continue;
    u8 c[1088], k[32];
    Encapsulate(ek.data(), m.data(), c, k);
    EXPECT_EQ(ToHex(c, 1088), t["c"]) << t["tcId"];
    EXPECT_EQ(ToHex(k, 32), t["K"]) << t["tcId"];
    ++valid;
  }
  // The exact count shows that no valid vector was skipped.
  EXPECT_EQ(valid, 133);
}

TEST(MlKem, DecapsulationVectors) {
  int checked = 0;
  for (auto& t : Cases("mlkem_768_test.json")) {
    auto seed = FromHex(t["seed"]), c = FromHex(t["c"]);
    // The fixed-size interface cannot take a seed or ciphertext of another length: those cases are
    // refused before any call.
    bool sized = seed.size() == 64 && c.size() == 1088;
    if (!sized) {
      EXPECT_EQ(t["result"], "invalid") << t["tcId"];
      continue;
    }
    std::vector<uint8_t> ek(1184), dk(2400);
    ASSERT_TRUE(MlKemKeyGen(seed.data(), seed.data() + 32, ek.data(), dk.data()));
    EXPECT_EQ(ToHex(ek), t["ek"]) << t["tcId"];
    u8 k[32];
    ASSERT_TRUE(MlKemDecaps(dk.data(), c.data(), k));
    EXPECT_EQ(ToHex(k, 32), t["K"]) << t["tcId"];
    EXPECT_EQ(t["result"], "valid");
    ++checked;
  }
  EXPECT_EQ(checked, 153);
  checked = 0;
  for (auto& t : Cases("mlkem_768_semi_expanded_decaps_test.json")) {
    auto dk = FromHex(t["dk"]), c = FromHex(t["c"]);
    u8 k[32];
    // The && order keeps wrong sizes away from the call, and k is compared just when decapsulation
    // succeeded.
    bool ok = dk.size() == 2400 && c.size() == 1088 && MlKemDecaps(dk.data(), c.data(), k);
    EXPECT_EQ(ok, t["result"] == "valid") << t["tcId"];
    if (ok) {
      EXPECT_EQ(ToHex(k, 32), t["K"]) << t["tcId"];
    }
    ++checked;
  }
  EXPECT_EQ(checked, 9);
}

TEST(MlKem, ImplicitRejectionAndKeyChecks) {
  auto d = PseudoRandomBytes(32, 1), z = PseudoRandomBytes(32, 2), m = PseudoRandomBytes(32, 3);
  std::vector<uint8_t> ek(1184), dk(2400);
  ASSERT_TRUE(MlKemKeyGen(d.data(), z.data(), ek.data(), dk.data()));
  u8 c[1088], k[32], got[32];
  Encapsulate(ek.data(), m.data(), c, k);
  ASSERT_TRUE(MlKemDecaps(dk.data(), c, got));
  EXPECT_EQ(ToHex(got, 32), ToHex(k, 32));
  // A flipped ciphertext bit gives SHAKE256(z || c), and still true.
  for (int bit : {0, 4000, 8703}) {
    // Bits 0, 4000 and 8703 fall in bytes 0, 500 and 1087, so both ends of the ciphertext and its
    // middle are covered.
    u8 bad[1088], input[32 + 1088], want[32];
    memcpy(bad, c, 1088);
    bad[bit / 8] ^= static_cast<u8>(1 << (bit % 8));
    memcpy(input, z.data(), 32);
    memcpy(input + 32, bad, 1088);
    Shake256(input, sizeof input, want, 32);
    ASSERT_TRUE(MlKemDecaps(dk.data(), bad, got));
    EXPECT_EQ(ToHex(got, 32), ToHex(want, 32)) << bit;
  }
  // A stored H(ek) off by one bit, or an embedded ek value of q, is refused with the secret zeroed.
  auto badHash = dk;
  badHash[2336] ^= 1;
  // The 0xAA fill shows that the zeros come from the refused call.
  memset(got, 0xAA, 32);
  EXPECT_FALSE(MlKemDecaps(badHash.data(), c, got));
  EXPECT_EQ(ToHex(got, 32), std::string(64, '0'));
  auto badModulus = dk;
  badModulus[1152] = 0x01;  // first 12-bit value = 0xD01 = 3329
  // The low nibble of the second byte holds the top four bits of the first value. The high nibble
  // belongs to the next value and is kept.
  badModulus[1153] = (badModulus[1153] & 0xF0) | 0x0D;
  // The hash is recomputed over the altered key, so the refusal must come from the modulus check
  // and not from the hash comparison.
  Sha3_256(badModulus.data() + 1152, 1184, badModulus.data() + 2336);
  EXPECT_FALSE(MlKemDecaps(badModulus.data(), c, got));
  // Overlapping outputs are refused and nothing is written.
  std::vector<uint8_t> both(3000, 0x5A);
  EXPECT_FALSE(MlKemKeyGen(d.data(), z.data(), both.data(), both.data() + 1000));
  EXPECT_EQ(both[0], 0x5A);
  u8 cc[1088];
  memcpy(cc, c, 1088);
  // The output would land inside the ciphertext, at bytes 10 to 41, so comparing the whole buffer
  // shows that nothing was written.
  EXPECT_FALSE(MlKemDecaps(dk.data(), cc, cc + 10));
  EXPECT_EQ(memcmp(cc, c, 1088), 0);
}

TEST(MlKem, HybridKeyShare) {
  auto xPriv = PseudoRandomBytes(32, 7), d = PseudoRandomBytes(32, 8), z = PseudoRandomBytes(32, 9);
  std::vector<uint8_t> share(1216), dk(2400);
  ASSERT_TRUE(HybridKeyShareGenerate(xPriv.data(), d.data(), z.data(), share.data(), dk.data()));
  // The client share is ek followed by the X25519 public key, 1184 + 32 = 1216 bytes.
  EXPECT_EQ(memcmp(share.data(), dk.data() + 1152, 1184), 0);
  u8 xPub[32];
  X25519PublicKey(xPriv.data(), xPub);
  EXPECT_EQ(memcmp(share.data() + 1184, xPub, 32), 0);
  // The server: encapsulate to ek, answer with its own X25519 key.
  auto serverX = PseudoRandomBytes(32, 10), m = PseudoRandomBytes(32, 11);
  // The server share has the same order: 1088 ciphertext bytes, then a 32-byte X25519 key.
  std::vector<uint8_t> serverShare(1120);
  u8 k[32], xs[32];
  Encapsulate(share.data(), m.data(), serverShare.data(), k);
  X25519PublicKey(serverX.data(), serverShare.data() + 1088);
  ASSERT_TRUE(X25519(serverX.data(), xPub, xs));
  u8 secret[64];
  ASSERT_TRUE(HybridSharedSecret(serverShare.data(), xPriv.data(), dk.data(), secret));
  // The ML-KEM secret comes first and the X25519 secret second; swapping the halves would break
  // agreement with the peer.
  EXPECT_EQ(ToHex(secret, 32), ToHex(k, 32));
  EXPECT_EQ(ToHex(secret + 32, 32), ToHex(xs, 32));
  // A low-order X25519 share fails and leaves the output alone.
  memset(serverShare.data() + 1088, 0, 32);
  // The ciphertext and dk are still good here, so the failure comes from the X25519 half alone.
  memset(secret, 0x77, 64);
  EXPECT_FALSE(HybridSharedSecret(serverShare.data(), xPriv.data(), dk.data(), secret));
  EXPECT_EQ(secret[0], 0x77);
}

}  // namespace
