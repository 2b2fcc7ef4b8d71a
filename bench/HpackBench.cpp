// bench-option: link:nghttp2
// Header-block decoding against libnghttp2's inflater on recorded traffic: the hpack-test-case stories of
// two encoders (one Huffman-coding with a dynamic table, one with literals only), each story decoded
// block by block with fresh tables, as one connection would. Both sides produce every field; ours copies
// each into its own strings, the peer hands out references into its buffers.
#include <nghttp2/nghttp2.h>
#include <stdio.h>

#include <string>
#include <utility>
#include <vector>

#include "BenchTimer.h"
#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NJsonReader.h"
#include "NClasses/NRuntime.h"
#include "net/NHpack.h"
#include "net/NZstdDecoder.h"

namespace {

// One recorded connection: each inner vector is one header block's wire bytes. Blocks must stay in
// order, since a later one may refer to table entries an earlier one added.
typedef std::vector<std::vector<uint8_t>> Story;
typedef std::vector<std::pair<std::string, std::string>> Fields;

// Takes two digits per byte: "8f" gives 8 << 4 | 15 = 0x8F. The loop ends when either digit of a
// pair is the terminator, so an odd last digit is dropped. Characters are not validated.
std::vector<uint8_t> Hex(const char* s) {
  std::vector<uint8_t> out;
  // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (; s[0] && s[1]; s += 2) out.push_back(static_cast<uint8_t>(nib(s[0]) << 4 | nib(s[1])));
  return out;
}

// `folder` is a key of the JSON's top-level object. The path is built from __FILE__, so the data
// is looked for relative to the source location given at compile time. Text that does not parse
// yields an empty list, which main counts as a failure.
std::vector<Story> LoadStories(const char* folder) {
  std::string here = __FILE__;
  std::string path = here.substr(0, here.find_last_of('/')) + "/../tests/net/data/hpack/stories.json.zst";
  NByteArray z = ReadWholeFile(path.c_str());
  NByteArray text = ZstdDecodeBytes(BytesData(&z), static_cast<i32>(BytesSize(&z)), 64 << 20);
  std::string json(reinterpret_cast<const char*>(BytesData(&text)), BytesSize(&text));
  BytesRelease(&z);
  BytesRelease(&text);
  std::vector<Story> out;
  NJsonValue root;
  if (JsonParse(&root, json.c_str()) != 0) return out;
  const NJsonValue* stories = JsonObjectGet(&root, folder);
  for (u64 i = 0; i < JsonArraySize(stories); ++i) {
    const NJsonValue* cases = JsonObjectGet(JsonArrayItem(stories, i), "cases");
    Story s;
    for (u64 c = 0; c < JsonArraySize(cases); ++c) s.push_back(Hex(JsonString(JsonObjectGet(JsonArrayItem(cases, c), "wire"))));
    out.push_back(s);
  }
  JsonFree(&root);
  return out;
}

// Decodes every story; the fields go to `out` when it is given. False when a block fails.
bool Ours(const std::vector<Story>& stories, std::vector<Fields>* out) {
  // One array serves every block, so its fields are released after each block, once any copies are
  // made.
  NHpackField f[kHpackMaxFields];
  for (const Story& s : stories) {
    // The table lives for the whole story and carries its entries from block to block.
    NHpackTable t;
    HpackTableInit(&t);
    for (const std::vector<uint8_t>& b : s) {
      u32 n = 0;
      if (!HpackDecodeFields(&t, b.data(), static_cast<u32>(b.size()), f, kHpackMaxFields, &n, nullptr)) {
        HpackTableFree(&t);
        return false;
      }
      if (out) {
        out->emplace_back();
        for (u32 i = 0; i < n; ++i)
          out->back().emplace_back(std::string(StringData(&f[i].name), StringLength(&f[i].name)),
                                   std::string(StringData(&f[i].value), StringLength(&f[i].value)));
      }
      HpackFieldsRelease(f, n);
    }
    HpackTableFree(&t);
  }
  return true;
}

// Same contract as Ours, so main can compare the two results directly.
bool Peer(const std::vector<Story>& stories, std::vector<Fields>* out) {
  for (const Story& s : stories) {
    nghttp2_hd_inflater* in = nullptr;
    if (nghttp2_hd_inflate_new(&in) != 0) return false;
    for (const std::vector<uint8_t>& b : s) {
      const uint8_t* p = b.data();
      size_t n = b.size();
      if (out) out->emplace_back();
      // One call emits at most one field and may use only part of the input, so the loop advances
      // p and n until the FINAL flag.
      for (;;) {
        nghttp2_nv nv;
        int flags = 0;
        // The last argument, 1, says that this input runs to the end of the block.
        ssize_t used = nghttp2_hd_inflate_hd2(in, &nv, &flags, p, n, 1);
        if (used < 0) {
          nghttp2_hd_inflate_del(in);
          return false;
        }
        p += used;
        n -= static_cast<size_t>(used);
        if ((flags & NGHTTP2_HD_INFLATE_EMIT) && out)
          out->back().emplace_back(std::string(reinterpret_cast<char*>(nv.name), nv.namelen),
                                   std::string(reinterpret_cast<char*>(nv.value), nv.valuelen));
        if (flags & NGHTTP2_HD_INFLATE_FINAL) break;
      }
      // Readies the inflater for the next block while keeping its dynamic table.
      nghttp2_hd_inflate_end_headers(in);
    }
    nghttp2_hd_inflate_del(in);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RuntimeInitMainThread();
  BenchOptions o = ParseBenchOptions(argc, argv);
  int failures = 0;
  PrintHeader("HPACK decoding vs nghttp2_hd_inflate (recorded stories, wire bytes)");
  for (const char* folder : {"nghttp2", "haskell-http2-naive"}) {
    std::vector<Story> stories = LoadStories(folder);
    if (o.smoke && stories.size() > 2) stories.resize(2);
    // The rate counts compressed bytes, not the size of the decoded fields.
    double bytes = 0;
    for (const Story& s : stories)
      for (const auto& b : s) bytes += static_cast<double>(b.size());
    std::vector<Fields> a, b;
    // The empty check comes first because two decodes of nothing would compare equal. The
    // comparison covers block count, field order, names and values.
    if (stories.empty() || !Ours(stories, &a) || !Peer(stories, &b) || a != b) {
      fprintf(stderr, "%s: decoded fields differ (or the stories are missing)\n", folder);
      ++failures;
      continue;
    }
    // With a null `out`, neither side spends time building the comparison strings.
    BenchResult r = BenchCompare(o, bytes, [&] { Ours(stories, nullptr); }, [&] { Peer(stories, nullptr); });
    PrintRow(folder, r);
  }
  return failures ? 1 : 0;
}
