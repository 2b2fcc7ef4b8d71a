// test-option: timeout:300
// Header compression: the RFC 7541 examples, the recorded stories of other encoders, our own encoder
// against our decoder, and the blocks a decoder must refuse.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CodecCorpus.h"
#include "NClasses/NJsonReader.h"
#include "TestBytes.h"
#include "net/NHpack.h"
#include "net/NHpackHuffman.h"
#include "net/NZstdDecoder.h"

namespace {

// A list of pairs rather than a map, since header order and repeated names have to survive the
// comparison.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// One side's dynamic table, freed with its scope. Blocks of one connection must go through the
// same Table in order, because later blocks refer to entries that earlier ones added.
struct Table {
  NHpackTable t;
  Table() { HpackTableInit(&t); }
  ~Table() { HpackTableFree(&t); }
};

NString Str(const std::string& s) { return StringFromData(s.data(), static_cast<i32>(s.size())); }

// Decodes a block; false when the decoder refuses it.
bool Decode(NHpackTable* t, const std::vector<uint8_t>& block, Fields* out, bool check = true) {
  NHpackField f[kHpackMaxFields];
  u32 n = 0;
  bool ok = HpackDecodeFields(t, block.data(), static_cast<u32>(block.size()), f, kHpackMaxFields, &n,
                              check ? H2ValidateField : nullptr);
  // The fields are copied out before their release, and this happens for a refused block too, so
  // whatever was decoded up to the refusal is released as well.
  out->clear();
  for (u32 i = 0; i < n; ++i)
    out->emplace_back(std::string(StringData(&f[i].name), StringLength(&f[i].name)),
                      std::string(StringData(&f[i].value), StringLength(&f[i].value)));
  HpackFieldsRelease(f, n);
  return ok;
}

// Encodes all fields into one block, doubling the buffer and repeating the field whenever it does
// not fit. The repeat is sound only because a failed HpackEncodeField leaves both the offset and
// the table as they were; otherwise a field would be written or indexed twice.
std::vector<uint8_t> Encode(NHpackTable* t, const Fields& fields, bool huffman) {
  std::vector<uint8_t> buf(64);
  u32 at = 0;
  for (const auto& nv : fields) {
    NString name = Str(nv.first), value = Str(nv.second);
    while (!HpackEncodeField(t, &name, &value, true, huffman, buf.data(), static_cast<u32>(buf.size()), &at))
      buf.resize(buf.size() * 2);
    StringRelease(&name);
    StringRelease(&value);
  }
  buf.resize(at);
  return buf;
}

TEST(Hpack, RfcRequestExamplesDecodeWithTheirTables) {
  // RFC 7541 C.3 (raw strings) and C.4 (the same requests Huffman-coded).
  static const char* const kBlocks[2][3] = {
      {"828684410f7777772e6578616d706c652e636f6d", "828684be58086e6f2d6361636865",
       "828785bf400a637573746f6d2d6b65790c637573746f6d2d76616c7565"},
      {"828684418cf1e3c2e5f23a6ba0ab90f4ff", "828684be5886a8eb10649cbf",
       "828785bf408825a849e95ba97d7f8925a849e95bb8e8b4bf"}};
  const Fields want[3] = {
      {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"}},
      {{":method", "GET"}, {":scheme", "http"}, {":path", "/"}, {":authority", "www.example.com"},
       {"cache-control", "no-cache"}},
      {{":method", "GET"}, {":scheme", "https"}, {":path", "/index.html"}, {":authority", "www.example.com"},
       {"custom-key", "custom-value"}}};
  const u32 sizes[3] = {57, 110, 164};
  for (int form = 0; form < 2; ++form) {
    // One table serves all three requests: byte be in the second block is index 62, the newest
    // dynamic entry, and by the third block the same authority has moved to 63 (bf).
    Table t;
    for (int i = 0; i < 3; ++i) {
      Fields got;
      ASSERT_TRUE(Decode(&t.t, FromHex(kBlocks[form][i]), &got)) << form << i;
      EXPECT_EQ(got, want[i]) << form << i;
      EXPECT_EQ(t.t.size, sizes[i]);
    }
    ASSERT_EQ(t.t.count, 3);
    // Index 0 is the newest entry, so the authority from the first request is last.
    EXPECT_STREQ(StringData(&HpackTableAt(&t.t, 0)->name), "custom-key");
    EXPECT_STREQ(StringData(&HpackTableAt(&t.t, 2)->value), "www.example.com");
  }
}

// Every story of every RFC-format encoder decodes to its header sets (the recorded traffic is HTTP/1.1,
// so the HTTP/2 field rules are off); the raw header sets go through our encoder and back, with and
// without Huffman coding.
TEST(Hpack, RecordedStoriesDecodeAndRoundTrip) {
  std::vector<uint8_t> z = CodecReadFile(CodecCorpusFolder("hpack") + "stories.json.zst");
  ASSERT_FALSE(z.empty());
  NByteArray text = ZstdDecodeBytes(z.data(), static_cast<i32>(z.size()), 64 << 20);
  std::string json(reinterpret_cast<const char*>(BytesData(&text)), BytesSize(&text));
  BytesRelease(&text);
  NJsonValue tree;
  ASSERT_EQ(0, JsonParse(&tree, json.c_str()));
  const NJsonValue* root = &tree;
  u64 folders = JsonMemberCount(root), cases = 0;
  ASSERT_GE(folders, 12u);
  for (u64 fi = 0; fi < folders; ++fi) {
    std::string folder = JsonMemberName(root, fi);
    const NJsonValue* stories = JsonMemberValue(root, fi);
    bool raw = folder == "raw-data";
    for (u64 si = 0; si < JsonArraySize(stories); ++si) {
      const NJsonValue* list = JsonObjectGet(JsonArrayItem(stories, si), "cases");
      // Fresh tables for each story, shared by all its cases, since a story is one connection's
      // sequence of blocks.
      Table dec, enc;
      for (u64 ci = 0; ci < JsonArraySize(list); ++ci) {
        const NJsonValue* c = JsonArrayItem(list, ci);
        Fields want;
        const NJsonValue* headers = JsonObjectGet(c, "headers");
        for (u64 h = 0; h < JsonArraySize(headers); ++h) {
          const NJsonValue* one = JsonArrayItem(headers, h);
          // Each header is an object with a single member, its key being the field name. The value
          // is built with its explicit length, so an embedded NUL would not cut it short.
          const NJsonValue* v = JsonMemberValue(one, 0);
          want.emplace_back(JsonMemberName(one, 0), std::string(JsonString(v), JsonStringLength(v)));
        }
        // The table size the decoder announced; above 4096 only these stories ask for it.
        const NJsonValue* size = JsonObjectGet(c, "header_table_size");
        if (size) dec.t.bound = static_cast<u32>(JsonNumber(size));
        // Raw stories have no recorded block to use, so our encoder makes one, with Huffman coding
        // for the odd-numbered stories. The others carry their block as hex.
        std::vector<uint8_t> wire = raw ? Encode(&enc.t, want, si % 2 == 1) : FromHex(JsonString(JsonObjectGet(c, "wire")));
        Fields got;
        // Stops at the first failure, because a table that is out of step would make the following
        // cases of the story fail too.
        ASSERT_TRUE(Decode(&dec.t, wire, &got, false)) << folder << " story " << si << " case " << ci;
        ASSERT_EQ(got, want) << folder << " story " << si << " case " << ci;
        ++cases;
      }
    }
  }
  JsonFree(&tree);
  // Guards against a pass with hardly anything decoded, as the loops would accept empty lists in
  // silence.
  EXPECT_GT(cases, 40000u);
}

TEST(Hpack, RefusedBlocks) {
  struct Case {
    const char* hex;
    bool ok;
    const char* what;
  };
  // The integers use a prefix and 7-bit groups, lowest first. 3fe11f is a size update with a 5-bit
  // prefix: 31 + 97 + 31 * 128 = 4096, and e2 in place of e1 makes 4097. be is index 62, the first
  // after the 61 static entries. ffffffffff0f adds 127 to 2^32 - 1 and no longer fits 32 bits.
  static const Case kCases[] = {
      {"3fe11f82", true, "size update to 4096 first"},
      {"3fe21f82", false, "size update to 4097"},
      {"823fe11f", false, "size update after a field"},
      {"80", false, "index 0"},
      {"be", false, "dynamic index beyond the table"},
      {"ffffffffff0f", false, "index past 2^32 - 1"},
      {"ff80", false, "integer running past the block"},
      {"400141017a", false, "upper-case name"},
      {"000a636f6e6e656374696f6e05636c6f7365", false, "connection field"},
      {"00027465046778697a", false, "te: gzip"},
      {"0002746508747261696c657273", true, "te: trailers"},
      {"40016101628286", false, "pseudo-header after a regular field"},
      {"400161036142", false, "string running past the block"},
      {"4001610361000a", false, "NUL in a value"},
      {"40016181ff", false, "Huffman: 8 padding bits"},
      {"4001618118", false, "Huffman: padding not all ones"},  // 'a' (00011) then 000
      {"40016184ffffffff", false, "Huffman: end-of-string code"},
      {"4001618119", false, "Huffman: 'a' then padding 001"},
      {"400161811f", true, "Huffman: 'a' then padding 111"},
  };
  for (const Case& c : kCases) {
    // A new table for each case, so entries or size changes from one block cannot affect the
    // verdict on the next.
    Table t;
    Fields got;
    EXPECT_EQ(Decode(&t.t, FromHex(c.hex), &got), c.ok) << c.what;
  }
  // The 65th field of a block.
  Table t;
  Fields got;
  // 0x82 is a whole field in one byte, static index 2, so the byte count is the field count. It
  // adds nothing to the dynamic table, which lets both calls share t.
  EXPECT_TRUE(Decode(&t.t, std::vector<uint8_t>(64, 0x82), &got));
  EXPECT_FALSE(Decode(&t.t, std::vector<uint8_t>(65, 0x82), &got));
}

TEST(Hpack, EncoderIndexesAndAnnouncesSizes) {
  Table t;
  NString name = Str("accept-encoding"), value = Str("gzip, deflate");
  u8 buf[64];
  u32 at = 0;
  ASSERT_TRUE(HpackEncodeField(&t.t, &name, &value, true, false, buf, sizeof(buf), &at));
  // An exact match in the static table needs one byte, 0x80 | 16.
  EXPECT_EQ(ToHex(buf, at), "90");  // static index 16
  StringRelease(&name);
  StringRelease(&value);
  // A literal that does not fit leaves nothing behind, and repeats whole with more room.
  name = Str("x-long"), value = Str(std::string(40, 'v'));
  at = 0;
  // The literal takes 1 + 1 + 6 + 1 + 40 = 49 bytes: too many for 20, but within the full 64.
  EXPECT_FALSE(HpackEncodeField(&t.t, &name, &value, true, false, buf, 20, &at));
  EXPECT_EQ(at, 0u);
  EXPECT_EQ(t.t.count, 0);
  ASSERT_TRUE(HpackEncodeField(&t.t, &name, &value, true, false, buf, sizeof(buf), &at));
  EXPECT_EQ(t.t.count, 1);
  // The peer's table went to 0 and back to 4096: the next block opens with both updates, then the
  // field, now a literal again since the lower size evicted it.
  HpackEncoderSetMax(&t.t, 0);
  HpackEncoderSetMax(&t.t, 4096);
  EXPECT_EQ(t.t.count, 0);
  at = 0;
  ASSERT_TRUE(HpackEncodeField(&t.t, &name, &value, true, false, buf, sizeof(buf), &at));
  // 20 is the update to 0 and 3fe11f the one to 4096. The low point has to be sent too, or the
  // peer's decoder would keep entries that the encoder has evicted.
  EXPECT_EQ(ToHex(buf, 4), "203fe11f");
  // 0x40 starts a literal with a new name that is also added to the table.
  EXPECT_EQ(buf[4], 0x40);
  at = 0;
  // The updates are announced only once. The field is now the newest dynamic entry, so it shrinks
  // to index 62, 0x80 | 62 = be.
  ASSERT_TRUE(HpackEncodeField(&t.t, &name, &value, true, false, buf, sizeof(buf), &at));
  EXPECT_EQ(ToHex(buf, at), "be");
  StringRelease(&name);
  StringRelease(&value);
}

TEST(Hpack, HuffmanRoundTripsEveryByte) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  for (size_t n : {size_t(0), size_t(1), size_t(7), size_t(256)}) {
    NByteArray coded = HuffmanEncode(all.data(), static_cast<u32>(n));
    // The shortest Huffman code has 5 bits, so the output is at most 8/5 of the coded size and
    // twice that size is enough room.
    std::vector<uint8_t> out(2 * BytesSize(&coded) + 32);
    u32 got = 0;
    ASSERT_TRUE(HuffmanDecode(BytesData(&coded), BytesSize(&coded), out.data(), static_cast<u32>(out.size()), &got));
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got), std::vector<uint8_t>(all.begin(), all.begin() + n));
    // With one byte too little room the decoder must refuse rather than write past the end. Zero
    // is skipped because n - 1 would wrap around to a huge size.
    if (n) {
      EXPECT_FALSE(HuffmanDecode(BytesData(&coded), BytesSize(&coded), out.data(), static_cast<u32>(n - 1), &got));
    }
    BytesRelease(&coded);
  }
}

}  // namespace
