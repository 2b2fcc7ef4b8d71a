// Poly1305 and the ChaCha20-Poly1305 AEAD: the RFC vectors, the BoringSSL and OpenSSL AEAD files and
// Wycheproof on every Poly1305 and ChaCha20 path; streaming equal to one-shot; the refusal rules,
// including seal reporting a refused call (it used to return nothing, so a refusal looked like success).
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CpuPaths.h"
#include "crypto/CryptoVectors.h"
#include "crypto/NChaChaPoly.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCryptoCpu.h"
#include "crypto/NPoly1305.h"

namespace {

std::vector<CpuPath> Paths() {
  return CpuPathsOver({{"ssse3", kCpuSsse3}, {"avx2", kCpuAvx2}, {"avx512", kCpuAvx512F}});
}

const u8* Ptr(const std::vector<u8>& v) { return v.empty() ? nullptr : v.data(); }

// A field that is either hex or a quoted string.
std::vector<u8> Field(const VectorRecord& r, const char* name) {
  const std::string& v = r.at(name);
  if (!v.empty() && v[0] == '"') return std::vector<u8>(v.begin() + 1, v.end() - 1);
  return FromHex(v);
}

void CheckAead(const std::vector<u8>& key, const std::vector<u8>& nonce, const std::vector<u8>& aad,
               const std::vector<u8>& pt, const std::vector<u8>& ct, const std::vector<u8>& tag, bool valid,
               const std::string& id) {
  if (valid) {
    std::vector<u8> out(pt.size() + 1);
    u8 ourTag[16];
    ASSERT_EQ(ChaChaPolySeal(key.data(), nonce.data(), Ptr(aad), static_cast<i32>(aad.size()), Ptr(pt),
                             static_cast<i32>(pt.size()), out.data(), ourTag), 1) << id;
    EXPECT_EQ(ToHex(out.data(), pt.size()), ToHex(ct)) << id;
    EXPECT_EQ(ToHex(ourTag, 16), ToHex(tag)) << id;
  }
  if (tag.size() != 16) return;
  std::vector<u8> plain(ct.size() + 1, 0xEE);
  bool ok = ChaChaPolyOpen(key.data(), nonce.data(), Ptr(aad), static_cast<i32>(aad.size()), Ptr(ct),
                           static_cast<i32>(ct.size()), tag.data(), plain.data());
  EXPECT_EQ(ok, valid) << id;
  if (valid) {
    EXPECT_EQ(ToHex(plain.data(), pt.size()), ToHex(pt)) << id;
  } else {
    EXPECT_EQ(CtIsZero(plain.data(), static_cast<i32>(ct.size())), 1) << id;
  }
}

std::vector<u8> PolyTag(const std::vector<u8>& key, const std::vector<u8>& msg, size_t step) {
  NPoly1305 ctx;
  Poly1305Init(&ctx, key.data());
  for (size_t i = 0; i < msg.size(); i += step)
    Poly1305Update(&ctx, msg.data() + i, static_cast<i32>(std::min(step, msg.size() - i)));
  std::vector<u8> tag(16);
  Poly1305Final(&ctx, tag.data());
  return tag;
}

}  // namespace

TEST(ChaChaPoly, Poly1305VectorsAndStreaming) {
  auto records = ReadVectorRecords(PackageVectorPath("poly1305/rfc7539.txt"));
  ASSERT_GE(records.size(), 5u);
  std::vector<u8> longMsg = PseudoRandomBytes(1000, 11), longKey = PseudoRandomBytes(32, 12);
  std::vector<std::string> longTags;
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    for (const auto& r : records) {
      std::vector<u8> key = FromHex(r.at("KEY")), msg = FromHex(r.at("MSG"));
      for (size_t step : {size_t(1), size_t(16), size_t(1000)})
        EXPECT_EQ(ToHex(PolyTag(key, msg, step)), ToHex(FromHex(r.at("TAG")))) << path.name << " " << r.at("COUNT");
    }
    // 216 bytes at once (AVX2: three groups, one portable block, eight buffered) and byte by byte.
    std::vector<u8> m216(longMsg.begin(), longMsg.begin() + 216);
    EXPECT_EQ(ToHex(PolyTag(longKey, m216, 216)), ToHex(PolyTag(longKey, m216, 1))) << path.name;
    // The largest r the clamp allows over all-ones blocks: the vector kernels' limbs at their bounds.
    std::vector<u8> maxKey(32, 0xFF), ones(2048, 0xFF);
    // A key whose vector sums leave limb 1 of h at 2^26 after one round of carries: the portable path must
    // still read the carry (it once lost it and the tag came out wrong on AVX2 and AVX-512).
    std::vector<u8> carryKey = PseudoRandomBytes(32, 673841), carryMsg = PseudoRandomBytes(1024, 7);
    longTags.push_back(ToHex(PolyTag(longKey, longMsg, 1000)) + ToHex(PolyTag(longKey, longMsg, 129)) +
                       ToHex(PolyTag(maxKey, ones, 2048)) + ToHex(PolyTag(maxKey, ones, 1)) +
                       ToHex(PolyTag(carryKey, carryMsg, 1024)));
  }
  for (size_t i = 1; i < longTags.size(); ++i) EXPECT_EQ(longTags[i], longTags[0]) << Paths()[i].name;
  // Failure marks: a negative length poisons the context, later input cannot revive it.
  NPoly1305 ctx;
  Poly1305Init(&ctx, longKey.data());
  Poly1305Update(&ctx, longMsg.data(), -1);
  Poly1305Update(&ctx, longMsg.data(), 10);
  u8 tag[16];
  memset(tag, 0xEE, 16);
  Poly1305Final(&ctx, tag);
  EXPECT_EQ(CtIsZero(tag, 16), 1);
  Poly1305Init(&ctx, nullptr);
  EXPECT_EQ(ctx.flags, 2u);
  EXPECT_EQ(CtTagEqual(tag, tag, 0), 0);
  EXPECT_EQ(CtTagEqual(tag, tag, 16), 1);
}

// Column sums whose carry back from the top carries on through limb 1 (and, in the second, round the top
// again) end with every limb below 2^26, the same number mod 2^130 - 5.
TEST(ChaChaPoly, Carry26LeavesEveryLimbBelow2To26) {
  const u64 m = (1ull << 26) - 1;
  struct Case {
    u64 sums[5];
    u32 limbs[5];
  } cases[] = {
      {{1ull << 26, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
      {{0, m, 0, 0, 1ull << 50}, {1u << 24, 0, 1, 0, 0}},                   // 5 * 2^24 + m * 2^26
      {{0, m, m, m, (1ull << 50) + m}, {(1u << 24) + 5, 0, 0, 0, 0}},       // 2^130 - 2^26 + 5 * 2^24
  };
  for (const Case& c : cases) {
    u64 s[5];
    memcpy(s, c.sums, sizeof s);
    u32 out[5];
    Poly1305Carry26(s, out);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], c.limbs[i]) << c.sums[4] << " limb " << i;
  }
}

TEST(ChaChaPoly, AeadFilesAndWycheproofOnEveryPath) {
  auto boring = ReadVectorRecords(PackageVectorPath("ciphers/ChaCha20Poly1305/boringssl.txt"));
  auto openssl = ReadVectorRecords(PackageVectorPath("ciphers/ChaCha20Poly1305/openssl.txt"));
  auto wycheproof = ReadWycheproof(TestDataPath("chacha20_poly1305_test.json"));
  ASSERT_GT(boring.size(), 50u);
  ASSERT_GE(openssl.size(), 4u);
  ASSERT_GT(wycheproof.size(), 200u);
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    for (const auto& r : boring)
      CheckAead(Field(r, "KEY"), Field(r, "NONCE"), Field(r, "AD"), Field(r, "IN"), Field(r, "CT"), Field(r, "TAG"),
                true, std::string(path.name) + " boringssl " + r.at("COUNT"));
    for (const auto& r : openssl)
      CheckAead(Field(r, "Key"), Field(r, "IV"), Field(r, "AAD"), Field(r, "Plaintext"), Field(r, "Ciphertext"),
                Field(r, "Tag"), !r.count("Result"), std::string(path.name) + " openssl " + r.at("COUNT"));
    for (const auto& c : wycheproof) {
      std::vector<u8> key = FromHex(c.at("key")), iv = FromHex(c.at("iv"));
      bool valid = c.at("result") == "valid";
      std::string id = std::string(path.name) + " wycheproof " + c.at("tcId");
      if (key.size() != 32 || iv.size() != 12) {
        EXPECT_FALSE(valid) << id;  // other key or nonce sizes are not this AEAD's
        continue;
      }
      CheckAead(key, iv, FromHex(c.at("aad")), FromHex(c.at("msg")), FromHex(c.at("ct")), FromHex(c.at("tag")), valid, id);
    }
  }
}

TEST(ChaChaPoly, SealReportsRefusalsAndOpenNeverReleasesUnverifiedText) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    u8 key[32] = {3}, nonce[12] = {4}, aad[17] = {5};
    std::vector<u8> pt = PseudoRandomBytes(600, 13), ct(600), tag(16);
    ASSERT_EQ(ChaChaPolySeal(key, nonce, aad, 17, pt.data(), 600, ct.data(), tag.data()), 1);

    // In place both ways.
    std::vector<u8> buf(pt);
    u8 tag2[16];
    ASSERT_EQ(ChaChaPolySeal(key, nonce, aad, 17, buf.data(), 600, buf.data(), tag2), 1);
    EXPECT_TRUE(buf == ct);
    EXPECT_EQ(memcmp(tag2, tag.data(), 16), 0);
    ASSERT_TRUE(ChaChaPolyOpen(key, nonce, aad, 17, buf.data(), 600, tag.data(), buf.data()));
    EXPECT_TRUE(buf == pt);

    // A refused seal answers 0, zeroes the tag and leaves the output as it was.
    buf = pt;
    memset(tag2, 0xEE, 16);
    EXPECT_EQ(ChaChaPolySeal(key, nonce, aad, 17, buf.data(), 599, buf.data() + 1, tag2), 0);
    EXPECT_EQ(CtIsZero(tag2, 16), 1);
    EXPECT_TRUE(buf == pt);
    u8 block[80];
    memcpy(block, key, 32);
    EXPECT_EQ(ChaChaPolySeal(block, nonce, nullptr, 0, pt.data(), 40, block + 16, tag2), 0);  // over the key
    u8 tagArea[40];
    EXPECT_EQ(ChaChaPolySeal(key, nonce, nullptr, 0, pt.data(), 30, tagArea + 4, tagArea), 0);  // over the tag
    EXPECT_EQ(ChaChaPolySeal(key, nonce, aad, 17, pt.data(), 20, aad + 2, tag2), 0);  // over the AAD
    EXPECT_EQ(ChaChaPolySeal(key, nonce, nullptr, -1, pt.data(), 20, buf.data(), tag2), 0);
    EXPECT_EQ(ChaChaPolySeal(key, nonce, nullptr, 0, pt.data(), 20, nullptr, tag2), 0);

    // One flipped bit in tag, text or AAD.
    for (int which = 0; which < 3; ++which) {
      std::vector<u8> t(tag), c(ct), out(600, 0xEE);
      u8 a[17];
      memcpy(a, aad, 17);
      if (which == 0) {
        t[15] ^= 1;
      } else if (which == 1) {
        c[599] ^= 1;
      } else {
        a[16] ^= 1;
      }
      EXPECT_FALSE(ChaChaPolyOpen(key, nonce, a, 17, c.data(), 600, t.data(), out.data()));
      EXPECT_EQ(CtIsZero(out.data(), 600), 1);
    }

    // Empty text: the tag of the AAD alone; open with null buffers only checks it.
    ASSERT_EQ(ChaChaPolySeal(key, nonce, aad, 5, nullptr, 0, nullptr, tag2), 1);
    EXPECT_TRUE(ChaChaPolyOpen(key, nonce, aad, 5, nullptr, 0, tag2, nullptr));
    tag2[0] ^= 1;
    EXPECT_FALSE(ChaChaPolyOpen(key, nonce, aad, 5, nullptr, 0, tag2, nullptr));

    // Open refusals: out one byte after the input stays; out over the tag is wiped.
    buf = ct;
    EXPECT_FALSE(ChaChaPolyOpen(key, nonce, aad, 17, buf.data(), 599, tag.data(), buf.data() + 1));
    EXPECT_TRUE(buf == ct);
    u8 both[60];
    memcpy(both, tag.data(), 16);
    EXPECT_FALSE(ChaChaPolyOpen(key, nonce, aad, 17, ct.data(), 40, both, both + 8));
    EXPECT_EQ(CtIsZero(both + 8, 40), 1);
  }
}

// Long messages take the one-pass seal on AVX2 (encrypting 512 bytes while authenticating the 512 before),
// and on AVX-512 sixteen-block passes whose first lane carries the one-time key unless the message fills
// its passes (then the key comes from the single-block core), and Poly1305 two eight-block groups a
// step: lengths around their edges, in place and apart, give the same ciphertext and tag on every path.
TEST(ChaChaPoly, LongSealsEqualOnEveryPath) {
  std::vector<u8> key = PseudoRandomBytes(32, 21), nonce = PseudoRandomBytes(12, 22), aad = PseudoRandomBytes(29, 23);
  std::vector<u8> text = PseudoRandomBytes(5000, 24);
  std::vector<u8> ones(2048, 0xFF);  // all-ones blocks push the accumulator limbs to their bounds
  std::vector<std::string> results;
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    ASSERT_EQ(CpuHasAvx512() == 1, CpuPathHas(path, "avx512")) << path.name;
    ASSERT_EQ(CpuHasAvx2() == 1, CpuPathHas(path, "avx2")) << path.name;
    std::string all;
    for (i32 len : {1, 63, 64, 300, 400, 959, 960, 961, 1024, 1025, 1535, 1536, 1983, 1984, 1985, 2048, 5000}) {
      for (bool inPlace : {false, true}) {
        const std::vector<u8>& src = len == 2048 ? ones : text;
        std::vector<u8> out(src.begin(), src.begin() + len);
        u8 tag[16];
        ASSERT_EQ(ChaChaPolySeal(key.data(), nonce.data(), aad.data(), 29, inPlace ? out.data() : src.data(), len,
                                 out.data(), tag), 1);
        std::vector<u8> plain(static_cast<size_t>(len));
        EXPECT_TRUE(ChaChaPolyOpen(key.data(), nonce.data(), aad.data(), 29, out.data(), len, tag, plain.data()))
            << path.name << " " << len;
        EXPECT_EQ(memcmp(plain.data(), src.data(), static_cast<size_t>(len)), 0) << path.name << " " << len;
        all += ToHex(out) + ToHex(tag, 16);
      }
    }
    results.push_back(all);
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]);
}
