// SHA-3 and SHAKE: the NIST short, long and variable-output files through the one-shots and the
// incremental object (fed in pieces), and the state rules (truncation, invalid type, after final).
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CryptoVectors.h"
#include "crypto/NConstantTime.h"
#include "crypto/NKeccak.h"

namespace {

// Cuts msg into pieces of step bytes, the last one shorter: 20 bytes with step 7 go in as 7, 7 and
// 6. An empty msg makes no absorb call at all, so final then runs straight after init.
std::vector<u8> Incremental(u32 type, const std::vector<u8>& msg, size_t step, size_t outLen) {
  NKeccak k;
  KeccakInit(&k, type);
  for (size_t i = 0; i < msg.size(); i += step)
    KeccakAbsorb(&k, msg.data() + i, static_cast<i32>(std::min(step, msg.size() - i)));
  std::vector<u8> out(outLen);
  KeccakFinal(&k, out.data(), static_cast<i32>(outLen));
  return out;
}

// Rate and domain for the one-shot sponge, by type.
void CheckFile(const char* file, u32 type, i32 rate, u8 domain, size_t digestLen) {
  auto records = ReadVectorRecords(PackageVectorPath(file));
  // A file that is missing or parsed to almost nothing must fail here, since the loop below would
  // otherwise pass without testing anything.
  ASSERT_GT(records.size(), 10u) << file;
  size_t checked = 0;
  for (const auto& r : records) {
    if (!r.count("Msg")) continue;
    std::vector<u8> msg = FromHex(r.at("Msg"));
    // Len counts bits. A record without it takes the length from its hex, two digits per byte.
    size_t bits = r.count("Len") ? std::stoul(r.at("Len")) : msg.size() * 8;
    if (bits % 8) continue;  // bit-oriented messages are not byte strings
    // With Len 0 this empties the message, whatever placeholder byte Msg holds.
    msg.resize(bits / 8);
    std::string want = r.count("MD") ? r.at("MD") : r.at("Output");
    // The expected hex fixes how much output is asked for, so one loop serves fixed digests and
    // outputs of varying length.
    size_t outLen = want.size() / 2;
    std::vector<u8> out(outLen);
    KeccakSponge(rate, domain, msg.data(), static_cast<i32>(msg.size()), out.data(), static_cast<i32>(outLen));
    EXPECT_EQ(ToHex(out), want) << file << " len " << bits;
    for (size_t step : {size_t(1), size_t(7)}) {
      if (step == 1 && msg.size() > 400) continue;  // byte-wise feeding of long messages adds nothing
      EXPECT_EQ(ToHex(Incremental(type, msg, step, outLen)), want) << file << " step " << step;
    }
    // The fixed-size one-shots write 32 or 64 bytes into out, so they run just for the matching
    // digest length. SHAKE callers pass 0 and skip both branches.
    if (digestLen == 32 && domain == 0x06) {
      Sha3_256(msg.data(), static_cast<i32>(msg.size()), out.data());
      EXPECT_EQ(ToHex(out), want);
    }
    if (digestLen == 64 && domain == 0x06) {
      Sha3_512(msg.data(), static_cast<i32>(msg.size()), out.data());
      EXPECT_EQ(ToHex(out), want);
    }
    if (type == kKeccakShake256) {
      Shake256(msg.data(), static_cast<i32>(msg.size()), out.data(), static_cast<i32>(outLen));
      EXPECT_EQ(ToHex(out), want);
    }
    ++checked;
  }
  EXPECT_GT(checked, 10u) << file;
}

}  // namespace

TEST(Keccak, Sha3Files) {
  const char* sizes[] = {"224", "256", "384", "512"};
  const i32 rates[] = {144, 136, 104, 72};
  // The index doubles as the type passed to KeccakInit, so both arrays must stay in the order of
  // the type numbers.
  for (int i = 0; i < 4; ++i) {
    for (const char* kind : {"ShortMsg", "LongMsg"}) {
      std::string file = std::string("hashes/SHA3/SHA3_") + sizes[i] + kind + ".rsp";
      // The capacity is twice the digest, so the digest length is (200 - rate) / 2: rate 136 gives
      // 32 and rate 72 gives 64.
      CheckFile(file.c_str(), static_cast<u32>(i), rates[i], 0x06, static_cast<size_t>(200 - rates[i]) / 2);
    }
  }
}

TEST(Keccak, ShakeFiles) {
  for (const char* kind : {"ShortMsg", "LongMsg", "VariableOut"}) {
    CheckFile((std::string("hashes/SHAKE/SHAKE128") + kind + ".rsp").c_str(), kKeccakShake128, 168, 0x1F, 0);
    CheckFile((std::string("hashes/SHAKE/SHAKE256") + kind + ".rsp").c_str(), kKeccakShake256, 136, 0x1F, 0);
  }
}

TEST(Keccak, SqueezeStreamsAndStateRules) {
  // One byte of the 168-byte block is left, so the padding is the single byte 0x1F ^ 0x80 = 0x9F.
  std::vector<u8> msg(167, 0x3C);  // rate - 1: domain byte and 0x80 share the last byte
  std::vector<u8> whole(1000);
  NKeccak k;
  KeccakInit(&k, kKeccakShake128);
  KeccakAbsorb(&k, msg.data(), 167);
  KeccakSqueeze(&k, whole.data(), 1000);
  KeccakInit(&k, kKeccakShake128);
  KeccakAbsorb(&k, msg.data(), 167);
  std::vector<u8> pieces(1000);
  // Six calls, five of 168 bytes and a last one of 160, must continue one stream across block
  // boundaries.
  for (int i = 0; i < 1000; i += 168) KeccakSqueeze(&k, pieces.data() + i, std::min(168, 1000 - i));
  EXPECT_EQ(ToHex(pieces), ToHex(whole));
  std::vector<u8> oneShot(1000);
  KeccakSponge(168, 0x1F, msg.data(), 167, oneShot.data(), 1000);
  EXPECT_EQ(ToHex(oneShot), ToHex(whole));
  u8 after[16];
  KeccakFinal(&k, after, 16);
  // Refilled after final, so the zeros checked below must come from the squeeze.
  memset(after, 0xEE, sizeof after);
  KeccakSqueeze(&k, after, 16);  // finished: zeros
  EXPECT_EQ(CtIsZero(after, 16), 1);

  u8 digest[64];
  memset(digest, 0xEE, sizeof digest);
  KeccakInit(&k, kKeccakSha3_256);
  KeccakFinal(&k, digest, 64);  // 32 digest bytes, the rest wiped
  EXPECT_EQ(ToHex(digest, 32), "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a");
  EXPECT_EQ(CtIsZero(digest + 32, 32), 1);

  memset(digest, 0xEE, sizeof digest);
  // Type 8 is not accepted. The absorb and final that follow must still be harmless, with final
  // writing zeros over the 0xEE fill.
  KeccakInit(&k, 8);
  KeccakAbsorb(&k, "abc", 3);
  KeccakFinal(&k, digest, 32);
  EXPECT_EQ(CtIsZero(digest, 32), 1);

  memset(digest, 0xEE, sizeof digest);
  // A null pointer with a nonzero length gives a zeroed digest, while null with length 0 counts as
  // an empty message and is hashed normally.
  Sha3_256(nullptr, 3, digest);
  EXPECT_EQ(CtIsZero(digest, 32), 1);
  Sha3_512(nullptr, 0, digest);
  EXPECT_EQ(ToHex(digest, 4), "a69f73cc");
  // Keccak-256 with the pre-standard domain byte (the empty-string value used by Ethereum).
  KeccakInit(&k, kKeccak256);
  // The init before this also makes the object usable again after the refused type 8.
  KeccakFinal(&k, digest, 32);
  EXPECT_EQ(ToHex(digest, 32), "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
}
