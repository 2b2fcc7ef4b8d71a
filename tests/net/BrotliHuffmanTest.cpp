#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "net/NBrotliDictionary.h"
#include "net/NBrotliHuffman.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Bits {
  Bytes out;
  int n = 0;
  Bits& Put(uint32_t v, int k) {
    for (int i = 0; i < k; ++i) {
      if (n % 8 == 0) out.push_back(0);
      out.back() |= static_cast<uint8_t>(((v >> i) & 1) << (n % 8));
      ++n;
    }
    return *this;
  }
  // A prefix code's codeword, first bit first.
  Bits& Code(uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i) Put((code >> i) & 1, 1);
    return *this;
  }
};

// Canonical codewords of a set of lengths, as the format assigns them.
std::vector<uint32_t> Canonical(const std::vector<uint8_t>& lengths) {
  uint32_t count[16] = {}, next[16] = {};
  for (uint8_t l : lengths) count[l]++;
  count[0] = 0;
  uint32_t code = 0;
  for (int l = 1; l < 16; ++l) next[l] = code = (code + count[l - 1]) << 1;
  std::vector<uint32_t> out(lengths.size());
  for (size_t s = 0; s < lengths.size(); ++s)
    if (lengths[s]) out[s] = next[lengths[s]]++;
  return out;
}

TEST(BrotliHuffman, TwoLevelTablesStaySmallAndDecodeEveryCode) {
  // A code as deep as the format allows: lengths 1, 2, ..., 14, 15, 15 over a 704-symbol alphabet. A
  // single-level table would need 2^15 entries; the two-level table needs the root and a few small
  // second-level tables.
  std::vector<uint8_t> lengths(704, 0);
  for (int i = 0; i < 15; ++i) lengths[i * 40] = static_cast<uint8_t>(i + 1);
  lengths[703] = 15;
  BrotliTableArena arena;
  BrotliArenaInit(&arena);
  uint32_t table;
  ASSERT_TRUE(BrotliBuildTable(lengths.data(), 704, &arena, &table));
  EXPECT_LT(arena.size, 1024u);
  std::vector<uint32_t> codes = Canonical(lengths);
  for (uint32_t s = 0; s < 704; ++s) {
    if (!lengths[s]) continue;
    Bits b;
    b.Code(codes[s], lengths[s]).Put(0, 24);
    BrotliBitReader br;
    BrotliBitReaderInit(&br, b.out.data(), static_cast<int32_t>(b.out.size()));
    BrotliRefill(&br);
    int32_t before = br.count;
    EXPECT_EQ(BrotliReadSymbol(arena.entries + table, &br), s);
    EXPECT_EQ(before - br.count, lengths[s]) << s;
  }
  // 256 literal codes of a meta-block cost 256 root tables, not 256 x 2^15 entries.
  for (int i = 0; i < 255; ++i) ASSERT_TRUE(BrotliBuildTable(lengths.data(), 704, &arena, &table));
  EXPECT_LT(arena.size, 256u * 1024u);
  BrotliArenaRelease(&arena);
}

TEST(BrotliHuffman, PrefixCodeDescriptions) {
  BrotliTableArena arena;
  BrotliArenaInit(&arena);
  uint32_t table;
  // Simple code, one symbol (HSKIP 1, NSYM - 1 = 0, symbol 200): decodes without taking bits.
  Bits one;
  one.Put(1, 2).Put(0, 2).Put(200, 8).Put(0x5A, 8);
  BrotliBitReader br;
  BrotliBitReaderInit(&br, one.out.data(), static_cast<int32_t>(one.out.size()));
  ASSERT_TRUE(BrotliReadPrefixCode(&br, 256, &arena, &table));
  BrotliRefill(&br);
  int32_t before = br.count;
  EXPECT_EQ(BrotliReadSymbol(arena.entries + table, &br), 200u);
  EXPECT_EQ(br.count, before);
  // Simple codes with a symbol outside the alphabet or a repeated symbol fail.
  Bits outside;
  outside.Put(1, 2).Put(1, 2).Put(3, 8).Put(255, 8);
  BrotliBitReaderInit(&br, outside.out.data(), static_cast<int32_t>(outside.out.size()));
  EXPECT_FALSE(BrotliReadPrefixCode(&br, 200, &arena, &table));
  Bits twice;
  twice.Put(1, 2).Put(1, 2).Put(7, 8).Put(7, 8);
  BrotliBitReaderInit(&br, twice.out.data(), static_cast<int32_t>(twice.out.size()));
  EXPECT_FALSE(BrotliReadPrefixCode(&br, 256, &arena, &table));
  // Complex code over two symbols: code-length symbols 1 and 2 get length 1 each ("0111" twice), so
  // bit 0 stands for length 1 and bit 1 for length 2. Lengths 1, 1 fill the space exactly; 1, 2 leave a
  // quarter of it and fail.
  auto complex = [](int second) {
    Bits b;
    b.Put(0, 2).Put(7, 4).Put(7, 4).Put(0, 1).Put(second == 1 ? 0 : 1, 1).Put(0, 16);
    return b.out;
  };
  Bytes full = complex(1);
  BrotliBitReaderInit(&br, full.data(), static_cast<int32_t>(full.size()));
  EXPECT_TRUE(BrotliReadPrefixCode(&br, 2, &arena, &table));
  Bytes partial = complex(2);
  BrotliBitReaderInit(&br, partial.data(), static_cast<int32_t>(partial.size()));
  EXPECT_FALSE(BrotliReadPrefixCode(&br, 2, &arena, &table));
  BrotliArenaRelease(&arena);
}

TEST(BrotliDictionary, WordsAndTransforms) {
  // The first word of length 4 and its transforms: identity, identity plus " ", omit first byte.
  const uint8_t* time = kBrotliDictionary + kBrotliDictionaryOffset[4];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(time), 4), "time");
  uint8_t out[kBrotliMaxTransformedLength];
  struct Case {
    int transform;
    const char* want;
  };
  const Case cases[] = {{0, "time"}, {1, "time "}, {2, " time "}, {3, "ime"}, {9, "Time"},
                        {44, "TIME"}, {54, ""}, {73, " the time of the "}};
  for (const Case& c : cases) {
    int n = BrotliTransformWord(out, time, 4, c.transform);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n)), c.want) << c.transform;
  }
  // Uppercasing a two-byte UTF-8 character flips its second byte; a three-byte one its third.
  const uint8_t two[] = {0xC3, 0xA9, 'x', 'y'};
  EXPECT_EQ(BrotliTransformWord(out, two, 4, 9), 4);
  EXPECT_EQ(out[1], 0x89);
  const uint8_t three[] = {0xE3, 0x81, 0x82, 'q'};
  BrotliTransformWord(out, three, 4, 44);
  EXPECT_EQ(out[2], 0x87);
  EXPECT_EQ(out[3], 'Q');
}

}  // namespace
