#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "CodecCorpus.h"
#include "net/NBrotliDecoder.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decode(const Bytes& in, int64_t cap = 0) {
  NByteArray out = BrotliDecodeBytes(in.data(), static_cast<int32_t>(in.size()), cap);
  Bytes v(BytesData(&out), BytesData(&out) + BytesSize(&out));
  BytesRelease(&out);
  return v;
}

// Writes a stream least significant bit first.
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
};

const CodecCorpusEntry* Find(const std::vector<CodecCorpusEntry>& corpus, const std::string& name) {
  for (const CodecCorpusEntry& e : corpus)
    if (e.name == name) return &e;
  return nullptr;
}

TEST(BrotliDecoder, BombStopsAtTheCap) {
  // 14 bytes that decode to 16 MiB of zeros.
  std::vector<CodecCorpusEntry> corpus = CodecCorpus("brotli");
  const CodecCorpusEntry* bomb = Find(corpus, "bomb-q11.br");
  ASSERT_NE(bomb, nullptr);
  EXPECT_LT(bomb->data.size(), 64u);
  EXPECT_TRUE(Decode(bomb->data, 1 << 20).empty());
  EXPECT_EQ(Decode(bomb->data, 16 << 20).size(), 16u << 20);
}

TEST(BrotliDecoder, StreamHeaderAndMetaBlockEdges) {
  // WBITS 16, ISLAST, ISLASTEMPTY: a valid stream of nothing.
  EXPECT_TRUE(Decode({0x06}).empty());
  // WBITS bits 1, 000, 001 announce a large window.
  EXPECT_TRUE(Decode(Bits().Put(1, 1).Put(0, 3).Put(1, 3).Put(3, 2).out).empty());
  // An uncompressed meta-block "abc" then an empty last one; with bytes after the stream.
  Bytes raw = Bits().Put(0, 1).Put(0, 1).Put(0, 2).Put(2, 16).Put(1, 1).out;
  raw.insert(raw.end(), {'a', 'b', 'c'});
  Bytes stream = raw;
  stream.push_back(0x03);  // ISLAST, ISLASTEMPTY
  EXPECT_EQ(Decode(stream), (Bytes{'a', 'b', 'c'}));
  Bytes trailing = stream;
  trailing.insert(trailing.end(), {0xFF, 0xFF});
  EXPECT_EQ(Decode(trailing), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(Decode(stream, 3), (Bytes{'a', 'b', 'c'}));
  EXPECT_TRUE(Decode(stream, 2).empty());
  // Cut inside the uncompressed bytes, or before the last meta-block.
  EXPECT_TRUE(Decode(Bytes(stream.begin(), stream.end() - 2)).empty());
  EXPECT_TRUE(Decode(raw).empty());
  // A metadata block (MNIBBLES code 3) of two bytes, then the uncompressed block; and with the reserved
  // bit set.
  Bytes metaThenRaw = Bits().Put(0, 1).Put(0, 1).Put(3, 2).Put(0, 1).Put(1, 2).Put(1, 8).out;
  metaThenRaw.insert(metaThenRaw.end(), {0xAA, 0xBB});
  Bytes rest = Bits().Put(0, 1).Put(0, 2).Put(2, 16).Put(1, 1).out;
  metaThenRaw.insert(metaThenRaw.end(), rest.begin(), rest.end());
  metaThenRaw.insert(metaThenRaw.end(), {'x', 'y', 'z', 0x03});
  EXPECT_EQ(Decode(metaThenRaw), (Bytes{'x', 'y', 'z'}));
  Bytes reserved = Bits().Put(0, 1).Put(1, 1).Put(3, 2).Put(1, 1).Put(0, 2).out;
  EXPECT_TRUE(Decode(reserved).empty());
  Bytes metaLast = Bits().Put(0, 1).Put(1, 1).Put(3, 2).Put(0, 1).Put(0, 2).out;
  EXPECT_TRUE(Decode(metaLast).empty());  // valid, and empty
}

// One compressed last meta-block of `mlen` bytes with a single command: simple prefix codes for the
// literals "abcd" (two bits each), for the insert-and-copy symbol and for the distance symbol (one symbol
// each, so they take no bits); then the command's extra bits, literals and distance extra bits.
Bytes OneCommand(uint32_t mlen, uint32_t command, const char* literals, uint32_t copyExtra, int copyExtraBits,
                 uint32_t distanceSymbol, uint32_t distanceExtra, int distanceExtraBits) {
  Bits b;
  b.Put(0, 1);                                  // WBITS 16
  b.Put(1, 1).Put(0, 1).Put(0, 2).Put(mlen - 1, 16);
  b.Put(0, 1).Put(0, 1).Put(0, 1);              // one block type per category
  b.Put(0, 2).Put(0, 4).Put(0, 2);              // NPOSTFIX, NDIRECT, context mode
  b.Put(0, 1).Put(0, 1);                        // one literal tree, one distance tree
  b.Put(1, 2).Put(3, 2).Put('a', 8).Put('b', 8).Put('c', 8).Put('d', 8).Put(0, 1);
  b.Put(1, 2).Put(0, 2).Put(command, 10);
  b.Put(1, 2).Put(0, 2).Put(distanceSymbol, 6);
  b.Put(copyExtra, copyExtraBits);
  for (const char* p = literals; *p; ++p) {
    uint32_t v = static_cast<uint32_t>(*p - 'a');
    b.Put(v >> 1, 1).Put(v & 1, 1);           // codewords 00, 01, 10, 11, first bit first
  }
  b.Put(distanceExtra, distanceExtraBits);
  return b.out;
}

TEST(BrotliDecoder, DistancesReachTheStartThenTheDictionary) {
  // Insert "abcd" (insert code 4) and copy 4 (copy code 2): symbol 128 + 4 * 8 + 2.
  // Distance code 17 covers 3 and 4 (one extra bit); code 18 covers 5 to 8 (two).
  EXPECT_EQ(Decode(OneCommand(8, 162, "abcd", 0, 0, 17, 1, 1)), (Bytes{'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}));
  // One past the bytes decoded so far is the dictionary's first word of that length.
  Bytes dict = Decode(OneCommand(8, 162, "abcd", 0, 0, 18, 0, 2));
  EXPECT_EQ(std::string(dict.begin(), dict.end()), "abcdtime");
  // The same with the copy longer than the meta-block fails.
  EXPECT_TRUE(Decode(OneCommand(7, 162, "abcd", 0, 0, 17, 1, 1)).empty());
  // Insert "a" (insert code 1) and copy 10 (copy code 8, one extra bit 0) at distance 1 (code 16):
  // eleven copies of the byte. Symbol 192 + 1 * 8 + 0.
  EXPECT_EQ(Decode(OneCommand(11, 200, "a", 0, 1, 16, 0, 1)), Bytes(11, 'a'));
  // Word 0 with transform 120 (" ", uppercase first, "='"), and with 121, which does not exist: distance
  // code 45 covers 98301 to 131068 with 15 extra bits.
  Bytes last = Decode(OneCommand(11, 162, "abcd", 0, 0, 45, 5 + (120u << 10) - 98301, 15));
  EXPECT_EQ(std::string(last.begin(), last.end()), "abcd Time='");
  EXPECT_TRUE(Decode(OneCommand(8, 162, "abcd", 0, 0, 45, 5 + (121u << 10) - 98301, 15)).empty());
  // Transform 54 drops the first nine bytes: nothing is left of a four-byte word, which is refused
  // (distance code 43 covers 49149 to 65532 with 14 extra bits).
  EXPECT_TRUE(Decode(OneCommand(5, 162, "abcd", 0, 0, 43, 5 + (54u << 10) - 49149, 14)).empty());
  // Transform 3 (omit the first byte) of the same word gives three bytes (code 35: 3069 to 4092).
  Bytes omit = Decode(OneCommand(7, 162, "abcd", 0, 0, 35, 5 + (3u << 10) - 3069, 10));
  EXPECT_EQ(std::string(omit.begin(), omit.end()), "abcdime");
}

TEST(BrotliDecoder, RefusesBadArguments) {
  Bytes stream = Bits().Put(0, 1).Put(0, 1).Put(0, 2).Put(0, 16).Put(1, 1).out;
  stream.insert(stream.end(), {'q', 0x03});
  EXPECT_EQ(Decode(stream), Bytes{'q'});
  EXPECT_TRUE(Decode(stream, -1).empty());
  NByteArray none = BrotliDecodeBytes(nullptr, 4, 0);
  EXPECT_EQ(BytesSize(&none), 0u);
  NByteArray buffer = BrotliDecodeBuffer(BytesFromData(stream.data(), static_cast<uint32_t>(stream.size())), 0);
  EXPECT_EQ(BytesSize(&buffer), 1u);
  BytesRelease(&buffer);
  NByteArray negative = BrotliDecodeBuffer(BytesFromData(stream.data(), static_cast<uint32_t>(stream.size())), -1);
  EXPECT_EQ(BytesSize(&negative), 0u);
}

}  // namespace
