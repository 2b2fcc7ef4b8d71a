// AES: the NIST ECB known answers and RFC 3686 counter-mode vectors on both back ends, keystreams that
// agree between the back ends, and the key, counter and overlap rules.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CpuPaths.h"
#include "crypto/CryptoVectors.h"
#include "crypto/NAes.h"
#include "crypto/NConstantTime.h"

namespace {

std::vector<CpuPath> Paths() { return CpuPathsOver({{"aesni", kCpuAesNi}}); }

}  // namespace

TEST(Aes, NistEcbFilesOnBothBackEnds) {
  const char* kinds[] = {"GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT"};
  for (const CpuPath& path : Paths()) {
    // The mask must be in place before AesSetKey, because the context records its back end when
    // the key is set.
    CpuMaskGuard guard(path.mask);
    size_t checked = 0;
    for (const char* kind : kinds) {
      for (const char* bits : {"128", "192", "256"}) {
        std::string file = std::string("ciphers/AES/ECB/ECB") + kind + bits + ".rsp";
        for (const auto& r : ReadVectorRecords(PackageVectorPath(file))) {
          if (!r.count("KEY")) continue;
          std::vector<u8> key = FromHex(r.at("KEY")), pt = FromHex(r.at("PLAINTEXT")), ct = FromHex(r.at("CIPHERTEXT"));
          NAesContext ctx;
          AesCtxInit(&ctx);
          ASSERT_EQ(AesSetKey(&ctx, key.data(), static_cast<i32>(key.size())), 1);
          // A mask of all ones hides no CPU feature, so AES-NI is expected; any other mask here
          // stands for the portable code.
          EXPECT_EQ(ctx.backend, path.mask == 0xFFFFFFFFu ? kAesBackendNi : kAesBackendSoft) << path.name;
          std::vector<u8> out(pt.size());
          // ECB encrypts each 16-byte block on its own, so the longer messages are simply walked
          // block by block.
          for (size_t i = 0; i < pt.size(); i += 16) AesEncryptBlock(&ctx, pt.data() + i, out.data() + i);
          ASSERT_EQ(ToHex(out), ToHex(ct)) << path.name << " " << file << " " << r.at("COUNT");
          AesCtxDestroy(&ctx);
          ++checked;
        }
      }
    }
    // Keeps the test from passing when the files yield few or no records.
    EXPECT_GT(checked, 1000u);
  }
}

TEST(Aes, CounterModeVectorsAndAgreementBetweenBackEnds) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    for (const char* bits : {"128", "192", "256"}) {
      std::string file = std::string("ciphers/AES/CTR/aes-") + bits + "-ctr.txt";
      auto records = ReadVectorRecords(PackageVectorPath(file));
      ASSERT_GE(records.size(), 3u);
      for (const auto& r : records) {
        std::vector<u8> key = FromHex(r.at("KEY")), iv = FromHex(r.at("IV")), pt = FromHex(r.at("PLAINTEXT"));
        NAesContext ctx;
        ASSERT_EQ(AesSetKey(&ctx, key.data(), static_cast<i32>(key.size())), 1);
        std::vector<u8> out(pt.size());
        AesCtrXor(&ctx, iv.data(), pt.data(), static_cast<i32>(pt.size()), out.data());
        EXPECT_EQ(ToHex(out), ToHex(FromHex(r.at("CIPHERTEXT")))) << path.name << " " << file;
      }
    }
  }
  // Every pass size of both back ends: 1..300 bytes, each key size, the same keystream.
  std::vector<u8> in = PseudoRandomBytes(300, 1);
  for (i32 keyLen : {16, 24, 32}) {
    std::vector<u8> key = PseudoRandomBytes(static_cast<size_t>(keyLen), 2);
    std::vector<std::vector<u8>> results;
    for (const CpuPath& path : Paths()) {
      CpuMaskGuard guard(path.mask);
      NAesContext ctx;
      ASSERT_EQ(AesSetKey(&ctx, key.data(), keyLen), 1);
      std::vector<u8> all;
      // Every length from 1 to 200, then steps of 7: 207, 214 and so on up to 298.
      for (i32 len = 1; len <= 300; len += (len < 200 ? 1 : 7)) {
        u8 counter[16];
        memset(counter, 0xA5, 12);
        // The first three blocks use the values ending in fd, fe and ff, so the fourth block, from
        // byte 49 on, is the first after the wrap.
        memcpy(counter + 12, "\xff\xff\xff\xfd", 4);  // wraps within the longer runs
        std::vector<u8> out(static_cast<size_t>(len));
        AesCtrXor(&ctx, counter, in.data(), len, out.data());
        all.insert(all.end(), out.begin(), out.end());
        // The counter is compared as well, so the back ends must also agree on how far a partial
        // last block moves it.
        all.insert(all.end(), counter, counter + 16);
      }
      results.push_back(all);
    }
    for (size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(results[i] == results[0]) << keyLen;
  }
}

TEST(Aes, KeyCounterAndOverlapRules) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    NAesContext ctx;
    u8 key[32] = {1, 2, 3};
    u8 block[16];
    memset(block, 0xEE, 16);
    // 20 bytes is no AES key size. The refused context must then encrypt to zeros, which the 0xEE
    // fill makes visible, instead of leaving the old bytes as if they were ciphertext.
    EXPECT_EQ(AesSetKey(&ctx, key, 20), 0);
    AesEncryptBlock(&ctx, key, block);
    EXPECT_EQ(CtIsZero(block, 16), 1) << path.name;

    ASSERT_EQ(AesSetKey(&ctx, key, 16), 1);
    u8 in[64], sep[64];
    for (int i = 0; i < 64; ++i) in[i] = static_cast<u8>(i);
    AesEncryptBlock(&ctx, in, sep);
    memcpy(block, in, 16);
    AesEncryptBlock(&ctx, block, block);  // in place
    EXPECT_EQ(memcmp(block, sep, 16), 0);

    u8 counter[16] = {};
    memset(counter + 12, 0xFF, 4);
    u8 out[17];
    AesCtrXor(&ctx, counter, in, 17, out);  // two counter values, the first wraps
    // 17 bytes use up two counter values. The last four bytes go from ffffffff to 0 and then to 1,
    // and no carry reaches the twelve bytes before them.
    EXPECT_EQ(ToHex(counter, 16), "00000000000000000000000000000001");

    u8 buf[64];
    memcpy(buf, in, 64);
    memset(counter, 0, 16);
    // Output one byte ahead would overwrite input that has not been read yet, so the call is
    // refused as a whole.
    AesCtrXor(&ctx, counter, buf, 40, buf + 1);  // partial overlap: nothing written, counter kept
    EXPECT_EQ(memcmp(buf, in, 64), 0);
    EXPECT_EQ(CtIsZero(counter, 16), 1);
    // The refused call left the counter at zero, so this run starts where counter2 does and must
    // give the same bytes as the separate output in ref.
    AesCtrXor(&ctx, counter, buf, 40, buf);  // exact in place
    u8 counter2[16] = {};
    u8 ref[40];
    AesCtrXor(&ctx, counter2, in, 40, ref);
    EXPECT_EQ(memcmp(buf, ref, 40), 0);
    AesCtxWipe(&ctx);
    // After the wipe the context must name no back end and no rounds, so it no longer looks like
    // one with a key set.
    EXPECT_EQ(ctx.backend, kAesNone);
    EXPECT_EQ(ctx.rounds, 0);
  }
}
