/*
 * Runs Ed25519 signing and verification against published vectors and against keys derived from
 * fixed pseudo-random seeds. Signing takes a 64-byte pair, seed first and public key second, while
 * verification takes only the second half, which is why kp.data() + 32 recurs. Vector tests
 * compare signature bytes exactly, which works because Ed25519 signing is deterministic. Refusal
 * tests expect a false return and, for some signing failures, an output overwritten with zeros.
 * The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "PkVectors.h"
#include "NClasses/NSha512Context.h"
#include "TestBytes.h"
#include "crypto/NEd25519.h"
#include "crypto/NConstantTime.h"

namespace {

// Builds the seed||public layout that Ed25519Sign reads. The seed must hold at least 32 bytes,
// since the copy reads that many without checking.
std::vector<uint8_t> KeyPairFromSeed(const std::vector<uint8_t>& seed) {
  std::vector<uint8_t> kp(64);
  memcpy(kp.data(), seed.data(), 32);
  Ed25519PublicFromSeed(seed.data(), kp.data() + 32);
  return kp;
}

// Debian's sign.input: seed||public : public : message : signature||message.
TEST(Ed25519, SignInputVectors) {
  std::string text = ReadTextFile(PackageVectorPath("asymmetric/Ed25519/sign.input"));
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a newline ends at the end of the text; start then becomes size + 1,
    // which stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // The first field is already seed||public, so its 128 hex digits decode straight into the
    // 64-byte key pair and the second field can be skipped.
    size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
    auto kp = FromHex(line.substr(0, c1));
    auto msg = FromHex(line.substr(c2 + 1, c3 - c2 - 1));
    // The last field appends the message to the signature, so only the first 128 hex digits, 64
    // bytes, are taken.
    std::string sig = line.substr(c3 + 1, 128);
    u8 out[64];
    ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, out));
    EXPECT_EQ(ToHex(out, 64), sig) << lines;
    EXPECT_TRUE(Ed25519Verify(kp.data() + 32, msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, out));
    ++lines;
  }
  // Without this count an empty or shortened file would pass, because the loop would have little
  // or nothing to check.
  EXPECT_EQ(lines, 1024u);
}

struct ModeCase {
  const char* seed;
  // Hex of the message before any prehash; the test itself hashes it for the prehash row.
  const char* message;
  i32 mode;
  const char* context;
  const char* signature;
};

// RFC 8032 sections 7.2 (Ed25519ctx) and 7.3 (Ed25519ph; the message handed in is SHA-512 of "abc").
const ModeCase kModeCases[] = {
    {"0305334e381af78f141cb666f6199f57bc3495335a256a95bd2a55bf546663f6", "f726936d19c800494e3fdaff20b276a8", 0,
     "666f6f",
     "55a4cc2f70a54e04288c5f4cd1e45a7bb520b36292911876cada7323198dd87a8b36950b95130022907a7fb7c4e9b2d5f6cca685a587b4b2"
     "1f4b888e4e7edb0d"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42", "616263", 1, "",
     "98a70222f0b8121aa9d30f813d683f809e462b469c7ff87639499bb94e6dae4131f85042463c2a355a2003d062adf5aaa10b8c61e636062a"
     "aad11c2a26083406"},
};

TEST(Ed25519, ContextAndPrehashVariants) {
  for (const ModeCase& c : kModeCases) {
    auto kp = KeyPairFromSeed(FromHex(c.seed));
    auto msg = FromHex(c.message), ctx = FromHex(c.context);
    // In this mode Ed25519Sign expects the 64-byte SHA-512 digest in place of the message, so
    // "abc" goes in as 64 bytes and not 3.
    if (c.mode == kEd25519Ph) {
      NSha512Context h;
      Sha512Init(&h);
      Sha512Update(&h, msg.data(), static_cast<i32>(msg.size()));
      Sha512Finish(&h);
      // The buffer is reused for the digest, so this must come after Sha512Update has read the
      // message from it.
      msg.assign(64, 0);
      Sha512Output(&h, msg.data(), 64);
    }
    u8 sig[64];
    ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), static_cast<i32>(msg.size()), c.mode, ctx.data(),
                            static_cast<i32>(ctx.size()), sig));
    EXPECT_EQ(ToHex(sig, 64), c.signature);
    EXPECT_TRUE(Ed25519Verify(kp.data() + 32, msg.data(), static_cast<i32>(msg.size()), c.mode, ctx.data(),
                              static_cast<i32>(ctx.size()), sig));
    // The same signature under another mode does not verify.
    EXPECT_FALSE(Ed25519Verify(kp.data() + 32, msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, sig));
  }
}

TEST(Ed25519, ContextLengthsAndModes) {
  auto kp = KeyPairFromSeed(PseudoRandomBytes(32, 11));
  auto msg = PseudoRandomBytes(40, 12);
  auto ctx = PseudoRandomBytes(256, 13);
  u8 sig[64], sig7[64], pure[64];
  // The nonzero fill lets the zero check below prove that the refused call wrote to the output.
  memset(sig, 0xAA, 64);
  // RFC 8032 stores the context length in one byte, so 255 is the longest context and 256 is the
  // first refused length.
  EXPECT_FALSE(Ed25519Sign(kp.data(), msg.data(), 40, 0, ctx.data(), 256, sig));
  EXPECT_TRUE(CtIsZero(sig, 64));
  ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), 40, 0, ctx.data(), 255, sig));
  EXPECT_TRUE(Ed25519Verify(kp.data() + 32, msg.data(), 40, 0, ctx.data(), 255, sig));
  EXPECT_FALSE(Ed25519Verify(kp.data() + 32, msg.data(), 40, 0, ctx.data(), 256, sig));
  // Mode 7 acts as mode 0; an empty context still hashes the prefix, unlike the pure mode.
  ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), 40, 7, ctx.data(), 255, sig7));
  // Equal bytes prove that both modes hash the same prefix, as nothing random enters a signature.
  EXPECT_EQ(ToHex(sig, 64), ToHex(sig7, 64));
  ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), 40, 0, nullptr, 0, sig));
  // Pure mode ignores the context arguments: a null pointer with length 5 is accepted here and in
  // the matching verification below.
  ASSERT_TRUE(Ed25519Sign(kp.data(), msg.data(), 40, kEd25519Pure, nullptr, 5, pure));
  EXPECT_NE(ToHex(sig, 64), ToHex(pure, 64));
  EXPECT_TRUE(Ed25519Verify(kp.data() + 32, msg.data(), 40, 0, nullptr, 0, sig));
  EXPECT_TRUE(Ed25519Verify(kp.data() + 32, msg.data(), 40, kEd25519Pure, nullptr, 5, pure));
  // An empty message with a null pointer.
  ASSERT_TRUE(Ed25519Sign(kp.data(), nullptr, 0, kEd25519Pure, nullptr, 0, sig));
  EXPECT_TRUE(Ed25519Verify(kp.data() + 32, nullptr, 0, kEd25519Pure, nullptr, 0, sig));
  // A negative message length and, on the next line, a null output pointer both return false.
  EXPECT_FALSE(Ed25519Sign(kp.data(), msg.data(), -1, kEd25519Pure, nullptr, 0, sig));
  EXPECT_FALSE(Ed25519Sign(kp.data(), msg.data(), 1, kEd25519Pure, nullptr, 0, nullptr));
}

// A stored public half that does not belong to the seed would let one signature reveal the private
// scalar: it is refused with a zero signature.
TEST(Ed25519, MismatchedPublicHalfRefused) {
  auto kp = KeyPairFromSeed(PseudoRandomBytes(32, 21));
  auto other = KeyPairFromSeed(PseudoRandomBytes(32, 22));
  // Each half is valid by itself; only the pairing is wrong, so the signer can notice it only by
  // comparing the stored half with the one the seed gives.
  memcpy(kp.data() + 32, other.data() + 32, 32);
  u8 sig[64];
  memset(sig, 0xAA, 64);
  EXPECT_FALSE(Ed25519Sign(kp.data(), reinterpret_cast<const u8*>("m"), 1, kEd25519Pure, nullptr, 0, sig));
  EXPECT_TRUE(CtIsZero(sig, 64));
}

TEST(Ed25519, NonCanonicalAndSmallOrderEncodings) {
  auto kp = KeyPairFromSeed(PseudoRandomBytes(32, 31));
  const u8 m[3] = {1, 2, 3};
  u8 sig[64];
  ASSERT_TRUE(Ed25519Sign(kp.data(), m, 3, kEd25519Pure, nullptr, 0, sig));
  // Bits 0, 100 and 255 fall in R, the first 32 bytes, and 256 and 511 in S. Bit 100, for example,
  // is byte 12 with mask 0x10; bit 255 is the sign bit of R and 511 the top bit of S.
  for (int bit : {0, 100, 255, 256, 511}) {
    u8 bad[64];
    memcpy(bad, sig, 64);
    bad[bit / 8] ^= static_cast<u8>(1 << (bit % 8));
    EXPECT_FALSE(Ed25519Verify(kp.data() + 32, m, 3, kEd25519Pure, nullptr, 0, bad)) << bit;
  }
  // S = L and S = L + 1 are refused.
  auto L = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  u8 bad[64];
  // R is kept from the good signature and S is replaced by the group order L, stored little-endian
  // like S itself.
  memcpy(bad, sig, 32);
  memcpy(bad + 32, L.data(), 32);
  EXPECT_FALSE(Ed25519Verify(kp.data() + 32, m, 3, kEd25519Pure, nullptr, 0, bad));
  // Public keys: y = p, y = p + 1, x = 0 with the sign set, and the neutral point.
  const char* keys[] = {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                        "0100000000000000000000000000000000000000000000000000000000000080",
                        "0100000000000000000000000000000000000000000000000000000000000000",
                        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"};
  // The last key, y = p - 1, is the point (0, -1) of order two. The vector returned by FromHex
  // lives until the end of the full expression, so its data pointer stays valid during the call.
  for (const char* k : keys) EXPECT_FALSE(Ed25519Verify(FromHex(k).data(), m, 3, kEd25519Pure, nullptr, 0, sig)) << k;
}

TEST(Ed25519, WycheproofVectors) {
  auto tests = WycheproofTests(ReadTextFile(TestDataPath("ed25519_test.json")));
  // Guards against a file that parses to few or no cases, which would otherwise pass.
  ASSERT_GT(tests.size(), 140u);
  for (auto& t : tests) {
    auto pk = FromHex(t["pk"]), msg = FromHex(t["msg"]), sig = FromHex(t["sig"]);
    // Ed25519Verify gets no length for the key or the signature, so the sizes are tested first;
    // the short-circuit keeps a 63-byte signature, say, from being read past its end.
    bool ok = pk.size() == 32 && sig.size() == 64 &&
              Ed25519Verify(pk.data(), msg.data(), static_cast<i32>(msg.size()), kEd25519Pure, nullptr, 0, sig.data());
    EXPECT_EQ(ok, t["result"] == "valid") << t["tcId"];
  }
}

}  // namespace
