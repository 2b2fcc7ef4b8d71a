// NGifFile and the GIF branch of the dispatcher: the gdk-pixbuf GIF test suite (frame 0 against its .rgba
// references), and small files built here for the parse errors, frame control, interlacing, palettes and
// writing back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "image/ImageTestUtil.h"
#include "image/NGifFile.h"
#include "image/NImageDecode.h"

namespace {

const char kSuite[] = "/usr/libexec/installed-tests/gdk-pixbuf/test-images/gif-test-suite";

// The [config] input and the first frame's pixels file of a suite .conf; empty pixels: the reference
// refuses the file.
std::map<std::string, std::string> ReadConf(const std::string& path) {
  std::vector<uint8_t> raw = ReadCorpusFile(path);
  std::istringstream in(std::string(raw.begin(), raw.end()));
  std::map<std::string, std::string> kv;
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '[') section = line;
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 3);
    if (section == "[config]") kv[key] = value;
    if (section == "[frame0]" && key == "pixels") kv["frame0"] = value;
  }
  return kv;
}

// Where this decoder deliberately differs from the suite's reference: the reference shows as its first
// frame every image block up to the first delay, and accepts frames and code sizes this decoder refuses;
// this decoder takes the first image block alone, refuses a file without one or with an empty one, and
// shows indices outside the palette as opaque black. The value says whether this decoder decodes it.
const std::map<std::string, bool> kDiffers = {
    {"dispose-restore-previous", true}, {"high-color", true},   {"images-combine", true},
    {"images-overlap", true},           {"invalid-colors", true}, {"plain-text", true},
    {"image-zero-height", false},       {"image-zero-size", false}, {"image-zero-width", false},
    {"no-data", false},                 {"max-codes", false},     // minimum code size 11
};

// Pixels that are fully transparent compare by alpha alone: the reference clears their colour, this
// decoder keeps the palette colour of the transparent index.
void ClearInvisible(std::vector<uint8_t>* px) {
  for (size_t i = 0; i + 3 < px->size(); i += 4)
    if ((*px)[i + 3] == 0) (*px)[i] = (*px)[i + 1] = (*px)[i + 2] = 0;
}

TEST(GifSuite, FirstFrameMatchesTheReference) {
  std::string dir = CorpusPath(kSuite);
  std::vector<std::string> confs = CorpusFiles(dir, ".conf");
  ASSERT_GE(confs.size(), 60u);
  int compared = 0;
  for (const std::string& c : confs) {
    std::string name = c.substr(0, c.size() - 5);
    std::map<std::string, std::string> kv = ReadConf(JoinPath(dir, c));
    std::vector<uint8_t> gif = ReadCorpusFile(JoinPath(dir, kv["input"]));
    ASSERT_FALSE(gif.empty()) << c;
    i32 w = 0, h = 0;
    NByteArray out;
    BytesInit(&out);
    bool ok = DecodeImageToRgba(gif.data(), i32(gif.size()), nullptr, &w, &h, &out);
    std::vector<uint8_t> mine = ToVector(out);
    BytesRelease(&out);
    auto differs = kDiffers.find(name);
    if (differs != kDiffers.end()) {
      EXPECT_EQ(ok, differs->second) << name;
      continue;
    }
    EXPECT_EQ(ok, !kv["frame0"].empty()) << name;
    if (!ok || kv["frame0"].empty()) continue;
    std::vector<uint8_t> want = ReadCorpusFile(JoinPath(dir, kv["frame0"]));
    EXPECT_EQ(w, std::stoi(kv["width"])) << name;
    EXPECT_EQ(h, std::stoi(kv["height"])) << name;
    ClearInvisible(&mine);
    ClearInvisible(&want);
    EXPECT_TRUE(mine == want) << name;
    ++compared;
  }
  EXPECT_GE(compared, 50);
}

// GIF LZW of literal codes only, tracking the decoder's code width; optionally without the end code.
std::vector<uint8_t> GifLzw(const std::vector<uint8_t>& idx, int minSize, bool endCode = true) {
  std::vector<uint8_t> out;
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code, int width) {
    acc |= uint64_t(code) << bits;
    for (bits += width; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
  };
  const uint32_t clear = 1u << minSize;
  int width = minSize + 1;
  uint32_t next = clear + 2;
  bool first = true;
  put(clear, width);
  for (uint8_t i : idx) {
    put(i, width);
    if (!first && next < 4096) ++next;
    first = false;
    if (next == (1u << width) && width < 12) ++width;
  }
  if (endCode) put(clear + 1, width);
  if (bits) out.push_back(uint8_t(acc));
  return out;
}

// Sub-blocks of `chunk` bytes with the terminator.
std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& data, size_t chunk = 255) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < data.size(); i += chunk) {
    size_t k = std::min(chunk, data.size() - i);
    out.push_back(uint8_t(k));
    out.insert(out.end(), data.begin() + i, data.begin() + i + k);
  }
  out.push_back(0);
  return out;
}

struct GifBuilder {
  std::vector<uint8_t> b;
  GifBuilder(uint16_t w, uint16_t h, std::vector<uint8_t> gct, const char* version = "GIF89a") {
    b.assign(version, version + 6);
    uint8_t packed = 0;
    if (!gct.empty()) {
      int n = 0;
      while ((3u << (n + 1)) < gct.size()) ++n;
      gct.resize(3u << (n + 1), 0);
      packed = uint8_t(0x80 | n);
    }
    b.insert(b.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), packed, 0, 0});
    b.insert(b.end(), gct.begin(), gct.end());
  }
  void Control(uint8_t flags, uint8_t index) { b.insert(b.end(), {0x21, 0xF9, 4, flags, 10, 0, index, 0}); }
  void Image(uint16_t x, uint16_t y, uint16_t w, uint16_t h, const std::vector<uint8_t>& idx, bool interlace = false,
             bool endCode = true, size_t chunk = 255) {
    b.insert(b.end(), {0x2C, uint8_t(x), uint8_t(x >> 8), uint8_t(y), uint8_t(y >> 8), uint8_t(w), uint8_t(w >> 8),
                       uint8_t(h), uint8_t(h >> 8), uint8_t(interlace ? 0x40 : 0), 2});
    std::vector<uint8_t> s = SubBlocks(GifLzw(idx, 2, endCode), chunk);
    b.insert(b.end(), s.begin(), s.end());
  }
  std::vector<uint8_t> Done() {
    b.push_back(0x3B);
    return b;
  }
};

const std::vector<uint8_t> kPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};  // 4 colours

struct ParsedGif {
  NGifFile gif;
  bool ok;
  explicit ParsedGif(const std::vector<uint8_t>& b) {
    GifFileInit(&gif);
    ok = ImageFileParse(&gif.base, b.data(), i32(b.size()));
  }
  ~ParsedGif() { ImageFileDestroy(&gif.base, 0); }
  std::vector<uint8_t> Frame(i32 n) {
    NByteArray out;
    BytesInit(&out);
    GifFileFrameToRgba(&gif, &out, n);
    std::vector<uint8_t> v = ToVector(out);
    BytesRelease(&out);
    return v;
  }
};

TEST(GifFile, ParseFailuresCarryTheirCodeAndText) {
  GifBuilder old(1, 1, kPalette, "GIF87a");
  old.Control(1, 0);
  old.Image(0, 0, 1, 1, {1});
  GifBuilder noTrailer(1, 1, kPalette);
  noTrailer.Image(0, 0, 1, 1, {1});
  GifBuilder zero(0, 1, kPalette);
  std::vector<uint8_t> shortGct = GifBuilder(1, 1, kPalette).b;
  shortGct.resize(20);
  std::vector<uint8_t> unknown = GifBuilder(1, 1, kPalette).b;
  unknown.push_back(0x99);
  std::vector<uint8_t> extTruncated = GifBuilder(1, 1, kPalette).b;
  extTruncated.insert(extTruncated.end(), {0x21, 0xFE, 5, 'a'});
  std::vector<uint8_t> imgOpen = GifBuilder(1, 1, kPalette).b;
  imgOpen.insert(imgOpen.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 1, 0x44});
  struct Case {
    std::vector<uint8_t> bytes;
    i32 code;
    const char* text;
  };
  const Case cases[] = {
      {{'G', 'I', 'F', '8', '8', 'a', 0, 0, 0, 0, 0, 0, 0, 0x3B}, kImageSignature, "not a GIF (signature mismatch)"},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0}, kImageTruncated, "GIF too small for header"},
      {zero.Done(), kImageCorrupt, "LSD width/height cannot be 0"},
      {shortGct, kImageTruncated, "GCT truncated"},
      {old.Done(), kImageLimit, "Extension block not allowed in GIF87a"},
      {noTrailer.b, kImageCorrupt, "GIF missing trailer (0x3B)"},
      {unknown, kImageCorrupt, "unknown block introducer"},
      {extTruncated, kImageCorrupt, "ext sub-block truncated"},
      {imgOpen, kImageCorrupt, "image sub-block missing terminator"},
  };
  for (const Case& c : cases) {
    ParsedGif p(c.bytes);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.gif.base.errorCode, c.code) << c.text;
    EXPECT_STREQ(StringData(&p.gif.base.errorText), c.text);
    EXPECT_EQ(p.gif.blockCount, 0);
  }
}

TEST(GifFile, ControlBelongsToTheFollowingFrame) {
  GifBuilder g(2, 1, kPalette);
  g.Image(0, 0, 2, 1, {0, 1});
  g.Control(1, 1);  // transparent index 1, for frame 1 only
  g.Image(0, 0, 2, 1, {0, 1});
  ParsedGif p(g.Done());
  ASSERT_TRUE(p.ok);
  GifControl c;
  EXPECT_FALSE(GifFileFrameControl(&p.gif, 0, &c));
  ASSERT_TRUE(GifFileFrameControl(&p.gif, 1, &c));
  EXPECT_EQ(c.delayMs, 100);
  EXPECT_EQ(p.Frame(0), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 255}));
  EXPECT_EQ(p.Frame(1), (std::vector<uint8_t>{255, 0, 0, 255, 0, 255, 0, 0}));
}

TEST(GifFile, InterlacedRowsPaletteAndEndlessData) {
  // Index row r holds the value r % 4; a 1 x 9 interlaced frame places rows 0..8 at 0, 8, 4, 2, 6, 1, 3, 5, 7.
  GifBuilder g(1, 9, kPalette);
  g.Image(0, 0, 1, 9, {0, 1, 2, 3, 0, 1, 2, 3, 0}, true);
  ParsedGif p(g.Done());
  ASSERT_TRUE(p.ok);
  std::vector<uint8_t> f = p.Frame(0);
  ASSERT_EQ(f.size(), 36u);
  const int rowOf[9] = {0, 8, 4, 2, 6, 1, 3, 5, 7};
  for (int r = 0; r < 9; ++r)
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 4 * rowOf[r], f.begin() + 4 * rowOf[r] + 3),
              std::vector<uint8_t>(kPalette.begin() + 3 * (r % 4), kPalette.begin() + 3 * (r % 4) + 3))
        << r;

  // A 2-colour table with index 3, and data without an end code.
  GifBuilder small(2, 1, {1, 2, 3, 4, 5, 6});
  small.Image(0, 0, 2, 1, {3, 1}, false, false);
  ParsedGif q(small.Done());
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.Frame(0), (std::vector<uint8_t>{0, 0, 0, 255, 4, 5, 6, 255}));

  // Fewer pixels than the frame: the frame fails.
  GifBuilder shortData(2, 2, kPalette);
  shortData.Image(0, 0, 2, 2, {1, 2, 3});
  ParsedGif r(shortData.Done());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.Frame(0).empty());
}

TEST(GifFile, SerializeRechunksAndKeepsTheVersion) {
  std::vector<uint8_t> idx(900);
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i * 7 % 4);
  GifBuilder g(30, 30, kPalette, "GIF87a");
  g.Image(0, 0, 30, 30, idx, false, true, 100);
  std::vector<uint8_t> in = g.Done();
  ParsedGif p(in);
  ASSERT_TRUE(p.ok);
  NByteArray outBytes = ImageFileSerialize(&p.gif.base);
  std::vector<uint8_t> out = ToVector(outBytes);
  BytesRelease(&outBytes);
  GifBuilder expect(30, 30, kPalette, "GIF87a");
  expect.Image(0, 0, 30, 30, idx, false, true, 255);
  EXPECT_EQ(out, expect.Done());
  ParsedGif back(out);
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.Frame(0), p.Frame(0));
}

TEST(GifDecode, SmallFirstFrameSitsOnATransparentScreen) {
  GifBuilder g(3, 2, kPalette);
  g.Image(1, 1, 2, 1, {2, 3});
  std::vector<uint8_t> b = g.Done();
  i32 w = 0, h = 0;
  NByteArray out;
  BytesInit(&out);
  ASSERT_TRUE(DecodeImageToRgba(b.data(), i32(b.size()), nullptr, &w, &h, &out));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  std::vector<uint8_t> want(24, 0);
  const uint8_t px[8] = {0, 0, 255, 255, 9, 9, 9, 255};
  std::copy(px, px + 8, want.begin() + 16);
  EXPECT_EQ(ToVector(out), want);
  BytesRelease(&out);
}

}  // namespace
