// The OBU walk and tile-group framing, driven with a tile decoder that records which tiles it was given,
// on hand-made streams and on the encoder-made corpus.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Av1TestStreams.h"
#include "image/avif/NAv1DecodeStill.h"

using namespace av1test;

namespace {

// The three vectors grow together, so index i in each describes the i-th tile the walk handed
// over, in decoding order.
struct TileLog {
  std::vector<int32_t> rowStarts, colStarts, sizes;
};
// A global because the tile callback gets only the decoder and the bit reader. It is set just
// while a Walk constructor runs, and at other times it is null and nothing is recorded.
TileLog* g_log = nullptr;

// Stands in for real tile decoding: it reads no bits and returns true, so the walk goes on to the
// next tile and success depends on headers and framing alone. bitEnd is in bits, so a 3-byte tile
// shows 24 and is logged as 3.
bool RecordTile(NAv1Decoder* d, NAv1BitReader* r) {
  if (g_log) {
    g_log->rowStarts.push_back(d->MiRowStart);
    g_log->colStarts.push_back(d->MiColStart);
    g_log->sizes.push_back(static_cast<int32_t>(r->bitEnd / 8));
  }
  return true;
}

// The constructor does the whole walk and the decoder stays alive until the destructor, so a test
// can look at ok, the log and the header fields afterwards.
struct Walk {
  NAv1Decoder d;
  TileLog log;
  bool ok = false;
  explicit Walk(const std::vector<uint8_t>& stream, const std::vector<uint8_t>& config = {}) {
    Av1DecoderInit(&d);
    // The recorder must be installed after the init and before any stream data is read, or the
    // tiles would not reach the log.
    d.decodeTile = RecordTile;
    g_log = &log;
    // Configuration OBUs go in first because a sequence header found there has to be known when
    // the stream's frame header is parsed. The result is not checked here.
    if (!config.empty()) Av1ReadConfigObus(&d, config.data(), static_cast<int32_t>(config.size()));
    ok = Av1DecodeObus(&d, stream.data(), static_cast<int32_t>(stream.size()));
    g_log = nullptr;
  }
  ~Walk() { Av1DecoderRelease(&d); }
};

// OBU type numbers of the AV1 standard. In the header byte the type sits above three lower bits,
// hence the shift by 3 where a header is made by hand.
enum { kSeq = 1, kTd = 2, kFrameHeader = 3, kTileGroup = 4, kMetadata = 5, kFrame = 6, kRedundant = 7, kPad = 15 };

// A tile group payload: the optional start/end fields, then the tiles, each but the last with a
// 4-byte size; each tile holds `tileBytes` bytes.
std::vector<uint8_t> TileGroup(int32_t tileBits, int32_t start, int32_t end, bool present, size_t tileBytes = 3) {
  BitWriter w;
  // With one tile (tileBits 0) there is no flag and the payload is just the tile's bytes.
  // Otherwise a flag bit says whether start and end follow: for 2 bits that makes 1 or 5 bits,
  // padded to one byte below.
  if (tileBits > 0) {
    w.Put(present, 1);
    if (present) w.Put(static_cast<uint32_t>(start), tileBits).Put(static_cast<uint32_t>(end), tileBits);
  }
  std::vector<uint8_t> out = w.Align().bytes;
  // With end below start the loop adds nothing, which gives a group of the start and end fields
  // alone.
  for (int32_t t = start; t <= end; t++) {
    if (t != end) {
      // The size is little-endian and stored minus one: a 3-byte tile is written 2, 0, 0, 0. Only
      // the low byte is filled, so tileBytes must be between 1 and 256.
      for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(i ? 0 : tileBytes - 1));
    }
    out.insert(out.end(), tileBytes, static_cast<uint8_t>(0x40 + t));
  }
  return out;
}

// A frame OBU is a frame header and a tile group in one payload. The header is padded to a whole
// byte first, because the group starts on a byte boundary.
std::vector<uint8_t> FrameObu(const SeqSpec& s, const FrameSpec& f, const std::vector<uint8_t>& group) {
  std::vector<uint8_t> payload = FrameHeader(s, f).Align().bytes;
  Append(payload, group);
  return Obu(kFrame, payload);
}

// 256 x 128 with 2 x 2 uniform tiles.
FrameSpec FourTiles() {
  FrameSpec f;
  f.override = true;
  f.width = 256;
  f.height = 128;
  // One bit each for columns and rows gives four tiles, so tile numbers take 2 bits. The groups
  // made for this frame must pass tileBits 2.
  f.colsLog2 = 1;
  f.rowsLog2 = 1;
  return f;
}

// The reduced still-picture header has no show_frame bit and no operating points to choose from,
// so tests of hidden frames and layers need the full one.
SeqSpec FullSeq() {
  SeqSpec s;
  s.reduced = false;
  return s;
}

TEST(Av1DecodeStill, UsualStillPictureAndConfigurationSequenceHeader) {
  SeqSpec s;
  std::vector<uint8_t> seq = Obu(kSeq, SequenceHeader(s));
  std::vector<uint8_t> frame = Obu(kTd, {});
  Append(frame, FrameObu(s, FrameSpec(), TileGroup(0, 0, 0, false)));
  std::vector<uint8_t> stream = seq;
  Append(stream, frame);
  Walk full(stream);
  EXPECT_TRUE(full.ok);
  // The only tile of a group has no size field, so its length is whatever the payload has left:
  // the 3 bytes put there.
  EXPECT_EQ(full.log.sizes, std::vector<int32_t>{3});
  Walk bare(frame);
  EXPECT_FALSE(bare.ok);  // no sequence header anywhere
  Walk configured(frame, seq);
  EXPECT_TRUE(configured.ok);
}

TEST(Av1DecodeStill, ObuSequences) {
  SeqSpec s = FullSeq();
  std::vector<uint8_t> seq = Obu(kSeq, SequenceHeader(s));
  std::vector<uint8_t> header = Obu(kFrameHeader, FrameHeader(s, FrameSpec()).bytes);
  std::vector<uint8_t> group = Obu(kTileGroup, TileGroup(0, 0, 0, false));
  std::vector<uint8_t> bogus = {0x80, 0x00};  // forbidden bit
  // The hidden frame is 32 wide and the shown one 64, so the decoder's final width tells which
  // frame became the picture.
  FrameSpec hiddenSpec;
  hiddenSpec.showFrame = false;
  hiddenSpec.override = true;
  hiddenSpec.width = 32;
  hiddenSpec.height = 16;
  std::vector<uint8_t> hidden = FrameObu(s, hiddenSpec, TileGroup(0, 0, 0, false));
  std::vector<uint8_t> shown = FrameObu(s, FrameSpec(), TileGroup(0, 0, 0, false));
  // The header byte is 15 << 3 = 0x78, with the has-size bit clear. Such an OBU runs to the end of
  // the data, so it is harmless in last place but swallows a frame placed after it.
  std::vector<uint8_t> unsized = {static_cast<uint8_t>(kPad << 3), 1, 2, 3};  // no size field: the rest

  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> obus;
    bool ok;
    int32_t width;
  };
  // A completed hidden frame serves as the picture if the data ends without a shown one, but not
  // if a broken OBU or an unfinished frame follows it. The width is compared only for accepted
  // streams, so refused ones carry 0.
  const Case cases[] = {
      {"header, redundant copy, metadata, padding, tile group",
       {seq, header, Obu(kRedundant, {0xFF}), Obu(kMetadata, {1, 2}), Obu(kPad, {0}), group},
       true,
       64},
      {"tile group before any frame header", {seq, group}, false, 0},
      {"tile group after a temporal delimiter", {seq, header, Obu(kTd, {}), group}, false, 0},
      {"empty tile group", {seq, header, Obu(kTileGroup, {})}, false, 0},
      {"hidden frame, then a shown one", {seq, hidden, shown}, true, 64},
      {"hidden frame only", {seq, hidden}, true, 32},
      {"forbidden bit after a hidden frame", {seq, hidden, bogus}, false, 0},
      {"frame header whose tiles never come", {seq, hidden, header}, false, 0},
      {"unsized padding last", {seq, shown, unsized}, true, 64},
      {"unsized padding before the frame", {seq, unsized, shown}, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream;
    for (const std::vector<uint8_t>& o : c.obus) Append(stream, o);
    Walk w(stream);
    EXPECT_EQ(w.ok, c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(w.d.UpscaledWidth, c.width) << c.what;
    }
  }
}

// Layered streams decode operating point 0: OBUs of layers outside it are dropped, and a shown frame below
// its highest spatial layer (a base layer) is not taken for the picture.
TEST(Av1DecodeStill, LayersOfOperatingPointZero) {
  // Bit 2 of the header byte announces an extension byte, inserted right after it: temporal layer
  // 2 gives 0x40, spatial layer 1 gives 0x08. The size field needs no change, since it counts
  // neither header byte.
  auto layer = [](std::vector<uint8_t> obu, uint32_t temporal, uint32_t spatial) {
    obu[0] |= 4;
    obu.insert(obu.begin() + 1, static_cast<uint8_t>((temporal << 5) | (spatial << 3)));
    return obu;
  };
  FrameSpec small;
  small.override = true;
  small.width = 32;
  small.height = 16;
  FrameSpec hiddenSmall = small;
  hiddenSmall.showFrame = false;
  struct Case {
    const char* what;
    // Bits 0 to 7 select temporal layers and the bits from 8 up spatial ones: 0x301 is temporal 0
    // with spatial 0 and 1, 0x103 is temporal 0 and 1 with spatial 0.
    uint32_t idc;
    std::vector<std::pair<const FrameSpec*, std::pair<uint32_t, uint32_t>>> frames;  // temporal, spatial
    bool ok;
    int32_t width;
  };
  const FrameSpec top;
  // In the dropped-layer cases the 64-wide frame comes first, so a result of 32 proves it was
  // skipped. With idc 0 nothing is dropped and the first shown frame wins, again 32.
  const Case cases[] = {
      {"base layer shown before the top one", 0x301, {{&small, {0, 0}}, {&top, {0, 1}}}, false, 0},
      {"hidden base, shown top layer", 0x301, {{&hiddenSmall, {0, 0}}, {&top, {0, 1}}}, true, 64},
      {"a spatial layer outside the point dropped", 0x101, {{&top, {0, 1}}, {&small, {0, 0}}}, true, 32},
      {"a temporal layer outside the point dropped", 0x103, {{&top, {2, 0}}, {&small, {1, 0}}}, true, 32},
      {"no layers: extension ids ignored", 0, {{&small, {0, 1}}, {&top, {0, 2}}}, true, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SeqSpec s = FullSeq();
    s.opIdc = c.idc;
    std::vector<uint8_t> stream = Obu(kSeq, SequenceHeader(s));
    for (const auto& f : c.frames)
      Append(stream, layer(FrameObu(s, *f.first, TileGroup(0, 0, 0, false)), f.second.first, f.second.second));
    Walk w(stream);
    EXPECT_EQ(w.ok, c.ok);
    if (c.ok) {
      EXPECT_EQ(w.d.UpscaledWidth, c.width);
    }
  }
}

// Tile groups must cover the frame's tiles once each, in order; the frame is complete only after the
// last one.
TEST(Av1DecodeStill, TileGroupsCoverEachTileOnce) {
  SeqSpec s = FullSeq();
  std::vector<uint8_t> seq = Obu(kSeq, SequenceHeader(s));
  std::vector<uint8_t> header = Obu(kFrameHeader, FrameHeader(s, FourTiles()).bytes);
  auto group = [](int32_t a, int32_t b) { return Obu(kTileGroup, TileGroup(2, a, b, true)); };
  struct Case {
    const char* what;
    std::vector<std::vector<uint8_t>> groups;
    bool ok;
    // Tiles handed over before the walk ended, checked for refused streams too: a repeated group
    // 0..1 must leave 2, not 4, so a bad group is turned down before its tiles are decoded.
    size_t tiles;
  };
  const Case cases[] = {
      {"one group of all tiles", {Obu(kTileGroup, TileGroup(2, 0, 3, false))}, true, 4},
      {"0..1 then 2..3", {group(0, 1), group(2, 3)}, true, 4},
      {"0..1 then data ends", {group(0, 1)}, false, 2},
      {"0..1 repeated", {group(0, 1), group(0, 1)}, false, 2},
      {"2..3 skipped to", {group(0, 1), group(3, 3)}, false, 2},
      {"end before start", {group(2, 1)}, false, 0},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = seq;
    Append(stream, header);
    for (const std::vector<uint8_t>& g : c.groups) Append(stream, g);
    Walk w(stream);
    EXPECT_EQ(w.ok, c.ok) << c.what;
    EXPECT_EQ(w.log.sizes.size(), c.tiles) << c.what;
  }
  Walk w([&] {
    std::vector<uint8_t> stream = seq;
    Append(stream, FrameObu(s, FourTiles(), TileGroup(2, 0, 3, false, 5)));
    return stream;
  }());
  ASSERT_TRUE(w.ok);
  // Positions count 4-sample units: 256 x 128 is 64 columns by 32 rows, split at 32 and 16. Tiles
  // come row by row.
  EXPECT_EQ(w.log.rowStarts, (std::vector<int32_t>{0, 0, 16, 16}));
  EXPECT_EQ(w.log.colStarts, (std::vector<int32_t>{0, 32, 0, 32}));
  EXPECT_EQ(w.log.sizes, (std::vector<int32_t>{5, 5, 5, 5}));
}

TEST(Av1DecodeStill, TileSizesMustFit) {
  SeqSpec s = FullSeq();
  // One flag byte, three tiles of 4 size bytes and 3 data bytes, then a last tile of 3 bytes: 25
  // in all. Byte 1 is thus the low byte of the first size, and 200 there claims 201 bytes where 24
  // remain.
  std::vector<uint8_t> good = TileGroup(2, 0, 3, false);
  std::vector<uint8_t> tooBig = good;
  tooBig[1] = 200;  // the first tile claims more than the group holds
  std::vector<uint8_t> noneLeft = good;
  noneLeft.resize(good.size() - 3);  // the last tile gets no bytes
  for (const auto& g : {tooBig, noneLeft}) {
    std::vector<uint8_t> stream = Obu(kSeq, SequenceHeader(s));
    Append(stream, FrameObu(s, FourTiles(), g));
    Walk w(stream);
    EXPECT_FALSE(w.ok);
  }
}

// The picture's planes are the decoder's own: the filters' output (CDEF here) when a filter runs, else
// the deblocked frame, with no second set made for it (a lossless frame has no CDEF though its sequence
// enables it).
TEST(Av1DecodeStill, OutputPlanes) {
  struct Case {
    const char* name;
    bool cdef, lossless;
  };
  for (const Case& c : {Case{"no filters", false, false}, Case{"CDEF", true, false}, Case{"lossless", true, true}}) {
    SCOPED_TRACE(c.name);
    // Whether the filter is expected to run, as opposed to c.cdef, which only enables it in the
    // sequence header.
    bool cdef = c.cdef && !c.lossless;
    SeqSpec s = FullSeq();
    s.cdef = c.cdef;
    FrameSpec f;
    f.override = true;
    // Odd sizes make the chroma planes round up: 7 x 5 luma gives 4 x 3.
    f.width = 7;
    f.height = 5;
    f.lossless = c.lossless;
    std::vector<uint8_t> stream = Obu(kSeq, SequenceHeader(s));
    Append(stream, FrameObu(s, f, TileGroup(0, 0, 0, false)));
    Walk w(stream);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.d.FilteredFrame[1] != nullptr, cdef);
    int32_t at = w.d.planeStride[1] + 3;  // row 1, column 3 of the first chroma plane
    // Different marks in the two plane sets show which one the image hands out. They are written
    // after the walk, so no filter can alter them.
    w.d.CurrFrame[1][at] = 555;
    if (cdef) w.d.FilteredFrame[1][at] = 777;
    NAv1Image image = {};
    ASSERT_TRUE(Av1OutputImage(&w.d, &image));
    EXPECT_EQ(image.width, 7);
    EXPECT_EQ(image.planeWidth[0], 7);
    EXPECT_GE(image.planeStride[0], 7);
    EXPECT_EQ(image.planeWidth[1], 4);
    EXPECT_EQ(image.planeHeight[1], 3);
    int32_t stride = image.planeStride[1];
    EXPECT_GE(stride, 4);
    // Two full strides and the 4 visible samples of the third row, at 2 bytes a sample. The last
    // row need not be padded to the stride.
    ASSERT_GE(BytesSize(&image.planes[1]), static_cast<uint32_t>((2 * stride + 4) * 2));
    const uint16_t* chroma = reinterpret_cast<const uint16_t*>(BytesData(&image.planes[1]));
    EXPECT_EQ(chroma[stride + 3], cdef ? 777 : 555);
    Av1ImageRelease(&image);
  }
}

// Plane memory may come back from earlier use (here: the planes just released, written over). Decoding
// writes the whole mode-info grid, so only the margins past it must be cleared; a frame with intra block
// copy, whose vectors in a non-conforming stream may read grid samples not decoded yet, must get its
// planes cleared whole.
TEST(Av1DecodeStill, PlanesShowNoEarlierMemory) {
  for (bool intrabc : {false, true}) {
    SCOPED_TRACE(intrabc ? "intra block copy" : "CDEF");
    NAv1Decoder d;
    Av1DecoderInit(&d);
    d.seq.NumPlanes = 3;
    d.seq.subsampling_x = d.seq.subsampling_y = 1;
    d.seq.BitDepth = 8;
    d.seq.enable_cdef = !intrabc;  // a second set too
    d.allow_intrabc = intrabc;
    // Mode-info units are 4 samples and come in pairs: 37 x 21 rounds up to 40 x 24, which is 10 x
    // 6 units. The grid therefore reaches past the visible picture.
    d.MiCols = 10;
    d.MiRows = 6;
    d.UpscaledWidth = d.FrameWidth = 37;
    d.FrameHeight = 21;
    ASSERT_TRUE(Av1AllocFrameBuffers(&d));
    for (int32_t p = 0; p < 3; p++) {
      size_t bytes = sizeof(uint16_t) * static_cast<size_t>(d.planeStride[p]) * static_cast<size_t>(d.planeRows[p]);
      // Every sample becomes 0xA5A5, so any leftover the second allocation fails to clear shows up
      // as nonzero.
      memset(d.CurrFrame[p], 0xA5, bytes);
      if (d.FilteredFrame[p]) memset(d.FilteredFrame[p], 0xA5, bytes);
    }
    ASSERT_TRUE(Av1AllocFrameBuffers(&d));  // releases the planes first, then allocates the same sizes
    ASSERT_EQ(d.FilteredFrame[0] != nullptr, !intrabc);
    for (int32_t p = 0; p < 3; p++) {
      int32_t gridW = (4 * d.MiCols) >> (p ? 1 : 0), gridH = (4 * d.MiRows) >> (p ? 1 : 0);
      for (const uint16_t* plane : {d.CurrFrame[p], d.FilteredFrame[p]}) {
        if (!plane) continue;
        int32_t dirty = 0;
        for (int32_t y = 0; y < d.planeRows[p]; y++) {
          for (int32_t x = 0; x < d.planeStride[p]; x++) {
            bool grid = x < gridW && y < gridH;
            // Without intra block copy only samples outside the grid count: in luma, column 39 of
            // row 0 may keep old data while column 40 must be 0. With it, every sample must be 0.
            dirty += (intrabc || !grid) && plane[y * d.planeStride[p] + x] != 0;
          }
        }
        EXPECT_EQ(dirty, 0) << "plane " << p;
      }
    }
    Av1DecoderRelease(&d);
  }
}

TEST(Av1DecodeStill, RefusesUnusableArguments) {
  NAv1Image image = {};
  // A marker value: a refused call must leave the caller's image as it was.
  image.width = 5;
  uint8_t byte = 0;
  EXPECT_FALSE(Av1DecodeStill(nullptr, 1, &image, nullptr, 0));
  EXPECT_FALSE(Av1DecodeStill(&byte, 0, &image, nullptr, 0));
  EXPECT_EQ(image.width, 5);  // untouched
  EXPECT_FALSE(Av1DecodeStill(&byte, 1, nullptr, nullptr, 0));
}

// Every encoder-made stream walks to a completed frame with the layout the encoder was asked for.
TEST(Av1DecodeStill, CorpusStreamsFrameCorrectly) {
  struct Case {
    const char* name;
    int32_t width, height, bitDepth, tiles;
    // An optional extra test of the parsed headers, null where the size, depth and tile count say
    // enough.
    bool (*check)(const NAv1Decoder&);
  };
  // With superres the width given is the upscaled one, and the coded FrameWidth is smaller. The
  // diagonal stream has 6 x 2 tiles, hence 12.
  const Case cases[] = {
      {"k420-8-default", 96, 64, 8, 1, nullptr},
      {"k420-8-odd", 37, 29, 8, 1, nullptr},
      {"k420-8-nofilters", 64, 64, 8, 1, [](const NAv1Decoder& d) { return !d.UsesLr && d.cdef_bits == 0; }},
      {"k420-8-superres", 96, 64, 8, 1, [](const NAv1Decoder& d) { return d.use_superres && d.FrameWidth < 96; }},
      {"k420-8-tiles", 160, 144, 8, 4, [](const NAv1Decoder& d) { return d.seq.use_128x128_superblock != 0; }},
      {"k420-8-tiles64", 160, 80, 8, 3, nullptr},
      {"k420-8-tiles-diagonal", 384, 384, 8, 12,
       [](const NAv1Decoder& d) { return !d.seq.use_128x128_superblock && d.TileCols == 6 && d.TileRows == 2; }},
      {"k420-8-screen", 96, 64, 8, 1, [](const NAv1Decoder& d) { return d.allow_screen_content_tools != 0; }},
      {"k420-8-qm", 64, 48, 8, 1, [](const NAv1Decoder& d) { return d.using_qmatrix != 0; }},
      {"k420-8-lossless", 40, 24, 8, 1, [](const NAv1Decoder& d) { return d.CodedLossless && d.TxMode == 0; }},
      {"k420-8-reducedtx", 64, 48, 8, 1, [](const NAv1Decoder& d) { return d.reduced_tx_set != 0; }},
      {"k420-8-fullhdr", 48, 32, 8, 1, [](const NAv1Decoder& d) { return !d.seq.reduced_still_picture_header; }},
      {"k420-8-grain", 48, 32, 8, 1, [](const NAv1Decoder& d) { return d.seq.film_grain_params_present != 0; }},
      {"mono-8", 48, 40, 8, 1, [](const NAv1Decoder& d) { return d.seq.NumPlanes == 1; }},
      {"k420-10", 72, 40, 10, 1, nullptr},
      {"k444-10", 48, 40, 10, 1, [](const NAv1Decoder& d) { return !d.seq.subsampling_x && !d.seq.subsampling_y; }},
      {"k422-10", 48, 40, 10, 1, [](const NAv1Decoder& d) { return d.seq.subsampling_x && !d.seq.subsampling_y; }},
      {"k420-12", 48, 40, 12, 1, nullptr},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = CorpusFile(std::string(c.name) + ".obu");
    ASSERT_FALSE(stream.empty()) << c.name;
    // Tile contents are only logged here, so this checks header parsing and tile framing, not the
    // decoded samples.
    Walk w(stream);
    ASSERT_TRUE(w.ok) << c.name;
    EXPECT_EQ(w.d.UpscaledWidth, c.width) << c.name;
    EXPECT_EQ(w.d.FrameHeight, c.height) << c.name;
    EXPECT_EQ(w.d.seq.BitDepth, c.bitDepth) << c.name;
    EXPECT_EQ(w.log.sizes.size(), static_cast<size_t>(c.tiles)) << c.name;
    if (c.check) {
      EXPECT_TRUE(c.check(w.d)) << c.name;
    }
  }
}

}  // namespace
