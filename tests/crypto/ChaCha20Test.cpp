// ChaCha20: the RFC 7539/8439 vectors and longer inputs on the scalar, SSSE3 and AVX2 paths, which must
// agree byte for byte, and the counter, length and overlap rules.
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CpuPaths.h"
#include "crypto/CryptoVectors.h"
#include "crypto/NChaCha20.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCryptoCpu.h"

namespace {

// Runnable on/off combinations, the one with the most features on first and the fully portable one
// last. Building the list resets the feature mask to all ones, so it must not be called while a
// CpuMaskGuard is alive.
std::vector<CpuPath> Paths() {
  return CpuPathsOver({{"ssse3", kCpuSsse3}, {"avx2", kCpuAvx2}, {"avx512", kCpuAvx512F}});
}

}  // namespace

TEST(ChaCha20, RfcVectorsOnEveryPath) {
  auto records = ReadVectorRecords(PackageVectorPath("ciphers/ChaCha20/rfc7539.txt"));
  ASSERT_GE(records.size(), 3u);
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    for (const auto& r : records) {
      std::vector<u8> key = FromHex(r.at("KEY")), nonce = FromHex(r.at("NONCE"));
      std::vector<u8> pt = FromHex(r.at("PLAINTEXT")), ct = FromHex(r.at("CIPHERTEXT"));
      u32 counter = static_cast<u32>(std::stoul(r.at("INITIAL_BLOCK_COUNTER")));
      std::vector<u8> out(pt.size());
      ASSERT_TRUE(ChaCha20Xor(key.data(), nonce.data(), counter, pt.data(), static_cast<i32>(pt.size()), out.data()));
      EXPECT_EQ(ToHex(out), ToHex(ct)) << path.name << " " << r.at("COUNT");
      // XOR with zeros leaves the bare keystream, so the first 64 ciphertext bytes must equal
      // block 0 from ChaCha20Block.
      if (counter == 0) {
        u8 block[64];
        ChaCha20Block(key.data(), nonce.data(), 0, block);
        EXPECT_EQ(ToHex(block, 64), ToHex(ct.data(), 64));  // the plaintext is zero
      }
    }
  }
}

TEST(ChaCha20, PathsAgreeOnEveryChunkShape) {
  std::vector<u8> key = PseudoRandomBytes(32, 7), nonce = PseudoRandomBytes(12, 8), in = PseudoRandomBytes(2100, 9);
  std::vector<std::vector<u8>> results;
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    // The path name and the switches must agree, or two entries could run the same code and their
    // equal results would prove nothing.
    ASSERT_EQ(CpuHasAvx512() == 1, CpuPathHas(path, "avx512")) << path.name;
    ASSERT_EQ(CpuHasAvx2() == 1, CpuPathHas(path, "avx2")) << path.name;
    ASSERT_EQ(CpuHasSsse3() == 1, CpuPathHas(path, "ssse3")) << path.name;
    std::vector<u8> all;
    // Lengths sit around multiples of 64, 256, 512 and 1024, so whole chunks and partial tails
    // both occur.
    for (i32 len : {1, 63, 64, 65, 255, 256, 300, 511, 512, 513, 767, 1000, 1023, 1024, 1025, 1100, 2047, 2100}) {
      std::vector<u8> out(static_cast<size_t>(len));
      // 2100 bytes take 33 blocks, counters 0xFFFFFF00 to 0xFFFFFF20, so even the longest run
      // stays short of the last counter.
      ASSERT_TRUE(ChaCha20Xor(key.data(), nonce.data(), 0xFFFFFF00u, in.data(), len, out.data()));
      all.insert(all.end(), out.begin(), out.end());
      std::vector<u8> inPlace(in.begin(), in.begin() + len);
      ASSERT_TRUE(ChaCha20Xor(key.data(), nonce.data(), 0xFFFFFF00u, inPlace.data(), len, inPlace.data()));
      EXPECT_TRUE(inPlace == out) << path.name << " " << len;
    }
    results.push_back(all);
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(results[i] == results[0]) << Paths()[i].name;
}

TEST(ChaCha20, CounterLengthAndOverlapRules) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    u8 key[32] = {1}, nonce[12] = {2};
    std::vector<u8> in(1024, 0x5A), out(1024, 0xEE);
    EXPECT_TRUE(ChaCha20Xor(key, nonce, 0, nullptr, 0, nullptr));
    // The last counter value still gives one whole block; the 65 bytes below would need a second.
    EXPECT_TRUE(ChaCha20Xor(key, nonce, 0xFFFFFFFFu, in.data(), 64, out.data()));
    for (i32 len : {65, 600}) {  // past the last counter: refused with the output zeroed
      std::fill(out.begin(), out.end(), 0xEE);
      EXPECT_FALSE(ChaCha20Xor(key, nonce, 0xFFFFFFFFu, in.data(), len, out.data()));
      EXPECT_EQ(CtIsZero(out.data(), len), 1);
    }
    // Two counters remain, 0xFFFFFFFE and 0xFFFFFFFF, so 128 bytes fit and byte 129 would need a
    // third.
    EXPECT_TRUE(ChaCha20Xor(key, nonce, 0xFFFFFFFEu, in.data(), 128, out.data()));
    EXPECT_FALSE(ChaCha20Xor(key, nonce, 0xFFFFFFFEu, in.data(), 129, out.data()));
    EXPECT_FALSE(ChaCha20Xor(key, nonce, 0, in.data(), -1, out.data()));
    EXPECT_FALSE(ChaCha20Xor(key, nonce, 0, nullptr, 5, out.data()));
    EXPECT_FALSE(ChaCha20Xor(nullptr, nonce, 0, in.data(), 5, out.data()));
    std::vector<u8> buf(in);
    // Output one byte after the input is a partial overlap. Unlike the counter refusal, this one
    // must leave the buffer alone, since zeroing the output would destroy the input.
    EXPECT_FALSE(ChaCha20Xor(key, nonce, 0, buf.data(), 600, buf.data() + 1));
    EXPECT_TRUE(buf == in);
    u8 block[64];
    memset(block, 0xEE, 64);
    ChaCha20Block(nullptr, nonce, 0, block);
    EXPECT_EQ(CtIsZero(block, 64), 1);
  }
}
