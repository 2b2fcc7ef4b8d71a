#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "NClasses/NAdler32.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NCrc32.h"
#include "NClasses/NGunzip.h"
#include "NClasses/NInflate.h"
#include "NClasses/NInflateHuffman.h"
#include "NClasses/NZlibInflate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes a DEFLATE bit stream: header fields and extra bits least significant bit first, Huffman codes
// most significant bit first.
struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void Bits(uint32_t v, int k) {
    for (int i = 0; i < k; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) {
        out.push_back(static_cast<uint8_t>(acc));
        acc = 0;
        n = 0;
      }
    }
  }
  void Code(uint32_t code, int len) {
    for (int i = len - 1; i >= 0; --i) Bits((code >> i) & 1u, 1);
  }
  void Align() {
    if (n) Bits(0, 8 - n);
  }
  void Raw(const Bytes& b) {
    Align();
    out.insert(out.end(), b.begin(), b.end());
  }
  Bytes Done() {
    Align();
    return out;
  }
};

// The fixed literal/length code of RFC 1951.
void FixedSymbol(BitWriter& w, uint32_t sym) {
  if (sym < 144)
    w.Code(0x30 + sym, 8);
  else if (sym < 256)
    w.Code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.Code(sym - 256, 7);
  else
    w.Code(0xC0 + sym - 280, 8);
}

// Match of length 3..10 (symbols 257..264, no extra bits) at a distance 1..4 (codes 0..3).
void FixedMatch(BitWriter& w, uint32_t len, uint32_t dist) {
  FixedSymbol(w, 254 + len);
  w.Code(dist - 1, 5);
}

// Canonical codes of a list of lengths.
std::vector<uint32_t> Canonical(const std::vector<int>& lengths) {
  int count[16] = {};
  for (int l : lengths) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {}, code = 0;
  for (int len = 1; len < 16; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  std::vector<uint32_t> codes(lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i)
    if (lengths[i]) codes[i] = next[lengths[i]]++;
  return codes;
}

// A dynamic block header whose code-length code gives all 19 symbols five bits, so a raw sequence of
// code-length symbols (including 16, 17, 18 with their extra bits) can be written as given.
struct LengthSymbol {
  int sym;
  uint32_t extra = 0;
};
void DynamicHeader(BitWriter& w, int hlit, int hdist, const std::vector<LengthSymbol>& seq) {
  w.Bits(static_cast<uint32_t>(hlit), 5);
  w.Bits(static_cast<uint32_t>(hdist), 5);
  w.Bits(15, 4);
  for (int i = 0; i < 19; ++i) w.Bits(5, 3);
  for (const LengthSymbol& s : seq) {
    w.Code(static_cast<uint32_t>(s.sym), 5);
    if (s.sym == 16) w.Bits(s.extra, 2);
    if (s.sym == 17) w.Bits(s.extra, 3);
    if (s.sym == 18) w.Bits(s.extra, 7);
  }
}

// Lengths as a plain sequence of code-length symbols 0..15, with runs of zeros through 18 and 17.
std::vector<LengthSymbol> Spell(const std::vector<int>& lengths) {
  std::vector<LengthSymbol> seq;
  for (size_t i = 0; i < lengths.size();) {
    size_t run = 0;
    while (i + run < lengths.size() && lengths[i + run] == 0 && run < 138) ++run;
    if (run >= 11) {
      seq.push_back({18, static_cast<uint32_t>(run - 11)});
      i += run;
    } else if (run >= 3) {
      seq.push_back({17, static_cast<uint32_t>(run - 3)});
      i += run;
    } else {
      seq.push_back({lengths[i], 0});
      ++i;
    }
  }
  return seq;
}

std::string Text(const NByteArray& a) {
  return std::string(reinterpret_cast<const char*>(BytesData(&a)), BytesSize(&a));
}

// Runs the decoder and keeps the ok flag apart from the bytes.
struct Result {
  bool ok;
  std::string bytes;
};
Result Decode(const Bytes& in, int64_t limit = 0) {
  bool ok = true;
  NByteArray out = Inflate(in.data(), static_cast<int32_t>(in.size()), limit, &ok);
  Result r{ok, Text(out)};
  BytesRelease(&out);
  return r;
}

std::string RawText(const Bytes& in, int64_t limit = 0) {
  NByteArray out = InflateRaw(in.data(), static_cast<int32_t>(in.size()), limit);
  std::string s = Text(out);
  BytesRelease(&out);
  return s;
}

Bytes StoredStream(const std::string& payload, bool final = true) {
  BitWriter w;
  w.Bits(final ? 1 : 0, 1);
  w.Bits(0, 2);
  w.Align();
  uint32_t len = static_cast<uint32_t>(payload.size());
  w.Bits(len, 16);
  w.Bits(len ^ 0xFFFF, 16);
  w.Raw(Bytes(payload.begin(), payload.end()));
  return w.Done();
}

TEST(InflateTest, StoredBlocks) {
  Result empty = Decode(StoredStream(""));
  EXPECT_TRUE(empty.ok);
  EXPECT_EQ("", empty.bytes);

  Bytes two = StoredStream("hello ", false);
  Bytes world = StoredStream("world");
  two.insert(two.end(), world.begin(), world.end());
  EXPECT_EQ("hello world", RawText(two));

  Bytes badNlen = StoredStream("abc");
  badNlen[3] ^= 1;
  Bytes shortPayload = StoredStream("abcdef");
  shortPayload.pop_back();
  Bytes noLength = {0x01, 0x05, 0x00};
  for (const Bytes& bad : {badNlen, shortPayload, noLength}) {
    Result r = Decode(bad);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ("", r.bytes);
  }
}

// A stored block after a Huffman block starts at the next byte boundary; whole bytes the bit reader had
// already buffered (it reads ahead by up to eight bytes) must be given back to the input.
TEST(InflateTest, StoredBlockAfterHuffmanBlockRealigns) {
  std::string expect;
  BitWriter w;
  w.Bits(0, 1);
  w.Bits(1, 2);
  for (int i = 0; i < 200; ++i) {
    char c = static_cast<char>('a' + i % 26);
    FixedSymbol(w, static_cast<uint8_t>(c));
    expect += c;
  }
  FixedSymbol(w, 256);
  w.Bits(1, 1);
  w.Bits(0, 2);
  w.Align();
  std::string tail(100, 'z');
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<char>('0' + i % 10);
  w.Bits(100, 16);
  w.Bits(100 ^ 0xFFFF, 16);
  w.Raw(Bytes(tail.begin(), tail.end()));
  EXPECT_EQ(expect + tail, RawText(w.Done()));
}

Bytes FixedStream(const std::vector<std::pair<uint32_t, uint32_t>>& symbols) {
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  for (auto [sym, dist] : symbols) {
    if (dist)
      FixedMatch(w, sym, dist);
    else
      FixedSymbol(w, sym);
  }
  FixedSymbol(w, 256);
  return w.Done();
}

TEST(InflateTest, FixedBlockLiteralsAndMatches) {
  // "abc", then a length-6 match at distance 3 (overlapping), then a length-3 match at distance 1.
  EXPECT_EQ("abcabcabcccc", RawText(FixedStream({{'a', 0}, {'b', 0}, {'c', 0}, {6, 3}, {3, 1}})));

  // Distance 1 with length 258 (symbol 285) repeats the last byte 258 times.
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(1, 2);
  FixedSymbol(w, 'x');
  FixedSymbol(w, 285);
  w.Code(0, 5);
  FixedSymbol(w, 256);
  EXPECT_EQ(std::string(259, 'x'), RawText(w.Done()));
}

TEST(InflateTest, InvalidCodesFail) {
  struct Case {
    const char* what;
    Bytes stream;
  };
  BitWriter badType;
  badType.Bits(1, 1);
  badType.Bits(3, 2);
  BitWriter sym286, dist30;
  for (BitWriter* w : {&sym286, &dist30}) {
    w->Bits(1, 1);
    w->Bits(1, 2);
    FixedSymbol(*w, 'a');
  }
  FixedSymbol(sym286, 286);
  FixedSymbol(dist30, 257);
  dist30.Code(30, 5);
  const Case cases[] = {
      {"block type 3", badType.Done()},
      {"distance beyond the output", FixedStream({{'a', 0}, {3, 2}})},
      {"match before any output", FixedStream({{3, 1}})},
      {"length symbol 286", sym286.Done()},
      {"distance code 30", dist30.Done()},
      {"no end of block", Bytes{0x4b, 0x4c, 0x4a}},
      {"empty input", Bytes{}},
  };
  for (const Case& c : cases) {
    Result r = Decode(c.stream);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ("", r.bytes) << c.what;
  }
}

// Every proper prefix of a stream fails: running out of input is an error wherever it happens, also
// while the bit reader pads past the end.
TEST(InflateTest, TruncatedStreamsFail) {
  std::vector<std::pair<uint32_t, uint32_t>> symbols;
  for (int i = 0; i < 60; ++i) symbols.push_back({static_cast<uint32_t>('a' + i % 7), 0});
  symbols.push_back({10, 4});
  Bytes full = FixedStream(symbols);
  ASSERT_TRUE(Decode(full).ok);
  for (size_t n = 0; n < full.size(); ++n) {
    Bytes prefix(full.begin(), full.begin() + static_cast<long>(n));
    EXPECT_FALSE(Decode(prefix).ok) << n;
  }
}

TEST(InflateTest, DynamicBlocks) {
  // Literal-only block: 'a', 'b' and end of block, with the single distance length zero.
  std::vector<int> lit(257, 0);
  lit['a'] = 2;
  lit['b'] = 2;
  lit[256] = 1;
  std::vector<int> all = lit;
  all.push_back(0);
  std::vector<uint32_t> codes = Canonical(lit);
  BitWriter w;
  w.Bits(1, 1);
  w.Bits(2, 2);
  DynamicHeader(w, 0, 0, Spell(all));
  for (char c : std::string("abba")) w.Code(codes[static_cast<uint8_t>(c)], 2);
  w.Code(codes[256], 1);
  EXPECT_EQ("abba", RawText(w.Done()));

  // Literals, a length with extra bits and a distance with extra bits through codes longer than the
  // decoder's first-level table, so the second-level lookups run too.
  std::vector<int> lit2(286, 0);
  for (int s = 0; s < 256; ++s) lit2[s] = 9;      // 256 codes of 9 bits leave half the code space
  lit2[256] = 2;                                   // end of block
  lit2[270] = 3;                                   // lengths 23..26 (2 extra bits)
  lit2[271] = 15;
  lit2[272] = 15;
  std::vector<int> dist2(30, 0);
  dist2[10] = 1;   // distances 33..48 (4 extra bits)
  dist2[29] = 13;  // distances 24577..32768, long code
  std::vector<int> seq = lit2;
  seq.insert(seq.end(), dist2.begin(), dist2.end());
  std::vector<uint32_t> lc = Canonical(lit2), dc = Canonical(dist2);
  BitWriter d;
  d.Bits(1, 1);
  d.Bits(2, 2);
  DynamicHeader(d, 286 - 257, 30 - 1, Spell(seq));
  std::string expect;
  for (int i = 0; i < 40; ++i) {
    uint8_t c = static_cast<uint8_t>(i * 37 + 11);
    d.Code(lc[c], 9);
    expect += static_cast<char>(c);
  }
  d.Code(lc[270], 3);
  d.Bits(2, 2);  // length 25
  d.Code(dc[10], 1);
  d.Bits(5, 4);  // distance 38
  for (int i = 0; i < 25; ++i) expect += expect[expect.size() - 38];
  d.Code(lc[256], 2);
  EXPECT_EQ(expect, RawText(d.Done()));
}

TEST(InflateTest, InvalidDynamicHeadersFail) {
  auto stream = [](int hlit, int hdist, const std::vector<LengthSymbol>& seq) {
    BitWriter w;
    w.Bits(1, 1);
    w.Bits(2, 2);
    DynamicHeader(w, hlit, hdist, seq);
    for (int i = 0; i < 8; ++i) w.Bits(0, 8);
    return w.Done();
  };
  std::vector<LengthSymbol> overSubscribed = {{1}, {1}, {1}, {18, 127}, {18, 106}};  // 258 lengths
  std::vector<LengthSymbol> repeatPastEnd = {{8}, {16, 3}, {18, 127}, {18, 127}, {18, 127}};
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"HLIT 30", stream(30, 0, {{18, 127}, {18, 127}, {18, 127}})},
      {"HDIST 30", stream(0, 30, {{18, 127}, {18, 127}, {18, 127}})},
      {"repeat with no previous length", stream(0, 0, {{16, 0}})},
      {"over-subscribed literal code", stream(0, 0, overSubscribed)},
      {"repeat past the total", stream(0, 0, repeatPastEnd)},
  };
  for (const Case& c : cases) EXPECT_FALSE(Decode(c.stream).ok) << c.what;
}

TEST(InflateTest, OutputLimitAndTrailingBytes) {
  std::string hundred(100, 'q');
  Bytes s100 = StoredStream(hundred);
  EXPECT_EQ(hundred, RawText(s100, 100));
  EXPECT_EQ("", RawText(s100, 99));  // fails whole, never cut short
  EXPECT_EQ(hundred, RawText(s100, 0));
  EXPECT_EQ(hundred, RawText(s100, -1));  // zero or less: no limit

  // A Huffman stream reaching the limit inside a match.
  Bytes fixed = FixedStream({{'a', 0}, {10, 1}, {10, 1}});  // 21 bytes
  EXPECT_EQ(std::string(21, 'a'), RawText(fixed, 21));
  EXPECT_EQ("", RawText(fixed, 20));

  // Bytes after the final block are ignored.
  Bytes trailing = s100;
  trailing.insert(trailing.end(), {0xFF, 0xFF, 0x00, 0x13});
  EXPECT_EQ(hundred, RawText(trailing));

  EXPECT_EQ("", RawText(Bytes{}));
  NByteArray none = InflateRaw(nullptr, 5, 0);
  EXPECT_EQ(0u, BytesSize(&none));
  NByteArray viaBuffer = InflateRawBuffer(BytesFromData(s100.data(), static_cast<u32>(s100.size())), 0);
  EXPECT_EQ(hundred, Text(viaBuffer));
  BytesRelease(&viaBuffer);
}

Bytes ZlibStream(const std::string& payload, uint8_t cmf = 0x78, uint8_t flg = 0x9C) {
  Bytes out = {cmf, flg};
  Bytes body = StoredStream(payload);
  out.insert(out.end(), body.begin(), body.end());
  uint32_t adler = Adler32Update(payload.data(), static_cast<int32_t>(payload.size()), 1);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(adler >> (8 * i)));
  return out;
}

std::string ZlibText(const Bytes& in, int64_t limit = 0) {
  NByteArray out = ZlibInflate(in.data(), static_cast<int32_t>(in.size()), limit);
  std::string s = Text(out);
  BytesRelease(&out);
  return s;
}

TEST(InflateTest, ZlibWrapper) {
  EXPECT_EQ("zlib data", ZlibText(ZlibStream("zlib data")));
  EXPECT_EQ("x", ZlibText(ZlibStream("x", 0x08, 0x1D)));  // smallest window
  EXPECT_EQ("x", ZlibText(ZlibStream("x"), -1));
  EXPECT_EQ("", ZlibText(ZlibStream("xy"), 1));

  Bytes badAdler = ZlibStream("zlib data");
  badAdler.back() ^= 1;
  Bytes strayByte = ZlibStream("zlib data");
  strayByte.insert(strayByte.end() - 4, 0x00);  // between the data and the Adler-32
  Bytes twoStreams = ZlibStream("same");
  Bytes again = twoStreams;
  twoStreams.insert(twoStreams.end(), again.begin(), again.end());
  struct Case {
    const char* what;
    Bytes stream;
  };
  const Case cases[] = {
      {"header check", ZlibStream("a", 0x78, 0x9D)},
      {"preset dictionary", ZlibStream("a", 0x78, 0xBB)},
      {"method 7", ZlibStream("a", 0x77, 0x01 + (31 - (0x7701 % 31)) % 31)},
      {"window code 8", ZlibStream("a", 0x88, 0x1C)},
      {"wrong Adler-32", badAdler},
      {"stray byte before the Adler-32", strayByte},
      {"two identical streams", twoStreams},
      {"five bytes", Bytes{0x78, 0x9C, 0x03, 0x00, 0x00}},
  };
  for (const Case& c : cases) EXPECT_EQ("", ZlibText(c.stream)) << c.what;
  ASSERT_EQ(0, (0x88 * 256 + 0x1C) % 31);

  NByteArray viaBuffer = ZlibInflateBuffer(BytesFromData(ZlibStream("buf").data(), 14), 0);
  EXPECT_EQ("buf", Text(viaBuffer));
  BytesRelease(&viaBuffer);
}

Bytes GzipMember(const std::string& payload, uint8_t flags, const Bytes& extras = {}) {
  Bytes out = {0x1F, 0x8B, 0x08, flags, 1, 2, 3, 4, 0, 3};
  out.insert(out.end(), extras.begin(), extras.end());
  Bytes body = StoredStream(payload);
  out.insert(out.end(), body.begin(), body.end());
  uint32_t crc = Crc32Update(payload.data(), static_cast<int32_t>(payload.size()), 0);
  uint32_t size = static_cast<uint32_t>(payload.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return out;
}

std::string GunzipText(const Bytes& in, int64_t limit = 0) {
  NByteArray out = Gunzip(in.data(), static_cast<int32_t>(in.size()), limit);
  std::string s = Text(out);
  BytesRelease(&out);
  return s;
}

TEST(InflateTest, GzipMember) {
  const Bytes name = {'f', '.', 't', 'x', 't', 0};
  const Bytes comment = {'h', 'i', 0};
  const Bytes extra = {3, 0, 'a', 'b', 'c'};
  const Bytes hcrc = {0x12, 0x34};
  Bytes all = extra;
  all.insert(all.end(), name.begin(), name.end());
  all.insert(all.end(), comment.begin(), comment.end());
  all.insert(all.end(), hcrc.begin(), hcrc.end());
  Bytes nameAndHcrc = name;
  nameAndHcrc.insert(nameAndHcrc.end(), hcrc.begin(), hcrc.end());

  EXPECT_EQ("gzip data", GunzipText(GzipMember("gzip data", 0)));
  EXPECT_EQ("gzip data", GunzipText(GzipMember("gzip data", 8 | 2, nameAndHcrc)));
  EXPECT_EQ("gzip data", GunzipText(GzipMember("gzip data", 4 | 8 | 16 | 2 | 1, all)));
  EXPECT_EQ("gzip data", GunzipText(GzipMember("gzip data", 0), 9));
  EXPECT_EQ("gzip data", GunzipText(GzipMember("gzip data", 0), -1));  // no limit, as everywhere

  Bytes badCrc = GzipMember("gzip data", 0);
  badCrc[badCrc.size() - 8] ^= 1;
  Bytes badSize = GzipMember("gzip data", 0);
  badSize[badSize.size() - 4] ^= 1;
  Bytes twoMembers = GzipMember("one", 0);
  Bytes second = GzipMember("two", 0);
  twoMembers.insert(twoMembers.end(), second.begin(), second.end());
  Bytes twoIdentical = GzipMember("same", 0);  // cat a.gz a.gz: the last eight bytes match the first member
  Bytes copy = twoIdentical;
  twoIdentical.insert(twoIdentical.end(), copy.begin(), copy.end());
  Bytes junk = GzipMember("gzip data", 0);
  junk.insert(junk.end() - 8, {0xAA, 0xBB});  // between the data and the trailer
  Bytes unterminatedName = GzipMember("gzip data", 8, {'n', 'a', 'm', 'e'});
  struct Case {
    const char* what;
    Bytes stream;
    int64_t limit;
  };
  const Case cases[] = {
      {"reserved flag", GzipMember("gzip data", 0x20), 0},
      {"wrong CRC-32", badCrc, 0},
      {"wrong size", badSize, 0},
      {"two members", twoMembers, 0},
      {"two identical members", twoIdentical, 0},
      {"bytes between data and trailer", junk, 0},
      {"name without terminator", unterminatedName, 0},
      {"extra field past the end", GzipMember("a", 4, {200, 0}), 0},
      {"over the limit", GzipMember("gzip data", 0), 8},
      {"not deflate", Bytes{0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ("", GunzipText(c.stream, c.limit)) << c.what;

  Bytes ok = GzipMember("buffer", 0);
  NByteArray viaBuffer = GunzipBuffer(BytesFromData(ok.data(), static_cast<u32>(ok.size())), 0);
  EXPECT_EQ("buffer", Text(viaBuffer));
  BytesRelease(&viaBuffer);
  viaBuffer = GunzipBuffer(BytesFromData(ok.data(), static_cast<u32>(ok.size())), -1);
  EXPECT_EQ("buffer", Text(viaBuffer));
  BytesRelease(&viaBuffer);
}

TEST(InflateTest, BuildHuffmanTable) {
  // The example of RFC 1951 section 3.2.2: A..H with lengths 3,3,3,3,3,2,4,4 give F=00, A=010 ... H=1111.
  const u16 lengths[8] = {3, 3, 3, 3, 3, 2, 4, 4};
  NInflateHuffman h;
  ASSERT_TRUE(InflateBuildHuffman(lengths, 8, &h));
  EXPECT_EQ(4, h.longest);
  EXPECT_EQ(0u, h.firstCodes[2]);
  EXPECT_EQ(2u, h.firstCodes[3]);
  EXPECT_EQ(14u, h.firstCodes[4]);
  const u16 sorted[8] = {5, 0, 1, 2, 3, 4, 6, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sorted[i], h.sorted[i]) << i;
  // Fast entries are indexed by the next nine bits, most significant first: 010xxxxxx is A, 1111xxxxx is H.
  EXPECT_EQ(3, h.fastLengths[0x080]);
  EXPECT_EQ(0, h.fastSymbols[0x080]);
  EXPECT_EQ(4, h.fastLengths[0x1F0]);
  EXPECT_EQ(7, h.fastSymbols[0x1FF]);
  EXPECT_EQ(2, h.fastLengths[0x000]);
  EXPECT_EQ(5, h.fastSymbols[0x07F]);

  const u16 over[3] = {1, 1, 1};
  const u16 tooLong[2] = {16, 1};
  const u16 none[4] = {0, 0, 0, 0};
  const u16 incomplete[2] = {1, 0};
  EXPECT_FALSE(InflateBuildHuffman(over, 3, &h));
  EXPECT_FALSE(InflateBuildHuffman(tooLong, 2, &h));
  EXPECT_FALSE(InflateBuildHuffman(lengths, 0, &h));
  EXPECT_FALSE(InflateBuildHuffman(lengths, 321, &h));
  EXPECT_FALSE(InflateBuildHuffman(nullptr, 8, &h));
  EXPECT_TRUE(InflateBuildHuffman(none, 4, &h));
  EXPECT_EQ(0, h.longest);
  EXPECT_TRUE(InflateBuildHuffman(incomplete, 2, &h));
}

TEST(InflateTest, CanonicalOrderForEverySymbolCount) {
  // The symbols are counted and placed in four ranges side by side; every count from 1 to 320 splits
  // them differently (down to ranges of no symbol). Lengths of 8-14 bits mixed with unused symbols keep
  // the code valid; the order must be that of a stable sort by length.
  for (i32 count = 1; count <= kInflateMaxSymbols; ++count) {
    std::vector<u16> lengths(static_cast<size_t>(count));
    for (i32 i = 0; i < count; ++i) lengths[i] = static_cast<u16>((i * 7 + count) % 5 == 0 ? 0 : 8 + (i * 5 + count) % 7);
    std::vector<u16> expected;
    for (u16 len = 1; len <= 15; ++len)
      for (i32 i = 0; i < count; ++i)
        if (lengths[i] == len) expected.push_back(static_cast<u16>(i));
    NInflateHuffman h;
    ASSERT_TRUE(InflateBuildCanonical(lengths.data(), count, &h)) << count;
    EXPECT_EQ(0, h.counts[0]) << count;
    for (size_t k = 0; k < expected.size(); ++k) ASSERT_EQ(expected[k], h.sorted[k]) << count << " " << k;
  }
}

}  // namespace
