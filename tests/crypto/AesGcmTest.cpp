// AES-GCM: NIST's encrypt and decrypt files (with their FAIL cases) and Wycheproof on every combination
// of AES-NI/bitsliced and PCLMUL/portable GHASH, and on the VAES seal and both encodings of the AES-NI
// one, long and random seals compared across them, and the refusal rules of seal and open.
// test-option: timeout:600
#include <gtest/gtest.h>
#include <string.h>

#include "crypto/CpuPaths.h"
#include "crypto/CryptoVectors.h"
#include "crypto/NAesGcm.h"
#include "crypto/NConstantTime.h"
#include "crypto/NCryptoCpu.h"

namespace {

// Every combination of AES-NI and PCLMUL, the portable code last. With both, the first path takes the
// best seal here; the paths after it hide VAES (the AES-NI one-pass seal) and then AVX as well (that
// seal without the VEX encoding).
std::vector<CpuPath> Paths() {
  std::vector<CpuPath> paths = CpuPathsOver({{"aesni", kCpuAesNi}, {"pclmul", kCpuPclmul}});
  if (!CpuPathHas(paths[0], "aesni") || !CpuPathHas(paths[0], "pclmul")) return paths;
  const CpuPath best = paths[0];
  const u32 noVaes = best.mask & ~(1u << kCpuVaes);
  std::vector<CpuPath> ni;
  if (CpuHasVaesGcm()) ni.push_back({best.name + "-vaes", noVaes});
  if (CpuHasAvx()) ni.push_back({best.name + "-vaes-avx", noVaes & ~(1u << kCpuAvx)});
  paths.insert(paths.begin() + 1, ni.begin(), ni.end());
  return paths;
}

const u8* Ptr(const std::vector<u8>& v) { return v.empty() ? nullptr : v.data(); }

// Seal gives the ciphertext and tag (a NIST tag shorter than 16 bytes is our tag's prefix); open accepts
// a full-length valid tag and refuses a FAIL case with a zeroed output.
void CheckNistFile(const std::string& file, size_t stride) {
  static std::map<std::string, std::vector<VectorRecord>> cache;  // each file parsed once for all paths
  if (!cache.count(file)) cache[file] = ReadVectorRecords(PackageVectorPath(file));
  const auto& records = cache[file];
  ASSERT_GT(records.size(), 1000u) << file;
  size_t index = 0, opened = 0;
  for (const auto& r : records) {
    if (!r.count("Key") || (index++ % stride) != 0) continue;
    std::vector<u8> key = FromHex(r.at("Key")), iv = FromHex(r.at("IV")), aad = FromHex(r.at("AAD"));
    std::vector<u8> pt = r.count("PT") ? FromHex(r.at("PT")) : std::vector<u8>();
    std::vector<u8> ct = FromHex(r.at("CT")), tag = FromHex(r.at("Tag"));
    bool fail = r.count("FAIL") != 0;
    if (!fail) {
      std::vector<u8> out(pt.size());
      u8 ourTag[16];
      ASSERT_EQ(AesGcmSeal(key.data(), static_cast<i32>(key.size()), iv.data(), static_cast<i32>(iv.size()), Ptr(aad),
                           static_cast<i32>(aad.size()), Ptr(pt), static_cast<i32>(pt.size()), out.empty() ? nullptr : out.data(),
                           ourTag), 1);
      ASSERT_EQ(ToHex(out), ToHex(ct)) << file << " " << r.at("Count");
      ASSERT_EQ(ToHex(ourTag, tag.size()), ToHex(tag)) << file << " " << r.at("Count");
    }
    if (tag.size() != 16) continue;  // open takes full tags only
    std::vector<u8> out(ct.size(), 0xEE);
    i32 ok = AesGcmOpen(key.data(), static_cast<i32>(key.size()), iv.data(), static_cast<i32>(iv.size()), Ptr(aad),
                        static_cast<i32>(aad.size()), Ptr(ct), static_cast<i32>(ct.size()), tag.data(),
                        out.empty() ? nullptr : out.data());
    ASSERT_EQ(ok, fail ? 0 : 1) << file << " " << r.at("Count");
    if (fail) {
      EXPECT_EQ(CtIsZero(Ptr(out), static_cast<i32>(out.size())), 1);
    } else {
      EXPECT_EQ(ToHex(out), ToHex(pt));
    }
    ++opened;
  }
  EXPECT_GT(opened, 10u);
}

}  // namespace

TEST(AesGcm, NistFilesOnEveryPath) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    // The paths with both AES-NI and PCLMUL take every case; the others every ninth, which still covers
    // each key, IV, text, AAD and tag length section of the files.
    size_t stride = CpuPathHas(path, "aesni") && CpuPathHas(path, "pclmul") ? 1 : 9;
    for (const char* bits : {"128", "192", "256"}) {
      CheckNistFile(std::string("ciphers/AES/GCM/gcmEncryptExtIV") + bits + ".rsp", stride);
      CheckNistFile(std::string("ciphers/AES/GCM/gcmDecrypt") + bits + ".rsp", stride);
    }
  }
}

TEST(AesGcm, WycheproofOnEveryPath) {
  auto cases = ReadWycheproof(TestDataPath("aes_gcm_test.json"));
  ASSERT_GT(cases.size(), 200u);
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    for (const auto& c : cases) {
      std::vector<u8> key = FromHex(c.at("key")), iv = FromHex(c.at("iv")), aad = FromHex(c.at("aad"));
      std::vector<u8> msg = FromHex(c.at("msg")), ct = FromHex(c.at("ct")), tag = FromHex(c.at("tag"));
      bool valid = c.at("result") == "valid";
      std::string id = std::string(path.name) + " tcId " + c.at("tcId");
      bool usable = !iv.empty() && tag.size() == 16 && (key.size() == 16 || key.size() == 24 || key.size() == 32);
      std::vector<u8> out(msg.size() + 1);
      u8 ourTag[16];
      i32 sealed = AesGcmSeal(key.data(), static_cast<i32>(key.size()), Ptr(iv), static_cast<i32>(iv.size()), Ptr(aad),
                              static_cast<i32>(aad.size()), Ptr(msg), static_cast<i32>(msg.size()), out.data(), ourTag);
      if (!usable) {
        // Empty IVs and short tags are not ours to accept: seal refuses an empty IV, open needs 16 bytes.
        EXPECT_FALSE(valid && iv.empty()) << id;
        continue;
      }
      ASSERT_EQ(sealed, 1) << id;
      if (valid) {
        EXPECT_EQ(ToHex(out.data(), msg.size()), ToHex(ct)) << id;
        EXPECT_EQ(ToHex(ourTag, 16), ToHex(tag)) << id;
      }
      std::vector<u8> plain(ct.size() + 1, 0xEE);
      i32 ok = AesGcmOpen(key.data(), static_cast<i32>(key.size()), iv.data(), static_cast<i32>(iv.size()), Ptr(aad),
                          static_cast<i32>(aad.size()), Ptr(ct), static_cast<i32>(ct.size()), tag.data(), plain.data());
      EXPECT_EQ(ok, valid ? 1 : 0) << id;
      if (valid) {
        EXPECT_EQ(ToHex(plain.data(), msg.size()), ToHex(msg)) << id;
      } else {
        EXPECT_EQ(CtIsZero(plain.data(), static_cast<i32>(ct.size())), 1) << id;
      }
    }
  }
}

TEST(AesGcm, BackEndsAgreeOnEveryRemainder) {
  std::vector<u8> key = PseudoRandomBytes(32, 3), iv = PseudoRandomBytes(16, 4), data = PseudoRandomBytes(80, 5);
  std::vector<std::vector<u8>> results;
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    std::vector<u8> all;
    for (i32 len = 0; len <= 80; ++len) {
      for (i32 ivLen : {1, 12, 16}) {
        u8 out[80], tag[16];
        ASSERT_EQ(AesGcmSeal(key.data(), 32, iv.data(), ivLen, data.data(), 80 - len, data.data(), len, out, tag), 1);
        all.insert(all.end(), out, out + len);
        all.insert(all.end(), tag, tag + 16);
      }
    }
    results.push_back(all);
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_TRUE(results[i] == results[0]) << i;
}

// Texts and AAD around the sixteen-block passes of the VAES seal and the eight-block ones of the AES-NI
// seal, in place and apart: the same ciphertext and tag on every path, and open gives the text back.
TEST(AesGcm, LongSealsAgreeOnEveryPath) {
  std::vector<u8> key = PseudoRandomBytes(32, 31), iv = PseudoRandomBytes(12, 32), aad = PseudoRandomBytes(600, 33);
  std::vector<u8> text = PseudoRandomBytes(16384 + 77, 34);
  std::vector<std::string> results;
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    std::string all;
    for (i32 len : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 255, 256, 257, 300, 511, 512, 513, 1024, 4103, 16384 + 77}) {
      for (i32 aadLen : {0, 13, 255, 256, 600}) {
        if (aadLen > 13 && len % 64 != 1) continue;  // long AAD with a few text lengths only
        for (i32 keyLen : {16, 32}) {
          bool inPlace = (len + aadLen + keyLen) % 2 == 0;
          std::vector<u8> out(text.begin(), text.begin() + len);
          u8 tag[16];
          ASSERT_EQ(AesGcmSeal(key.data(), keyLen, iv.data(), 12, Ptr(aad), aadLen, inPlace ? Ptr(out) : text.data(), len,
                               out.empty() ? nullptr : out.data(), tag), 1);
          std::vector<u8> plain(static_cast<size_t>(len));
          EXPECT_EQ(AesGcmOpen(key.data(), keyLen, iv.data(), 12, Ptr(aad), aadLen, Ptr(out), len, tag,
                               plain.empty() ? nullptr : plain.data()), 1)
              << path.name << " " << len << " " << aadLen;
          EXPECT_TRUE(std::equal(plain.begin(), plain.end(), text.begin())) << path.name << " " << len;
          all += ToHex(out) + ToHex(tag, 16);
        }
      }
    }
    results.push_back(all);
  }
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << Paths()[i].name;
}

// Random keys of each size, texts up to 3000 bytes and AAD up to 300, sealed apart or in place: every
// path gives the portable code's ciphertext and tag.
TEST(AesGcm, RandomSealsMatchThePortableCode) {
  const std::vector<CpuPath> paths = Paths();
  std::vector<u8> lengths = PseudoRandomBytes(4 * 150, 41);
  for (int round = 0; round < 150; ++round) {
    const u8* r = lengths.data() + 4 * round;
    const i32 keyLen = 16 + 8 * (r[0] % 3);
    const i32 len = (r[1] | (r[2] << 8)) % 3001;
    const i32 aadLen = round % 4 == 0 ? 0 : r[3] * 300 / 255;
    std::vector<u8> key = PseudoRandomBytes(32, 1000 + round), iv = PseudoRandomBytes(12, 2000 + round);
    std::vector<u8> aad = PseudoRandomBytes(static_cast<size_t>(aadLen), 3000 + round);
    std::vector<u8> text = PseudoRandomBytes(static_cast<size_t>(len), 4000 + round);
    std::string want;
    for (auto path = paths.rbegin(); path != paths.rend(); ++path) {
      CpuMaskGuard guard(path->mask);
      std::vector<u8> out(text);
      u8 tag[16];
      bool inPlace = round % 2 == 1;
      ASSERT_EQ(AesGcmSeal(key.data(), keyLen, iv.data(), 12, Ptr(aad), aadLen, inPlace ? Ptr(out) : Ptr(text), len,
                           out.empty() ? nullptr : out.data(), tag),
                1);
      std::string got = ToHex(out) + ToHex(tag, 16);
      if (path == paths.rbegin()) want = got;
      EXPECT_EQ(got, want) << path->name << " key " << keyLen << " text " << len << " aad " << aadLen;
    }
  }
}

TEST(AesGcm, RefusalsAndInPlaceUse) {
  for (const CpuPath& path : Paths()) {
    CpuMaskGuard guard(path.mask);
    SCOPED_TRACE(path.name);
    u8 key[32] = {7}, iv[12] = {9}, aad[5] = {1, 2, 3, 4, 5};
    u8 pt[40], buf[80], tag[16], tag2[16];
    for (int i = 0; i < 40; ++i) pt[i] = static_cast<u8>(i);
    ASSERT_EQ(AesGcmSeal128(key, iv, aad, 5, pt, 40, buf, tag), 1);
    u8 ct[40];
    memcpy(ct, buf, 40);

    // In place both ways.
    memcpy(buf, pt, 40);
    ASSERT_EQ(AesGcmSeal128(key, iv, aad, 5, buf, 40, buf, tag2), 1);
    EXPECT_EQ(memcmp(buf, ct, 40), 0);
    EXPECT_EQ(memcmp(tag, tag2, 16), 0);
    ASSERT_EQ(AesGcmOpen128(key, iv, aad, 5, buf, 40, tag, buf), 1);
    EXPECT_EQ(memcmp(buf, pt, 40), 0);

    // One flipped bit in tag, text or AAD: refused, output zero.
    for (int which = 0; which < 3; ++which) {
      u8 t[16], c[40], a[5], out[40];
      memcpy(t, tag, 16);
      memcpy(c, ct, 40);
      memcpy(a, aad, 5);
      if (which == 0) {
        t[3] ^= 0x10;
      } else if (which == 1) {
        c[39] ^= 0x10;
      } else {
        a[0] ^= 0x10;
      }
      memset(out, 0xEE, 40);
      EXPECT_EQ(AesGcmOpen128(key, iv, a, 5, c, 40, t, out), 0);
      EXPECT_EQ(CtIsZero(out, 40), 1);
    }

    // Output one byte after the input: seal zeroes the tag and leaves the output; open leaves it too.
    memcpy(buf, pt, 40);
    memset(tag2, 0xEE, 16);
    EXPECT_EQ(AesGcmSeal128(key, iv, aad, 5, buf, 40, buf + 1, tag2), 0);
    EXPECT_EQ(CtIsZero(tag2, 16), 1);
    EXPECT_EQ(memcmp(buf, pt, 40), 0);
    memcpy(buf, ct, 40);
    EXPECT_EQ(AesGcmOpen128(key, iv, aad, 5, buf, 40, tag, buf + 1), 0);
    EXPECT_EQ(memcmp(buf, ct, 40), 0);

    // Output over the key or the tag: refused; open wipes that output.
    u8 block[64];
    memset(block, 0xEE, sizeof block);
    memcpy(block, key, 16);
    EXPECT_EQ(AesGcmSeal128(block, iv, nullptr, 0, pt, 20, block + 8, tag2), 0);
    u8 both[56];
    memcpy(both, tag, 16);
    EXPECT_EQ(AesGcmOpen128(key, iv, aad, 5, ct, 40, both, both + 8), 0);
    EXPECT_EQ(CtIsZero(both + 8, 40), 1);

    // Bad key length, IV length 0, empty everything.
    memset(tag2, 0xEE, 16);
    EXPECT_EQ(AesGcmSeal(key, 20, iv, 12, nullptr, 0, pt, 40, buf, tag2), 0);
    EXPECT_EQ(CtIsZero(tag2, 16), 1);
    memset(buf, 0xEE, 40);
    EXPECT_EQ(AesGcmOpen(key, 20, iv, 12, nullptr, 0, ct, 40, tag, buf), 0);
    EXPECT_EQ(CtIsZero(buf, 40), 1);
    EXPECT_EQ(AesGcmSeal(key, 16, iv, 0, nullptr, 0, pt, 40, buf, tag2), 0);
    ASSERT_EQ(AesGcmSeal256(key, iv, nullptr, 0, nullptr, 0, nullptr, tag2), 1);
    EXPECT_EQ(AesGcmOpen256(key, iv, nullptr, 0, nullptr, 0, tag2, nullptr), 1);
    // The empty message's tag is AES_K(J0).
    NAesContext ctx;
    AesSetKey(&ctx, key, 32);
    u8 j0[16];
    memcpy(j0, iv, 12);
    memcpy(j0 + 12, "\0\0\0\1", 4);
    AesEncryptBlock(&ctx, j0, j0);
    EXPECT_EQ(memcmp(j0, tag2, 16), 0);
  }
}
