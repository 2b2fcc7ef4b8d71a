// HMAC family: the RFC 2202/4231 vectors and Wycheproof's HMAC-SHA-256/384/512 through every entry point
// (running context fed in pieces, short-message path, one-shots), and the refusals that wipe outputs.
#include <gtest/gtest.h>
#include <string.h>

#include "NClasses/NCpuFeatures.h"
#include "crypto/CryptoVectors.h"
#include "crypto/NConstantTime.h"
#include "crypto/NHmac.h"

namespace {

// Relies on the 64-bit-word hash codes being contiguous from kHashSha384 to kHashSha512_256; a
// code added inside that range would also be sent to the 64-bit contexts.
bool Is64Set(u8 type) { return type >= kHashSha384 && type <= kHashSha512_256; }

// The MAC through a running context, the message fed in pieces of `step` bytes.
std::vector<u8> MacInPieces(u8 type, const std::vector<u8>& key, const std::vector<u8>& msg, size_t step) {
  i32 len = 0;
  u32 st[8];
  u64 st64[8];
  // Called only to learn the digest length; the initial state is thrown away. The 64-bit lookup
  // runs when the 32-bit one refuses the type.
  if (!Hash32InitState(type, &len, nullptr, st)) Hash64InitState(type, &len, st64);
  std::vector<u8> out(static_cast<size_t>(len));
  if (Is64Set(type)) {
    NHmacCtx64 ctx;
    Hmac64Start(&ctx, type, key.data(), static_cast<i32>(key.size()));
    // The last piece may be shorter: 200 bytes with step 64 go in as 64, 64, 64 and 8. An empty
    // message skips Update altogether, and step must not be 0 or the loop would never advance.
    for (size_t i = 0; i < msg.size(); i += step)
      Hmac64Update(&ctx, msg.data() + i, static_cast<i32>(std::min(step, msg.size() - i)));
    Hmac64Final(&ctx, type, out.data(), len);
  } else {
    NHmacCtx32 ctx;
    Hmac32Start(&ctx, type, key.data(), static_cast<i32>(key.size()));
    for (size_t i = 0; i < msg.size(); i += step)
      Hmac32Update(&ctx, msg.data() + i, static_cast<i32>(std::min(step, msg.size() - i)));
    Hmac32Final(&ctx, type, out.data(), len);
  }
  return out;
}

// One-call counterpart of MacInPieces. The message must fit the short-path limit, 55 or 111 bytes.
// Init is checked with EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value.
std::vector<u8> MacShort(u8 type, const std::vector<u8>& key, const std::vector<u8>& msg) {
  // 64 bytes hold the longest digest, SHA-512; the buffer is cut to the key's digestLength
  // afterwards.
  std::vector<u8> out(64, 0xEE);
  if (Is64Set(type)) {
    NHmacKey64 k;
    EXPECT_TRUE(Hmac64Init(&k, type, key.data(), static_cast<i32>(key.size())));
    Hmac64MacShort(&k, msg.data(), static_cast<i32>(msg.size()), out.data());
    out.resize(k.digestLength);
  } else {
    NHmacKey32 k;
    EXPECT_TRUE(Hmac32Init(&k, type, key.data(), static_cast<i32>(key.size())));
    Hmac32MacShort(&k, msg.data(), static_cast<i32>(msg.size()), out.data());
    out.resize(k.digestLength);
  }
  return out;
}

void CheckRfcFile(const char* file, u8 type) {
  auto records = ReadVectorRecords(PackageVectorPath(std::string("HMAC/") + file));
  // A failed ASSERT leaves only this helper, so the calling test still goes on to the next file
  // and restores the CPU mask.
  ASSERT_GE(records.size(), 6u) << file;
  for (const auto& r : records) {
    std::vector<u8> key = FromHex(r.at("Key")), msg = FromHex(r.at("Msg")), md = FromHex(r.at("MD"));
    // RFC 4231 case 5 lists a 128-bit truncation; compare that many bytes.
    for (size_t step : {size_t(1), size_t(7), size_t(64), size_t(1000)}) {
      // Step 7 does not divide the block size: nine pieces give 63 bytes, and the tenth crosses
      // the edge of a 64-byte block. Step 64 is a whole block for the 32-bit hashes and half a
      // block for the 64-bit ones.
      std::vector<u8> mac = MacInPieces(type, key, msg, step);
      // ToHex below reads md.size() bytes from mac, so a shorter MAC has to stop here.
      ASSERT_GE(mac.size(), md.size());
      EXPECT_EQ(ToHex(mac.data(), md.size()), ToHex(md)) << file << " step " << step;
    }
    // The longest message that shares one block with its padding: 55 + 1 marker byte + 8 length
    // bytes = 64, and 111 + 1 + 16 = 128.
    size_t shortLimit = Is64Set(type) ? 111 : 55;
    if (msg.size() <= shortLimit) {
      std::vector<u8> mac = MacShort(type, key, msg);
      EXPECT_EQ(ToHex(mac.data(), md.size()), ToHex(md)) << file << " short";
    }
  }
}

}  // namespace

TEST(Hmac, RfcVectorsOnEveryShaPath) {
  // The first pass leaves all features enabled and the second clears only the kCpuSha bit, so the
  // same vectors also run without the SHA instructions.
  for (u32 mask : {0xFFFFFFFFu, ~(1u << kCpuSha)}) {
    SetCpuFeatureMask(mask);
    CheckRfcFile("rfc-2202-md5.txt", kHashMd5);
    CheckRfcFile("rfc-2202-sha1.txt", kHashSha1);
    CheckRfcFile("rfc-4231-sha224.txt", kHashSha224);
    CheckRfcFile("rfc-4231-sha256.txt", kHashSha256);
    CheckRfcFile("rfc-4231-sha384.txt", kHashSha384);
    CheckRfcFile("rfc-4231-sha512.txt", kHashSha512);
  }
  // The mask outlives the test, so leaving it reduced would affect tests that run later in the
  // same process.
  SetCpuFeatureMask(0xFFFFFFFFu);
}

TEST(Hmac, WycheproofValidAndInvalid) {
  struct {
    const char* file;
    u8 type;
  } files[] = {{"hmac_sha256_test.json", kHashSha256},
               {"hmac_sha384_test.json", kHashSha384},
               {"hmac_sha512_test.json", kHashSha512}};
  for (const auto& f : files) {
    auto cases = ReadWycheproof(TestDataPath(f.file));
    ASSERT_GT(cases.size(), 100u) << f.file;
    for (const auto& c : cases) {
      std::vector<u8> key = FromHex(c.at("key")), msg = FromHex(c.at("msg")), tag = FromHex(c.at("tag"));
      std::vector<u8> mac = MacInPieces(f.type, key, msg, 13);
      // tagSize is in bits and may be less than the full digest: 128 gives 16 bytes, and only that
      // prefix of the MAC is compared.
      size_t tagBytes = static_cast<size_t>(std::stoi(c.at("tagSize")) / 8);
      // Makes sure the comparison below does not read past the end of the tag.
      ASSERT_EQ(tag.size(), tagBytes) << c.at("tcId");
      bool match = CtMemEqual(mac.data(), tag.data(), static_cast<i32>(tagBytes)) == 1;
      EXPECT_EQ(match, c.at("result") == "valid") << f.file << " tcId " << c.at("tcId");
    }
  }
}

TEST(Hmac, KeysOfBlockSizeAndEmptyInputs) {
  // Published HMAC values of empty key and message (RFC 2104 construction, checked against OpenSSL).
  EXPECT_EQ(ToHex(MacInPieces(kHashSha256, {}, {}, 1)),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  EXPECT_EQ(ToHex(MacInPieces(kHashMd5, {}, {}, 1)), "74e6f7298a9c2d168935f58c001bad88");
  // SHA-512/224 and SHA-512/256 (python's hmac over OpenSSL); the 28-byte one ends inside a word.
  std::vector<u8> key(131, 0xAA), msg(200);
  // Consecutive bytes differ, so input that is dropped or reordered between pieces changes the
  // MAC.
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<u8>(i);
  // The 131-byte key exceeds the 128-byte block of these hashes and is therefore hashed first. The
  // 28-byte tag is three 8-byte words plus 4 bytes.
  EXPECT_EQ(ToHex(MacInPieces(kHashSha512_224, key, msg, 5)), "c3ed6e7ad4698ff6e6e41a323c136f19d5d6456808e42ba460c52d05");
  EXPECT_EQ(ToHex(MacInPieces(kHashSha512_256, key, msg, 5)), "9b9a47adce2154d06647725d82aa81a17c0291c95344b83b539ebc44713aaf69");
  // A key of exactly the block size is used as it is; one byte more is hashed first: both differ.
  std::vector<u8> k64(64, 0x11), k65(65, 0x11);
  EXPECT_NE(ToHex(MacInPieces(kHashSha256, k64, msg, 64)), ToHex(MacInPieces(kHashSha256, k65, msg, 64)));
}

// Each refusal is given a nonzero output first, so zeros afterwards show that the call wiped it. A
// context or key that was refused has type kHashNone.
TEST(Hmac, RefusalsWipeOutputsAndPoisonContexts) {
  u8 out[64];
  NHmacCtx32 ctx;
  Hmac32Start(&ctx, kHashSha1, "k", 1);
  memset(out, 0xEE, sizeof out);
  HmacSha256Final(&ctx, out);  // wrong code for the context
  // The wipe covers the 32 bytes of a SHA-256 tag, although the context was started for SHA-1 with
  // its 20-byte digest.
  EXPECT_EQ(CtIsZero(out, 32), 1);
  EXPECT_EQ(ctx.type, kHashNone);
  // offsetof bounds the check to the bytes that precede type, which has its own check above.
  EXPECT_EQ(CtIsZero(&ctx, static_cast<i32>(offsetof(NHmacCtx32, type))), 1);

  Hmac32Start(&ctx, kHashSha256, "k", 1);
  // The negative length spoils the context; the valid Update that follows must not revive it, so
  // Final still yields zeros.
  Hmac32Update(&ctx, "abc", -1);
  Hmac32Update(&ctx, "abc", 3);
  memset(out, 0xEE, sizeof out);
  HmacSha256Final(&ctx, out);
  EXPECT_EQ(CtIsZero(out, 32), 1);

  memset(out, 0xEE, sizeof out);
  // A null key is refused here because its length is 5, not 0.
  HmacSha256(nullptr, 5, "abc", 3, out);
  EXPECT_EQ(CtIsZero(out, 32), 1);

  NHmacKey32 key;
  // SHA-384 belongs to the 64-bit key type, so the 32-bit Init turns it down.
  EXPECT_FALSE(Hmac32Init(&key, kHashSha384, "k", 1));
  EXPECT_EQ(key.type, kHashNone);
  EXPECT_FALSE(Hmac32Init(&key, kHashSha256, "k", -1));
  // Starting from a refused key must fail too and leave the context unusable, instead of computing
  // a MAC from leftover key state.
  EXPECT_FALSE(Hmac32Begin(&ctx, &key));
  EXPECT_EQ(ctx.type, kHashNone);

  // The short path: 55 bytes agree with the running MAC, 56 and -1 write zeros.
  ASSERT_TRUE(Hmac32Init(&key, kHashSha256, "key", 3));
  std::vector<u8> msg(56, 0x5A);
  u8 mac[32];
  Hmac32MacShort(&key, msg.data(), 55, mac);
  EXPECT_EQ(ToHex(mac, 32), ToHex(MacInPieces(kHashSha256, {'k', 'e', 'y'}, std::vector<u8>(55, 0x5A), 7)));
  memset(mac, 0xEE, 32);
  // One byte over the limit: 56 + 1 + 8 = 65 no longer fits a 64-byte block.
  Hmac32MacShort(&key, msg.data(), 56, mac);
  EXPECT_EQ(CtIsZero(mac, 32), 1);
  memset(mac, 0xEE, 32);
  Hmac32MacShort(&key, msg.data(), -1, mac);
  EXPECT_EQ(CtIsZero(mac, 32), 1);

  NHmacKey64 key64;
  ASSERT_TRUE(Hmac64Init(&key64, kHashSha384, "key", 3));
  std::vector<u8> long64(112, 1);
  u8 mac64[48];
  Hmac64MacShort(&key64, long64.data(), 111, mac64);
  EXPECT_EQ(ToHex(mac64, 48), ToHex(MacInPieces(kHashSha384, {'k', 'e', 'y'}, std::vector<u8>(111, 1), 50)));
  // 112 + 1 + 16 = 129 exceeds the 128-byte block. No refill is needed, as mac64 still holds the
  // MAC from the 111-byte call.
  Hmac64MacShort(&key64, long64.data(), 112, mac64);
  EXPECT_EQ(CtIsZero(mac64, 48), 1);
  // Wiping leaves the key with the same type as a refused Init.
  HmacKey64Wipe(&key64);
  EXPECT_EQ(key64.type, kHashNone);
}
