// NWebpFile and its container: chunk walking, header features and their failures, ALPH chunks, the
// first frame of an animation on its canvas, the class's slots, and the dispatcher's ICC profile.
#include <gtest/gtest.h>

#include <initializer_list>

#include "image/NColorProfile.h"
#include "image/NWebpFile.h"
#include "image/NWebpRiff.h"
#include "image/WebpTestUtil.h"

namespace {

// Builds small WebP files in memory, runs them through the parser or the full decoder, and
// compares error codes, features and exact pixels with values worked out by hand. The builders
// write chunk payloads, RiffChunkBytes wraps a payload as a chunk, and WebpFileFromChunks joins
// chunks into a file, so a case can leave out, reorder or damage a single part. Lossy bitstreams
// come from the corpus, while lossless ones are solid colours made on the spot. Tests that use
// NWebpFile directly must initialise it, copy out what they need, and then destroy it.
ImageBytes Vp8x(uint8_t flags, int w, int h) {
  ImageBytes p = {flags, 0, 0, 0};
  // The canvas size is stored minus one in 24 bits, so w and h must be at least 1: 9 x 7 is
  // written as 8 and 6.
  PutLe24(&p, w - 1);
  PutLe24(&p, h - 1);
  return RiffChunkBytes("VP8X", p);
}

ImageBytes CorpusChunk(const char* file, const char* fourcc) {
  return WebpChunkPayload(ReadCorpusFile(JoinPath(WebpCorpusDir(), file)), fourcc);
}

// Holds copies, because the NWebpFile they come from is destroyed before the result is returned.
struct ParseResult {
  bool ok;
  int32_t code;
  std::string text;
  WebpFeatures features;
};

ParseResult ParseWebp(const ImageBytes& file) {
  NWebpFile f;
  WebpFileInit(&f);
  ParseResult r;
  r.ok = ImageFileParse(&f.base, file.data(), static_cast<i32>(file.size()));
  r.code = f.base.errorCode;
  // The text is read up to its terminating zero, on success too, where the cases expect an empty
  // string.
  r.text.assign(reinterpret_cast<const char*>(StringData(&f.base.errorText)));
  r.features = f.features;
  ImageFileDestroy(&f.base, 0);
  return r;
}

TEST(WebpFile, ParseChecksTheContainerAndTheHeaderChunks) {
  ImageBytes vp8l = RiffChunkBytes("VP8L", SolidVp8l(3, 2, 0xFF102030));
  ImageBytes good = WebpFileFromChunks({vp8l});
  // A file whose chunk sizes are consistent but whose RIFF size claims up to two more bytes.
  ImageBytes claims2 = good, claims3 = good;
  // Bytes 4 to 7 are the little-endian RIFF size. Only the low byte is raised, which works as long
  // as the file is small enough for it not to wrap past 255.
  claims2[4] += 2;
  claims3[4] += 3;
  ImageBytes wave = good;
  memcpy(&wave[8], "WAVE", 4);
  // Code 4 goes with a buffer too short for the 12-byte file header or with wrong magic, code 5
  // with refusals after that. The broken chunks stand before a good VP8L to show that the parser
  // does not skip ahead to it. In the version case the last header byte, 0x20, sets bit 29 of the
  // 32 bits after the signature: 14 + 14 size bits and one alpha bit come first, so the version
  // reads as 1.
  struct Case {
    const char* what;
    ImageBytes file;
    bool ok;
    int32_t code;
    const char* text;
  } cases[] = {
      {"valid", good, true, 0, ""},
      {"riff size two bytes over the file", claims2, true, 0, ""},
      {"riff size three bytes over the file", claims3, false, 5, "WebP sub-chunk header parse failed"},
      {"too short", ImageBytes(good.begin(), good.begin() + 11), false, 4, "not WebP (invalid buffer size or NULL)"},
      {"not WEBP", wave, false, 4, "not WebP (RIFF + WEBP magic mismatch)"},
      {"VP8X of 9 bytes before a valid VP8L", WebpFileFromChunks({RiffChunkBytes("VP8X", ImageBytes(9, 0)), vp8l}),
       false, 5, "WebP sub-chunk header parse failed"},
      {"broken VP8 before a valid VP8L", WebpFileFromChunks({RiffChunkBytes("VP8 ", ImageBytes(10, 1)), vp8l}), false,
       5, "WebP sub-chunk header parse failed"},
      {"VP8L with version bits", WebpFileFromChunks({RiffChunkBytes("VP8L", {0x2F, 0, 0, 0, 0x20})}), false, 5,
       "WebP sub-chunk header parse failed"},
      {"odd chunk with its pad byte before the bitstream", WebpFileFromChunks({RiffChunkBytes("JUNK", {1, 2, 3}), vp8l}),
       true, 0, ""},
  };
  for (const Case& c : cases) {
    ParseResult r = ParseWebp(c.file);
    EXPECT_EQ(r.ok, c.ok) << c.what;
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
  ParseResult r = ParseWebp(good);
  EXPECT_EQ(r.features.kind, 2);
  EXPECT_EQ(r.features.width, 3);
  EXPECT_EQ(r.features.height, 2);
  EXPECT_TRUE(r.features.alpha);
}

TEST(WebpFile, ChunkSearchHandlesPadBytes) {
  // An odd-sized last chunk without its pad byte is still found.
  ImageBytes file = WebpFileFromChunks({RiffChunkBytes("JUNK", {1, 2, 3}), RiffChunkBytes("ICCP", {9, 9, 9})});
  // Three payload bytes are odd, so the builder added a pad byte; dropping it makes the payload
  // end exactly at the end of the file.
  file.pop_back();
  RiffChunk c;
  ASSERT_TRUE(RiffFindChunk(file.data(), static_cast<i32>(file.size()), "ICCP", &c));
  // 12 bytes of file header, 12 for JUNK (8 of header, 3 of payload, 1 of padding) and 8 for the
  // ICCP header put the payload at 32.
  EXPECT_EQ(c.payloadOffset, 12 + 12 + 8);
  EXPECT_EQ(c.size, 3u);
  EXPECT_FALSE(RiffFindChunk(file.data(), static_cast<i32>(file.size()), "EXIF", &c));
  // Four bytes before the end there is no room for an 8-byte chunk header.
  EXPECT_FALSE(RiffChunkAt(file.data(), static_cast<i32>(file.size()), static_cast<i32>(file.size()) - 4, &c));
}

WebpDecoded DecodeFile(const ImageBytes& file) { return DecodeWebpBytes(file); }

TEST(WebpFile, AlphaChunksOfLossyPictures) {
  ImageBytes vp8 = CorpusChunk("lossy-q10-m0-seg1-f0.webp", "VP8 ");
  ASSERT_FALSE(vp8.empty());
  const int w = 61, h = 45;
  // The same picture without ALPH gives the reference colours for the filter loop.
  ImageBytes opaque = WebpFileFromChunks({Vp8x(0x10, w, h), RiffChunkBytes("VP8 ", vp8)});
  WebpDecoded base = DecodeFile(opaque);
  ASSERT_TRUE(base.ok);
  // Raw alpha under each filter: the planes are filtered here, and must come back as they were.
  ImageBytes plane(w * h);
  // Neighbours differ by large, wrapping steps, so that the filter residues wrap as well. Pixel 6
  // is 222 and pixel 7 is 259 mod 256 = 3; the left filter stores 3 - 222 = -219 as 37.
  for (int i = 0; i < w * h; ++i) plane[i] = static_cast<uint8_t>((i * 37) ^ (i / w * 11));
  for (int filter = 0; filter < 4; ++filter) {
    ImageBytes coded = plane;
    for (int y = h - 1; y >= 0; --y)
      for (int x = w - 1; x >= 0; --x) {
        int pred = 0;
        // The -1 marks a missing neighbour and does not reach a prediction, since the edge cases
        // below are chosen first. Predictions read plane and not coded, so the backward loops give
        // the same result as forward ones would.
        int left = x ? plane[y * w + x - 1] : -1, up = y ? plane[(y - 1) * w + x] : -1;
        if (filter == 0) continue;
        // The edges ignore the filter number: the corner is predicted as 0, the rest of the first
        // row from the left, and the first column from above.
        if (y == 0) pred = x ? left : 0;
        else if (x == 0) pred = up;
        else if (filter == 1) pred = left;
        else if (filter == 2) pred = up;
        else pred = std::min(255, std::max(0, left + up - plane[(y - 1) * w + x - 1]));
        coded[y * w + x] = static_cast<uint8_t>(plane[y * w + x] - pred);
      }
    // The low two bits of the ALPH header are the compression, 0 for raw, and the next two the
    // filter, so filter 3 gives 0x0C.
    ImageBytes alph = {static_cast<uint8_t>(filter << 2)};
    alph.insert(alph.end(), coded.begin(), coded.end());
    WebpDecoded d = DecodeFile(WebpFileFromChunks({Vp8x(0x10, w, h), RiffChunkBytes("ALPH", alph), RiffChunkBytes("VP8 ", vp8)}));
    ASSERT_TRUE(d.ok) << filter;
    for (int i = 0; i < w * h; ++i) {
      ASSERT_EQ(d.rgba[i * 4 + 3], plane[i]) << "filter " << filter << " pixel " << i;
      // Red must equal the picture without ALPH, which would fail if alpha were multiplied into
      // the colour.
      ASSERT_EQ(d.rgba[i * 4], base.rgba[i * 4]);
    }
  }
  // Compression 1: the green channel of a lossless image stream, bare or with a whole VP8L header.
  LsbBitWriter bare;
  // A zero bit ends the transform list. With no VP8L header, this stream carries no size of its
  // own.
  bare.Put(0, 1);
  PutSolidImageData(&bare, 0x00007700, true);
  ImageBytes compressed = {1};
  compressed.insert(compressed.end(), bare.bytes.begin(), bare.bytes.end());
  ImageBytes whole = SolidVp8l(w, h, 0x00006600);
  ImageBytes withHeader = {1};
  withHeader.insert(withHeader.end(), whole.begin(), whole.end());
  // The short raw case is w * h = 2745 bytes including the header byte, which leaves 2744 for 2745
  // pixels. An empty chunk in a still picture means opaque.
  struct Case {
    const char* what;
    ImageBytes alph;
    bool ok;
    int alpha;
  } cases[] = {
      {"lossless stream", compressed, true, 0x77},
      {"lossless stream with its header", withHeader, true, 0x66},
      {"compression 2", {2, 0, 0, 0}, false, 0},
      {"empty chunk", {}, true, 255},
      {"raw, too short", ImageBytes(w * h, 0), false, 0},
  };
  for (const Case& c : cases) {
    WebpDecoded d = DecodeFile(WebpFileFromChunks({Vp8x(0x10, w, h), RiffChunkBytes("ALPH", c.alph), RiffChunkBytes("VP8 ", vp8)}));
    EXPECT_EQ(d.ok, c.ok) << c.what;
    if (d.ok && c.ok) {
      EXPECT_EQ(d.rgba[3], c.alpha) << c.what;
    }
  }
}

// The background is written little-endian, so 0x00010203 becomes the bytes 3, 2, 1, 0: blue,
// green, red, alpha. The last two bytes are the loop count.
ImageBytes Anim(uint32_t background) {
  ImageBytes p;
  PutLe32(&p, background);
  p.push_back(0);
  p.push_back(0);
  return RiffChunkBytes("ANIM", p);
}

// Offsets are stored halved, so x and y must be even: 3 would be written as 1 and place the frame
// at 2. Sizes are stored minus one. The subchunks must already be wrapped, as they are appended
// unchanged after the 16-byte frame header.
ImageBytes Anmf(int x, int y, int w, int h, bool blend, const std::vector<ImageBytes>& subchunks) {
  ImageBytes p;
  PutLe24(&p, x / 2);
  PutLe24(&p, y / 2);
  PutLe24(&p, w - 1);
  PutLe24(&p, h - 1);
  PutLe24(&p, 100);
  // Bit 1 set means do not blend.
  p.push_back(blend ? 0 : 2);
  for (const ImageBytes& s : subchunks) p.insert(p.end(), s.begin(), s.end());
  return RiffChunkBytes("ANMF", p);
}

TEST(WebpFile, FirstAnimationFrameOnItsCanvas) {
  ImageBytes half = RiffChunkBytes("VP8L", SolidVp8l(2, 2, 0x800A141E));   // (10, 20, 30) at alpha 128
  ImageBytes opaque = RiffChunkBytes("VP8L", SolidVp8l(4, 4, 0xFFC8C8C8));
  const uint32_t clear = 0x00010203;  // background (1, 2, 3) at alpha 0
  // Blended at (2, 0) over a transparent background: the source colour, alpha 128.
  WebpDecoded d = DecodeFile(WebpFileFromChunks({Vp8x(0x12, 4, 3), Anim(clear), Anmf(2, 0, 2, 2, true, {half})}));
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.width, 4);
  ASSERT_EQ(d.height, 3);
  const uint8_t blended[4] = {10, 20, 30, 128}, background[4] = {1, 2, 3, 0};
  // The frame covers columns 2 and 3 of rows 0 and 1. Its first and last pixels are checked, then
  // one canvas pixel to its left and one just below it.
  EXPECT_EQ(memcmp(&d.rgba[(0 * 4 + 2) * 4], blended, 4), 0);
  EXPECT_EQ(memcmp(&d.rgba[(1 * 4 + 3) * 4], blended, 4), 0);
  EXPECT_EQ(memcmp(&d.rgba[0], background, 4), 0);
  EXPECT_EQ(memcmp(&d.rgba[(2 * 4 + 2) * 4], background, 4), 0);
  // Full canvas, not blended: the frame as decoded, whatever the background; later frames unused.
  d = DecodeFile(WebpFileFromChunks({Vp8x(0x02, 2, 2), Anim(0xFFFFFFFF), Anmf(0, 0, 2, 2, false, {half}),
                                     Anmf(0, 0, 4, 4, false, {opaque})}));
  // The second frame is 4 x 4 on a 2 x 2 canvas, so success also shows that it was not placed.
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.width, 2);
  EXPECT_EQ(memcmp(&d.rgba[0], blended, 4), 0);
  // The frame past the canvas starts at 2 and is 2 wide, ending at 4 on a canvas of 3. An empty
  // ALPH is refused here although a still picture accepts it.
  struct Case {
    const char* what;
    ImageBytes file;
  } failures[] = {
      {"no VP8X", WebpFileFromChunks({Anim(clear), Anmf(0, 0, 2, 2, true, {half})})},
      {"no ANIM", WebpFileFromChunks({Vp8x(0x02, 4, 4), Anmf(0, 0, 2, 2, true, {half})})},
      {"frame past the canvas", WebpFileFromChunks({Vp8x(0x02, 3, 3), Anim(clear), Anmf(2, 2, 2, 2, true, {half})})},
      {"empty ALPH in the frame",
       WebpFileFromChunks({Vp8x(0x02, 61, 45), Anim(clear),
                           Anmf(0, 0, 61, 45, true, {RiffChunkBytes("ALPH", {}),
                                                     RiffChunkBytes("VP8 ", CorpusChunk("lossy-q10-m0-seg1-f0.webp", "VP8 "))})})},
  };
  for (const Case& c : failures) EXPECT_FALSE(DecodeFile(c.file).ok) << c.what;
}

TEST(WebpFile, SlotsAndPropertyBag) {
  // A still VP8X file decodes at its bitstream's size; the bag reports the canvas.
  ImageBytes file = WebpFileFromChunks({Vp8x(0x08, 9, 7), RiffChunkBytes("VP8L", SolidVp8l(3, 2, 0xFF102030))});
  NWebpFile f;
  WebpFileInit(&f);
  NByteArray bytes = BytesFromData(file.data(), static_cast<u32>(file.size()));
  ASSERT_TRUE(ImageFileLoadFromBuffer(&f.base, &bytes));
  EXPECT_STREQ(ImageFileFormatName(&f.base), "WebP");
  EXPECT_STREQ(ImageFileMimeType(&f.base), "image/webp");
  EXPECT_TRUE(ImageFileProbe(&f.base, &bytes));
  NByteArray out;
  BytesInit(&out);
  i32 w = 0, h = 0;
  ASSERT_TRUE(WebpFileDecodeToRgba(&f, &out, &w, &h));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  const uint8_t px[4] = {0x10, 0x20, 0x30, 0xFF};
  EXPECT_EQ(memcmp(BytesData(&out), px, 4), 0);
  NByteArray saved = ImageFileSerialize(&f.base);
  EXPECT_TRUE(ToVector(saved) == file);
  NPropBag* bag = ImageFileToPropBag(&f.base);
  ASSERT_NE(bag, nullptr);
  // The test holds its own reference while it reads the bag and drops it with PropBagRelease.
  PropBagAddRef(bag);
  EXPECT_EQ(PropBagGet(bag, 1).payload.u, 9u);
  EXPECT_EQ(PropBagGet(bag, 2).payload.u, 7u);
  EXPECT_EQ(PropBagGet(bag, 3).payload.u, 3u);
  // This follows the 0x08 flag given to Vp8x; the file has no EXIF chunk.
  EXPECT_EQ(PropBagGet(bag, 7).payload.u, 1u);  // EXIF flag
  EXPECT_EQ(PropBagGet(bag, 5).payload.u, 0u);  // no animation
  PropBagRelease(bag);
  // A failed Parse leaves nothing behind.
  EXPECT_FALSE(ImageFileParse(&f.base, file.data(), 11));
  EXPECT_EQ(f.base.loaded, 0);
  // The object held a loaded file before the failed Parse, so an empty result shows that the old
  // bytes were dropped.
  NByteArray empty = ImageFileSerialize(&f.base);
  EXPECT_EQ(BytesSize(&empty), 0u);
  EXPECT_FALSE(WebpFileDecodeToRgba(&f, &out, &w, &h));
  for (NByteArray* a : {&bytes, &out, &saved, &empty}) BytesRelease(a);
  ImageFileDestroy(&f.base, 0);
}

TEST(WebpFile, DispatcherAppliesTheIccProfile) {
  ImageBytes icc = ReadCorpusFile(CorpusPath("/usr/share/color/icc/colord/AdobeRGB1998.icc"));
  ASSERT_FALSE(icc.empty());
  ImageBytes vp8l = RiffChunkBytes("VP8L", SolidVp8l(3, 2, 0xFF40A0E0));
  WebpDecoded plain = DecodeFile(WebpFileFromChunks({Vp8x(0, 3, 2), vp8l}));
  WebpDecoded managed = DecodeFile(WebpFileFromChunks({Vp8x(0x20, 3, 2), RiffChunkBytes("ICCP", icc), vp8l}));
  ASSERT_TRUE(plain.ok);
  ASSERT_TRUE(managed.ok);
  ImageBytes expected = plain.rgba;
  // The last argument counts pixels, 3 x 2 = 6, not bytes.
  ASSERT_TRUE(ApplyIccProfile(icc.data(), static_cast<i32>(icc.size()), expected.data(), 6));
  EXPECT_TRUE(managed.rgba == expected);
  // Without this check the test would also pass if applying the profile changed nothing.
  EXPECT_FALSE(managed.rgba == plain.rgba);
  // A profile shorter than 128 bytes is not used.
  WebpDecoded tiny = DecodeFile(WebpFileFromChunks({Vp8x(0x20, 3, 2), RiffChunkBytes("ICCP", ImageBytes(icc.begin(), icc.begin() + 100)), vp8l}));
  ASSERT_TRUE(tiny.ok);
  EXPECT_TRUE(tiny.rgba == plain.rgba);
}

}  // namespace
