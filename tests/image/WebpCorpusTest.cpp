// Every file of the WebP corpora decodes through the front end to the picture recorded in the
// manifest (size and a 64-bit hash of the RGBA bytes), in the native and the Windows build alike. The
// manifest is written by scripts/make-webp-corpus.sh from this test, after WebpLibwebpTest has checked
// the same outputs against the reference decoder.
#include <gtest/gtest.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>

#include "image/WebpTestUtil.h"

namespace {

struct Expected {
  int32_t width, height;
  uint64_t hash;
};

std::map<std::string, Expected> ReadManifest() {
  std::map<std::string, Expected> m;
  ImageBytes text = ReadCorpusFile(JoinPath(WebpCorpusDir(), "expected.txt"));
  std::string all(text.begin(), text.end());
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\n', at);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(at, end - at);
    at = end + 1;
    char name[256];
    Expected e;
    if (sscanf(line.c_str(), "%255s %" SCNd32 " %" SCNd32 " %" SCNx64, name, &e.width, &e.height, &e.hash) == 4)
      m[name] = e;
  }
  return m;
}

TEST(WebpCorpus, FilesDecodeToTheRecordedPictures) {
  std::vector<WebpCorpusFile> files = WebpCorpus();
  ASSERT_GE(files.size(), 30u);
  if (const char* write = getenv("NIMBUS_WEBP_WRITE_MANIFEST")) {
    FILE* f = fopen(write, "w");
    ASSERT_NE(f, nullptr);
    for (const WebpCorpusFile& c : files) {
      WebpDecoded d = DecodeWebpBytes(ReadCorpusFile(c.path));
      ASSERT_TRUE(d.ok) << c.name;
      fprintf(f, "%s %d %d %016" PRIx64 "\n", c.name.c_str(), d.width, d.height, Fnv1a64(d.rgba));
    }
    fclose(f);
    return;
  }
  std::map<std::string, Expected> manifest = ReadManifest();
  ASSERT_EQ(manifest.size(), files.size());
  for (const WebpCorpusFile& c : files) {
    auto it = manifest.find(c.name);
    ASSERT_NE(it, manifest.end()) << c.name;
    WebpDecoded d = DecodeWebpBytes(ReadCorpusFile(c.path));
    ASSERT_TRUE(d.ok) << c.name;
    EXPECT_EQ(d.width, it->second.width) << c.name;
    EXPECT_EQ(d.height, it->second.height) << c.name;
    EXPECT_EQ(Fnv1a64(d.rgba), it->second.hash) << c.name;
  }
}

// Cut short anywhere, or with any single byte changed, a corpus file fails or decodes; never worse.
TEST(WebpCorpus, DamagedFilesFailOrDecodeWithoutHarm) {
  for (const char* name : {"lossless-q100-m6.webp", "lossy-alpha-filter-best.webp", "anim-blend.webp"}) {
    ImageBytes file = ReadCorpusFile(JoinPath(WebpCorpusDir(), name));
    ASSERT_FALSE(file.empty()) << name;
    for (size_t cut = 1; cut < file.size(); cut += 7) {
      ImageBytes part(file.begin(), file.begin() + cut);
      WebpDecoded d = DecodeWebpBytes(part);
      if (d.ok) {
        EXPECT_EQ(d.rgba.size(), size_t(d.width) * d.height * 4) << name << " cut " << cut;
      }
    }
    for (size_t i = 12; i < file.size(); i += 5) {
      ImageBytes bad = file;
      bad[i] ^= 0x5A;
      WebpDecoded d = DecodeWebpBytes(bad);
      if (d.ok) {
        EXPECT_EQ(d.rgba.size(), size_t(d.width) * d.height * 4) << name << " byte " << i;
      }
    }
  }
}

}  // namespace
