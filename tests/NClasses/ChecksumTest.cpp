#include <gtest/gtest.h>

#include <cpuid.h>

#include <vector>

#include "ExpectedSkip.h"
#include "NClasses/NAdler32.h"
#include "NClasses/NCpuFeatures.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NCrc32c.h"
#include "TestBytes.h"

namespace {

struct FeatureMask {
  explicit FeatureMask(u32 mask) { SetCpuFeatureMask(mask); }
  ~FeatureMask() { SetCpuFeatureMask(0xFFFFFFFFu); }
};

bool ProcessorHasSse42() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 20));
}

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(((i * i + 7 * i) >> 3) & 0xFF);
  return v;
}

// The published check values (CRC catalogue "check", RFC 1950 example) and long inputs whose values come
// from zlib (CRC-32, Adler-32) and a bitwise CRC-32C: all-0xFF bytes drive the Adler sums to their
// largest values between reductions.
TEST(ChecksumTest, KnownValues) {
  const char* digits = "123456789";
  EXPECT_EQ(0xCBF43926u, Crc32Update(digits, 9, 0));
  EXPECT_EQ(0xCBF43926u, Crc32(digits, 9, 0));
  EXPECT_EQ(0xE3069283u, Crc32cUpdate(digits, 9, 0));
  EXPECT_EQ(0x091E01DEu, Adler32Update(digits, 9, 1));

  std::vector<uint8_t> ff(100000, 0xFF), pat = Pattern(100000);
  struct Case {
    const std::vector<uint8_t>* data;
    u32 crc32, crc32c, adler;
  };
  const Case cases[] = {{&ff, 0x68c6cec4u, 0x2f0b8293u, 0x149a302cu}, {&pat, 0xb365d593u, 0x0a38369bu, 0xf1209d4bu}};
  for (u32 mask : {0xFFFFFFFFu, ~(1u << kCpuPclmul)}) {
    FeatureMask guard(mask);
    for (const Case& c : cases) {
      i32 n = static_cast<i32>(c.data->size());
      EXPECT_EQ(c.crc32, Crc32Update(c.data->data(), n, 0));
      EXPECT_EQ(c.crc32c, Crc32cUpdate(c.data->data(), n, 0));
      EXPECT_EQ(c.crc32c, Crc32cUpdatePortable(c.data->data(), n, 0));
      EXPECT_EQ(c.adler, Adler32Update(c.data->data(), n, 1));
    }
  }
}

TEST(ChecksumTest, NothingToDoReturnsPrevious) {
  for (u32 prev : {0u, 1u, 0xDEADBEEFu}) {
    EXPECT_EQ(prev, Crc32Update(nullptr, 5, prev));
    EXPECT_EQ(prev, Crc32Update("x", 0, prev));
    EXPECT_EQ(prev, Crc32Update("x", -1, prev));
    EXPECT_EQ(prev, Crc32cUpdate(nullptr, 5, prev));
    EXPECT_EQ(prev, Crc32cUpdate("x", -1, prev));
    EXPECT_EQ(prev, Adler32Update(nullptr, 5, prev));
    EXPECT_EQ(prev, Adler32Update("x", 0, prev));
  }
}

// Every split of a stream gives the value of the whole, across the sizes where the implementations
// change strategy (single byte, under 16, 64-byte folds, 240-byte lanes, 5552-byte Adler runs).
TEST(ChecksumTest, PiecesGiveTheWholeValue) {
  std::vector<uint8_t> data = PseudoRandomBytes(12000, 5);
  const i32 n = static_cast<i32>(data.size());
  u32 crc = Crc32Update(data.data(), n, 0), crcc = Crc32cUpdate(data.data(), n, 0);
  u32 adler = Adler32Update(data.data(), n, 1);
  for (i32 split : {1, 2, 9, 15, 16, 63, 64, 65, 239, 240, 256, 1000, 5552, 5553, 11999}) {
    EXPECT_EQ(crc, Crc32Update(data.data() + split, n - split, Crc32Update(data.data(), split, 0))) << split;
    EXPECT_EQ(crcc, Crc32cUpdate(data.data() + split, n - split, Crc32cUpdate(data.data(), split, 0))) << split;
    EXPECT_EQ(adler, Adler32Update(data.data() + split, n - split, Adler32Update(data.data(), split, 1))) << split;
  }
  // Byte by byte exercises the single-byte shortcut of Adler-32 from every running value.
  u32 a = 1;
  for (i32 i = 0; i < n; ++i) a = Adler32Update(data.data() + i, 1, a);
  EXPECT_EQ(adler, a);
}

TEST(ChecksumTest, Crc32CarrylessPathMatchesTables) {
  if (!HasCpuFeature(kCpuPclmul)) EXPECTED_SKIP("processor without PCLMULQDQ");
  std::vector<uint8_t> data = PseudoRandomBytes(1004, 9);
  for (int offset = 0; offset < 4; ++offset) {
    for (i32 n = 0; n <= 1000; ++n) {
      u32 prev = static_cast<u32>(n) * 0x9E3779B9u;
      u32 fast = Crc32Update(data.data() + offset, n, prev);
      FeatureMask guard(~(1u << kCpuPclmul));
      ASSERT_EQ(Crc32Update(data.data() + offset, n, prev), fast) << n << " at offset " << offset;
    }
  }
}

// The vector path against the scalar one: every length and alignment around its 64-byte steps, and long
// runs of 0xFF bytes (the largest lane sums) across the points where the lanes are folded.
TEST(ChecksumTest, Adler32Avx2MatchesScalar) {
  if (!HasCpuFeature(kCpuAvx2)) EXPECTED_SKIP("processor without AVX2");
  std::vector<uint8_t> data = PseudoRandomBytes(1004, 21);
  for (int offset = 0; offset < 4; ++offset) {
    for (i32 n = 0; n <= 1000; ++n) {
      u32 prev = (static_cast<u32>(n) * 7919u % 65521u) << 16 | static_cast<u32>(n) * 104729u % 65521u;
      ASSERT_EQ(Adler32UpdatePortable(data.data() + offset, n, prev), Adler32UpdateAvx2(data.data() + offset, n, prev))
          << n << " at offset " << offset;
    }
  }
  std::vector<uint8_t> ff(200000, 0xFF);
  for (i32 n : {32768 - 64, 32768, 32768 + 64 + 17, 65536 * 3 + 5, 200000}) {
    u32 prev = 0xFFF0FFF0u;
    ASSERT_EQ(Adler32UpdatePortable(ff.data(), n, prev), Adler32UpdateAvx2(ff.data(), n, prev)) << n;
    ASSERT_EQ(Adler32UpdatePortable(data.data(), 1000, 1), Adler32Update(data.data(), 1000, 1));
  }
}

// The long-input paths against the tables: the 512-bit folds (from 512 bytes on); with the wide registers
// masked off, the eight 128-bit lanes of CRC-32 (from 256 bytes) and the three long CRC32-instruction
// lanes of CRC-32C (from 2040 bytes); and with PCLMULQDQ masked off too. The lengths straddle the points
// where each hands over to the next.
TEST(ChecksumTest, LongInputPathsMatchTables) {
  if (!HasCpuFeature(kCpuPclmul)) EXPECTED_SKIP("processor without PCLMULQDQ");
  std::vector<uint8_t> data = PseudoRandomBytes(20000, 17);
  for (i32 n : {63, 64, 255, 256, 383, 384, 511, 512, 513, 767, 768, 1023, 1024, 1040, 1100, 2039, 2040, 2041, 2047,
                4079, 4080, 4096, 4999, 6120, 6127, 16384, 19990}) {
    for (int offset = 0; offset < 2; ++offset) {
      u32 prev = static_cast<u32>(n) * 0x9E3779B9u;
      u32 crc = Crc32Update(data.data() + offset, n, prev);
      u32 crcc = Crc32cUpdate(data.data() + offset, n, prev);
      ASSERT_EQ(Crc32cUpdatePortable(data.data() + offset, n, prev), crcc) << n;
      FeatureMask guard(~((1u << kCpuVpclmul) | (1u << kCpuAvx512F)));
      ASSERT_EQ(crc, Crc32Update(data.data() + offset, n, prev)) << n;
      ASSERT_EQ(crcc, Crc32cUpdate(data.data() + offset, n, prev)) << n;
      FeatureMask tables(~(1u << kCpuPclmul));
      ASSERT_EQ(crc, Crc32Update(data.data() + offset, n, prev)) << n;
      ASSERT_EQ(crcc, Crc32cUpdate(data.data() + offset, n, prev)) << n;
    }
  }
}

TEST(ChecksumTest, Crc32cSse42MatchesTables) {
  if (!ProcessorHasSse42()) EXPECTED_SKIP("processor without SSE4.2");
  std::vector<uint8_t> data = PseudoRandomBytes(1004, 13);
  for (int offset = 0; offset < 4; ++offset) {
    for (i32 n = 0; n <= 1000; ++n) {
      u32 prev = static_cast<u32>(n) * 0x9E3779B9u;
      ASSERT_EQ(Crc32cUpdatePortable(data.data() + offset, n, prev), Crc32cUpdateSse42(data.data() + offset, n, prev))
          << n << " at offset " << offset;
    }
  }
}

}  // namespace
