#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CodecCorpus.h"
#include "net/NZstdDecoder.h"
#include "net/NZstdTables.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decode(const Bytes& in, int64_t cap = 0) {
  NByteArray out = ZstdDecodeBytes(in.data(), static_cast<int32_t>(in.size()), cap);
  Bytes v(BytesData(&out), BytesData(&out) + BytesSize(&out));
  BytesRelease(&out);
  return v;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Le(uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

const Bytes kMagic = {0x28, 0xB5, 0x2F, 0xFD};

Bytes BlockHeader(uint32_t size, int type, bool last) { return Le((size << 3) | (type << 1) | (last ? 1 : 0), 3); }
Bytes RawBlock(const std::string& s, bool last) {
  return Cat({BlockHeader(static_cast<uint32_t>(s.size()), 0, last), Bytes(s.begin(), s.end())});
}
Bytes RleBlock(uint8_t b, uint32_t n, bool last) { return Cat({BlockHeader(n, 1, last), Bytes{b}}); }
Bytes CompressedBlock(const Bytes& body, bool last) {
  return Cat({BlockHeader(static_cast<uint32_t>(body.size()), 2, last), body});
}

// A single-segment frame with a one-byte content size.
Bytes SingleSegment(uint8_t size, const Bytes& blocks) { return Cat({kMagic, {0x20, size}, blocks}); }
// A frame with a 1 KiB window and no content size.
Bytes Windowed(const Bytes& blocks) { return Cat({kMagic, {0x00, 0x00}, blocks}); }

std::string Str(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(ZstdDecoder, BombsStopAtTheCap) {
  // 1000 RLE blocks of 2 MiB - 1 each: about 2 GB from 4 KB of input.
  Bytes blocks;
  for (int i = 0; i < 1000; ++i) blocks = Cat({blocks, RleBlock('z', (1u << 21) - 1, i == 999)});
  EXPECT_TRUE(Decode(Windowed(blocks), 1 << 20).empty());
  // A frame announcing a terabyte presizes nothing beyond the cap and fails when its blocks pass it.
  Bytes huge = Cat({kMagic, {0xE0}, Le(1ull << 40, 8), RleBlock('z', 5000, true)});
  EXPECT_TRUE(Decode(huge, 4096).empty());
  EXPECT_TRUE(Decode(huge, 0).empty());  // the size does not match
  Bytes fits = Cat({kMagic, {0xE0}, Le(4096, 8), RleBlock('z', 4096, true)});
  EXPECT_EQ(Decode(fits, 4096), Bytes(4096, 'z'));
  EXPECT_TRUE(Decode(fits, 4095).empty());
}

TEST(ZstdDecoder, RefusesBadArguments) {
  Bytes ok = SingleSegment(2, RawBlock("hi", true));
  EXPECT_EQ(Str(Decode(ok)), "hi");
  EXPECT_TRUE(Decode(ok, -1).empty());
  NByteArray none = ZstdDecodeBytes(nullptr, 8, 0);
  EXPECT_EQ(BytesSize(&none), 0u);
  NByteArray shortInput = ZstdDecodeBytes(ok.data(), 3, 0);
  EXPECT_EQ(BytesSize(&shortInput), 0u);
  NByteArray buffer = ZstdDecodeBuffer(BytesFromData(ok.data(), static_cast<uint32_t>(ok.size())), 0);
  EXPECT_EQ(BytesSize(&buffer), 2u);
  BytesRelease(&buffer);
  EXPECT_EQ(BytesSize(&none), 0u);
  NByteArray negative = ZstdDecodeBuffer(BytesFromData(ok.data(), static_cast<uint32_t>(ok.size())), -5);
  EXPECT_EQ(BytesSize(&negative), 0u);
}

TEST(ZstdDecoder, FrameHeaderFields) {
  struct Case {
    const char* what;
    Bytes in;
    const char* want;  // null: fails
  };
  const Case cases[] = {
      {"content size matches", SingleSegment(5, RawBlock("hello", true)), "hello"},
      {"blocks give more than announced", SingleSegment(4, RawBlock("hello", true)), nullptr},
      {"blocks give less than announced", SingleSegment(6, RawBlock("hello", true)), nullptr},
      {"too much after an early block", SingleSegment(4, Cat({RawBlock("hello", false), RawBlock("", true)})), nullptr},
      {"one-byte dictionary id 0", Cat({kMagic, {0x21, 0x00, 0x02}, RawBlock("ok", true)}), "ok"},
      {"dictionary id 1", Cat({kMagic, {0x21, 0x01, 0x02}, RawBlock("ok", true)}), nullptr},
      {"window descriptor 0xAF", Cat({kMagic, {0x00, 0xAF}, RawBlock("ok", true)}), "ok"},
      {"window descriptor 0xB0", Cat({kMagic, {0x00, 0xB0}, RawBlock("ok", true)}), nullptr},
      {"reserved descriptor bit", Cat({kMagic, {0x28, 0x02}, RawBlock("ok", true)}), nullptr},
      {"unused descriptor bit", Cat({kMagic, {0x30, 0x02}, RawBlock("ok", true)}), "ok"},
      {"reserved block type", Windowed(Cat({BlockHeader(0, 3, true)})), nullptr},
      {"raw block past the input", Cat({Windowed(BlockHeader(9, 0, true)), {'a', 'b'}}), nullptr},
      {"two frames", Cat({SingleSegment(2, RawBlock("ab", true)), Windowed(RleBlock('c', 3, true))}), "abccc"},
      {"one stray byte", Cat({SingleSegment(2, RawBlock("ab", true)), {0x00}}), nullptr},
      {"three stray bytes", Cat({SingleSegment(2, RawBlock("ab", true)), {0x28, 0xB5, 0x2F}}), nullptr},
      {"skippable frame", Cat({{0x5A, 0x2A, 0x4D, 0x18}, Le(3, 4), {1, 2, 3}, SingleSegment(1, RawBlock("z", true))}), "z"},
      {"skippable past the end", Cat({{0x5A, 0x2A, 0x4D, 0x18}, Le(4, 4), {1, 2, 3}}), nullptr},
      {"unknown magic", {0x29, 0xB5, 0x2F, 0xFD, 0x20, 0x00, 0x01, 0x00, 0x00}, nullptr},
  };
  for (const Case& c : cases) {
    Bytes got = Decode(c.in);
    if (c.want) {
      EXPECT_EQ(Str(got), c.want) << c.what;
    } else {
      EXPECT_TRUE(got.empty()) << c.what;
    }
  }
  Bytes twoByteSize = Cat({kMagic, {0x60}, Le(0, 2), RleBlock('r', 256, true)});
  EXPECT_EQ(Decode(twoByteSize), Bytes(256, 'r'));
}

// Raw literals "abcd", then one sequence with RLE tables: literal length 4, match length 3, and an offset
// value of 2^ofCode + extra bits (offset = value - 3).
Bytes OneSequence(uint8_t ofCode, uint8_t stream) {
  return CompressedBlock({0x20, 'a', 'b', 'c', 'd', 0x01, 0x54, 0x04, ofCode, 0x00, stream}, true);
}

TEST(ZstdDecoder, OffsetsReachTheFrameStartAndNoFurther) {
  // Offset 4 (value 7: code 2, extra bits 3) copies from the frame's first byte.
  EXPECT_EQ(Str(Decode(SingleSegment(7, OneSequence(2, 0x07)))), "abcdabc");
  // Offset 5 (value 8: code 3, extra bits 0) reaches before it.
  EXPECT_TRUE(Decode(SingleSegment(7, OneSequence(3, 0x08))).empty());
  // Nor may a match reach into an earlier frame.
  Bytes second = Windowed(OneSequence(3, 0x08));
  EXPECT_TRUE(Decode(Cat({SingleSegment(1, RawBlock("x", true)), second})).empty());
  // The window bounds the offset as well: a single-segment frame's window is its content size.
  EXPECT_TRUE(Decode(SingleSegment(6, OneSequence(2, 0x07))).empty());
  // The bitstream must be used up exactly.
  EXPECT_TRUE(Decode(SingleSegment(7, OneSequence(2, 0x0F))).empty());
}

// The code of a length (literal or match) and its extra bits.
struct LengthCode {
  uint8_t code;
  uint32_t extra;
  int bits;
};
LengthCode CodeOf(const u32* base, const u8* extra, int codes, uint32_t value) {
  for (int c = codes - 1; c >= 0; --c)
    if (base[c] <= value) return {static_cast<uint8_t>(c), value - base[c], extra[c]};
  return {0, 0, 0};
}

// Appends the n low bits of v, the top one first.
void PutBits(std::vector<bool>* bits, uint32_t v, int n) {
  for (int b = n - 1; b >= 0; --b) bits->push_back((v >> b) & 1);
}

// A sequence stream from the bits as it is read (the end marker first, then the fields from the top
// down): zeros above the marker fill the last byte, and the stream is read from its end backwards.
Bytes BackwardStream(std::vector<bool> bits) {
  while (bits.size() % 8) bits.insert(bits.begin(), false);
  Bytes stream(bits.size() / 8);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) stream[stream.size() - 1 - i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
  return stream;
}

// One sequence with RLE tables, so that its stream is only the extra bits of its three codes.
Bytes SequenceBlock(const std::string& literals, uint32_t match, uint32_t offset) {
  uint32_t value = offset + 3;
  int ofCode = 31 - __builtin_clz(value);
  LengthCode ml = CodeOf(kZstdMatchLengthBase, kZstdMatchLengthExtra, kZstdMatchLengthCodes, match);
  LengthCode ll = CodeOf(kZstdLiteralLengthBase, kZstdLiteralLengthExtra, kZstdLiteralLengthCodes,
                         static_cast<uint32_t>(literals.size()));
  std::vector<bool> bits = {true};
  PutBits(&bits, value - (1u << ofCode), ofCode);
  PutBits(&bits, ml.extra, ml.bits);
  PutBits(&bits, ll.extra, ll.bits);
  Bytes stream = BackwardStream(bits);
  Bytes body = {static_cast<uint8_t>(literals.size() << 3)};  // raw literals, under 32
  body.insert(body.end(), literals.begin(), literals.end());
  body = Cat({body, {0x01, 0x54, ll.code, static_cast<uint8_t>(ofCode), ml.code}, stream});
  return CompressedBlock(body, true);
}

// Matches take different copies by length and offset: fixed moves up to 63 bytes from at least 16 back,
// a loop beyond, and a repeated period below 16. Each must repeat its source byte for byte, also where it
// reads what it has just written.
TEST(ZstdDecoder, MatchesCopyTheirSourceWhateverTheirLength) {
  struct Case {
    const char* literals;
    uint32_t match;
    uint32_t offset;
  };
  static const Case kCases[] = {
      {"", 32, 16},   {"abcde", 40, 17},  {"abcdefghijklmno", 63, 31}, {"abcdefghijklmnopqrstuvwxyz01234", 63, 64},
      {"", 64, 100},  {"abcde", 100, 40}, {"abcde", 40, 8},           {"abcde", 40, 15},
      {"abcde", 3, 200},
  };
  std::string prefix;
  for (int i = 0; i < 250; ++i) prefix.push_back(static_cast<char>('A' + (i * 7 + i / 26) % 58));
  for (const Case& c : kCases) {
    std::string want = prefix + c.literals;
    for (uint32_t k = 0; k < c.match; ++k) want.push_back(want[want.size() - c.offset]);
    Bytes frame = Windowed(Cat({RawBlock(prefix, false), SequenceBlock(c.literals, c.match, c.offset)}));
    EXPECT_EQ(Str(Decode(frame)), want) << c.literals << " " << c.match << " " << c.offset;
  }
}

// A block of sequences with RLE tables: each has 4 literals and a match of 4, and an offset with code
// ofCode, so that the stream is only the offsets' extra bits; the literals section holds `literals` bytes
// (what the sequences leave is appended). Long enough that most of them take the sequence loop's fast
// paths.
Bytes OffsetsBlock(const std::vector<uint32_t>& offsets, int ofCode, uint32_t literals) {
  std::vector<bool> bits = {true};
  for (uint32_t offset : offsets) PutBits(&bits, offset + 3, ofCode);
  Bytes stream = BackwardStream(bits);
  Bytes body = {static_cast<uint8_t>(0x04 | ((literals & 15) << 4)), static_cast<uint8_t>(literals >> 4)};
  for (uint32_t i = 0; i < literals; ++i) body.push_back(static_cast<uint8_t>('a' + i % 23));
  Bytes header = {static_cast<uint8_t>(offsets.size()), 0x54, 4, static_cast<uint8_t>(ofCode), 1};
  return CompressedBlock(Cat({body, header, stream}), true);
}

// A match may reach back to the frame's first byte and as far as the window, and not one byte further,
// wherever in a block it comes: the loop keeps the distance it has last checked and checks again only
// beyond it. Each offset is the furthest allowed; in each case but the first of three, one sequence's
// goes a byte further (early in the block: the fast loop; the last: the tail). The 1 KiB window is
// passed within the block, and windows above 4 MiB take the loop that decodes ahead.
TEST(ZstdDecoder, OffsetsReachTheFrameStartAndTheWindowWithinABlock) {
  struct Case {
    uint8_t windowByte;     // 1 KiB << (byte >> 3)
    uint32_t prefixBlocks;  // RLE blocks of 128 KiB before the sequences, or 0 for one raw block of 1,020
    int at;                 // the sequence that goes one byte further, or -1
  };
  static const Case kCases[] = {
      {0x10, 0, -1}, {0x10, 0, 10}, {0x10, 0, 99}, {0x68, 0, -1},  {0x68, 0, 10},  {0x68, 0, 99},
      {0x00, 0, -1}, {0x00, 0, 10}, {0x00, 0, 99}, {0x38, 2, -1},  {0x38, 2, 10},  {0x38, 2, 99},
      {0x68, 65, -1}, {0x68, 65, 10}, {0x68, 65, 99},
  };
  for (const Case& c : kCases) {
    uint64_t window = uint64_t{1024} << (c.windowByte >> 3);
    Bytes blocks;
    std::string want;
    if (c.prefixBlocks == 0) {
      for (int i = 0; i < 1020; ++i) want.push_back(static_cast<char>('A' + (i * 7 + i / 26) % 58));
      blocks = RawBlock(want, false);
    }
    for (uint32_t b = 0; b < c.prefixBlocks; ++b) {
      blocks = Cat({blocks, RleBlock(static_cast<uint8_t>(b * 37 + 1), 128 * 1024, false)});
      want.append(128 * 1024, static_cast<char>(b * 37 + 1));
    }
    std::vector<uint32_t> offsets;
    for (int k = 0; k < 100; ++k) {
      uint64_t furthest = std::min<uint64_t>(want.size() + 4, window);
      offsets.push_back(static_cast<uint32_t>(furthest + (k == c.at)));
      want.append(1, static_cast<char>('a' + (4 * k) % 23));
      want.append(1, static_cast<char>('a' + (4 * k + 1) % 23));
      want.append(1, static_cast<char>('a' + (4 * k + 2) % 23));
      want.append(1, static_cast<char>('a' + (4 * k + 3) % 23));
      for (int m = 0; m < 4 && offsets.back() <= want.size(); ++m) want.push_back(want[want.size() - offsets.back()]);
    }
    int ofCode = 31 - __builtin_clz(offsets[0] + 3);
    Bytes frame = Cat({kMagic, {0x00, c.windowByte}, blocks, OffsetsBlock(offsets, ofCode, 400)});
    std::string got = Str(Decode(frame));
    SCOPED_TRACE(testing::Message() << int{c.windowByte} << " " << c.prefixBlocks << " " << c.at);
    if (c.at < 0)
      EXPECT_TRUE(got == want);
    else
      EXPECT_TRUE(got.empty());
  }
}

// Literals run out exactly at the last sequence, or past it (the rest follows the last match), or one
// byte too soon: in the fast loop or at the last sequence, which then fails.
TEST(ZstdDecoder, SequencesTakeNoMoreLiteralsThanTheBlockHas) {
  std::string prefix(1020, 'x');
  for (size_t i = 0; i < prefix.size(); i += 3) prefix[i] = static_cast<char>('A' + i % 26);
  std::vector<uint32_t> offsets(100, 1024);
  struct Case {
    uint32_t literals;
    bool ok;
  };
  static const Case kCases[] = {{400, true}, {405, true}, {399, false}, {43, false}};
  for (const Case& c : kCases) {
    std::string want = prefix;
    for (uint32_t i = 0; i < c.literals; ++i) {
      want.push_back(static_cast<char>('a' + i % 23));
      if (i % 4 == 3 && i < 400)
        for (int m = 0; m < 4; ++m) want.push_back(want[want.size() - 1024]);
    }
    Bytes frame = Cat({kMagic, {0x00, 0x10}, RawBlock(prefix, false), OffsetsBlock(offsets, 10, c.literals)});
    std::string got = Str(Decode(frame));
    EXPECT_EQ(got, c.ok ? want : "") << c.literals;
  }
}

// A block that claims more sequences than its bitstream holds, with the stream near the start of the
// input: 200 sequences of 16 extra bits each (no literals, a repeat offset, match-length code 52) from a
// 99-byte stream that holds 49. The sequence loop counts how many sequences it may take between looks at
// the stream's position; decoding must stop at the stream's start, never read before it (the sanitizers
// see any read before the input), and fail the frame.
TEST(ZstdDecoder, MoreSequencesThanTheStreamHolds) {
  Bytes stream(99, 0x00);
  stream.back() = 0x01;  // the end marker, with no bits above it
  auto frame = [&stream](Bytes count) {
    Bytes block = Cat({{0x00}, count, {0x54, 0x00, 0x00, 52}, stream});
    return Windowed(Cat({RawBlock("abcdefgh", false), CompressedBlock(block, true)}));
  };
  EXPECT_TRUE(Decode(frame({0x80, 200})).empty());
  EXPECT_EQ(Decode(frame({49})).size(), 8u + 49u * 65539u);
}

TEST(ZstdDecoder, TreelessLiteralsNeedAnEarlierTree) {
  // Literals 00 01 01 00 from a two-symbol code (one explicit weight, the other implied), no sequences.
  Bytes withTree = CompressedBlock({0x42, 0xC0, 0x00, 0x80, 0x10, 0x16, 0x00}, false);
  Bytes treeless = CompressedBlock({0x43, 0x40, 0x00, 0x16, 0x00}, true);
  Bytes want = {0, 1, 1, 0, 0, 1, 1, 0};
  EXPECT_EQ(Decode(Windowed(Cat({withTree, treeless}))), want);
  EXPECT_TRUE(Decode(Windowed(treeless)).empty());
  // A new frame forgets the tree.
  Bytes first = Windowed(Cat({CompressedBlock({0x42, 0xC0, 0x00, 0x80, 0x10, 0x16, 0x00}, true)}));
  EXPECT_TRUE(Decode(Cat({first, Windowed(treeless)})).empty());
}

// What this decoder accepts beyond the reference library, on purpose.
TEST(ZstdDecoder, AcceptsLargeBlocks) {
  // A raw block and a literals section of 200,000 bytes, past the 128 KiB block maximum.
  std::string big(200000, 'b');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  Bytes raw = Windowed(RawBlock(big, true));
  EXPECT_EQ(Str(Decode(raw)), big);
  Bytes literals = {0x0C | 0x00, 0, 0};  // raw literals, 20-bit size
  uint32_t n = static_cast<uint32_t>(big.size());
  literals[0] = static_cast<uint8_t>(0x0C | ((n & 15) << 4));
  literals[1] = static_cast<uint8_t>(n >> 4);
  literals[2] = static_cast<uint8_t>(n >> 12);
  Bytes body = Cat({literals, Bytes(big.begin(), big.end()), {0x00}});
  EXPECT_EQ(Str(Decode(Windowed(CompressedBlock(body, true)))), big);
}

// Four Huffman streams that do not each give their quarter of the literals have no agreed reading: read
// one after another they give other bytes than read quarter by quarter, which is how other decoders place
// them. Such a block fails rather than decode to bytes that differ from theirs.
TEST(ZstdDecoder, RefusesLiteralStreamsThatMissTheirQuarter) {
  // 2, 1, 1 and 0 of the 4 literals instead of one each.
  Bytes uneven = CompressedBlock({0x46, 0x00, 0x03, 0x80, 0x10, 1, 0, 1, 0, 1, 0, 0x05, 0x03, 0x02, 0x01, 0x00}, true);
  EXPECT_TRUE(Decode(Windowed(uneven)).empty());
  // Found by fuzzing: the second of four streams has 22 bits left after its 178 of the 711 literals. The
  // reference library ignores them and decodes 1,500 bytes; read one after another, the streams gave
  // 1,500 bytes too, but other ones from the third stream's literals on.
  Bytes file = CodecReadFile(CodecCorpusFolder("zstd") + "uneven-literal-streams.zst");
  ASSERT_EQ(file.size(), 857u);
  EXPECT_TRUE(Decode(file).empty());
}

}  // namespace
