/*
 * Runs the Brotli and Zstandard decoders through one pair of tests, driven by a table of function
 * pointers, so both answer to the same checks. The first test decodes each corpus entry with cap 0
 * and compares size and SHA-256 with the manifest; the second decodes at the exact size and at one
 * byte less.
 */
#include <gtest/gtest.h>

#include <vector>

#include "CodecCorpus.h"
#include "net/NBrotliDecoder.h"
#include "net/NZstdDecoder.h"

namespace {

// The one-shot content decoders share their contract: the reference corpus decodes (or fails) as its
// manifest says, and the cap holds exactly at the decoded size.
struct Codec {
  const char* corpus;
  size_t minFiles;
  NByteArray (*decode)(const void* data, i32 n, i64 cap);
};

const Codec kCodecs[] = {{"brotli", 30, BrotliDecodeBytes}, {"zstd", 40, ZstdDecodeBytes}};

TEST(ContentDecoder, DecodesTheReferenceCorpus) {
  for (const Codec& codec : kCodecs) {
    std::vector<CodecCorpusEntry> corpus = CodecCorpus(codec.corpus);
    ASSERT_GT(corpus.size(), codec.minFiles) << codec.corpus;
    for (const CodecCorpusEntry& e : corpus) {
      NByteArray out = codec.decode(e.data.data(), static_cast<int32_t>(e.data.size()), 0);
      if (e.fails) {
        // A failed decode has no status of its own here; it shows as an empty array.
        EXPECT_EQ(BytesSize(&out), 0u) << codec.corpus << " " << e.name;
      } else {
        EXPECT_EQ(BytesSize(&out), e.size) << codec.corpus << " " << e.name;
        EXPECT_EQ(CodecSha256(out), e.sha256) << codec.corpus << " " << e.name;
      }
      BytesRelease(&out);
    }
  }
}

TEST(ContentDecoder, CapIsExact) {
  for (const Codec& codec : kCodecs) {
    for (const CodecCorpusEntry& e : CodecCorpus(codec.corpus)) {
      // Size 1 is left out because its lower cap would be 0, the value the corpus test passes for
      // a full decode, and size 0 would give -1.
      if (e.fails || e.size < 2) continue;
      const int32_t n = static_cast<int32_t>(e.data.size());
      NByteArray at = codec.decode(e.data.data(), n, static_cast<int64_t>(e.size));
      NByteArray below = codec.decode(e.data.data(), n, static_cast<int64_t>(e.size) - 1);
      EXPECT_EQ(BytesSize(&at), e.size) << codec.corpus << " " << e.name;
      EXPECT_EQ(BytesSize(&below), 0u) << codec.corpus << " " << e.name;
      BytesRelease(&at);
      BytesRelease(&below);
    }
  }
}

}  // namespace
