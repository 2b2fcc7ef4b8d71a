// Frame headers written bit by bit: every header must be read to its last bit, with the fields an
// intra decoder needs, and the refusals and limits hold.
#include <gtest/gtest.h>

#include "Av1TestStreams.h"
#include "image/avif/NAv1Decoder.h"
#include "image/avif/NAv1FrameHeader.h"
#include "image/avif/NAv1SequenceHeader.h"

using namespace av1test;

namespace {

// Writes AV1 sequence and frame headers from small spec structs, parses them, and compares the
// values left in the decoder with ones worked out by hand. The sequence header has to be parsed
// into the decoder first, because the syntax of a frame header depends on it, and the same
// sequence spec drives the frame header writer. Each parse starts from a newly initialised decoder
// that is released when its holder goes out of scope, so no case sees state from another.
struct Parsed {
  NAv1Decoder d;
  bool ok = false;
  int64_t bitsRead = 0;
  Parsed() { Av1DecoderInit(&d); }
  ~Parsed() { Av1DecoderRelease(&d); }
};

// The frame header's result is stored, not asserted, so that callers can also expect a refusal. A
// failed assertion on the sequence header returns only from this helper, leaving ok false and the
// test marked as failed.
void Parse(Parsed* p, const SeqSpec& s, const FrameSpec& f, int64_t* bitsWritten = nullptr) {
  std::vector<uint8_t> seq = SequenceHeader(s);
  ASSERT_TRUE(Av1ParseSequenceHeader(seq.data(), static_cast<int32_t>(seq.size()), &p->d.seq));
  BitWriter w = FrameHeader(s, f);
  // Counted in bits, to be compared with the reader's position: a byte count would miss a field
  // misread within the last byte.
  if (bitsWritten) *bitsWritten = w.bits;
  NAv1BitReader r;
  Av1BitReaderInit(&r, w.bytes.data(), w.bytes.size());
  p->ok = Av1ParseFrameHeader(&p->d, &r);
  p->bitsRead = r.bitPos;
}

TEST(Av1FrameHeader, ReadsEveryFieldToTheLastBit) {
  struct Case {
    const char* what;
    SeqSpec s;
    FrameSpec f;
  };
  SeqSpec full;
  full.reduced = false;
  full.cdef = full.restoration = true;
  SeqSpec model = full;
  model.model = true;
  model.orderHint = true;
  SeqSpec grain = full;
  grain.filmGrain = true;
  SeqSpec mono;
  mono.mono = true;
  mono.filmGrain = true;
  // AV1 codes the ref_order_hint list only with error resilience on, order hints enabled in the
  // sequence and refresh flags other than 0xFF, so this spec works together with the model
  // sequence.
  FrameSpec intraOnly;
  intraOnly.frameType = 2;
  intraOnly.errorResilient = true;
  intraOnly.refresh = 0x0F;
  FrameSpec hidden;
  hidden.showFrame = false;
  FrameSpec withGrain;
  withGrain.grain = true;
  FrameSpec lossless;
  lossless.lossless = true;
  const Case cases[] = {
      {"reduced still picture", SeqSpec(), FrameSpec()},
      {"full header, cdef and restoration", full, FrameSpec()},
      {"temporal point info and buffer removal time", model, FrameSpec()},
      {"intra-only frame with ref_order_hint", model, intraOnly},
      {"hidden key frame", model, hidden},
      {"film grain skipped", grain, withGrain},
      {"monochrome film grain", mono, withGrain},
      {"lossless", full, lossless},
  };
  for (const Case& c : cases) {
    Parsed p;
    int64_t written = 0;
    Parse(&p, c.s, c.f, &written);
    ASSERT_TRUE(p.ok) << c.what;
    EXPECT_EQ(p.bitsRead, written) << c.what;
    EXPECT_EQ(p.d.FrameWidth, 64) << c.what;
    // Units of 4 samples, rounded up to an even count: 2 * ((64 + 7) >> 3) = 16.
    EXPECT_EQ(p.d.MiCols, 16) << c.what;
    EXPECT_EQ(p.d.base_q_idx, c.f.lossless ? 0 : 100) << c.what;
    EXPECT_EQ(p.d.SeenFrameHeader, 1) << c.what;
    EXPECT_EQ(p.d.frame_type, c.f.frameType) << c.what;
    EXPECT_EQ(p.d.show_frame, c.f.showFrame) << c.what;
    if (c.f.lossless) {
      EXPECT_TRUE(p.d.CodedLossless && p.d.AllLossless) << c.what;
      EXPECT_EQ(p.d.TxMode, 0) << c.what;  // ONLY_4X4
      EXPECT_EQ(p.d.loop_filter_level[0], 0) << c.what;
      // The sequence enables restoration in this case, so the zero comes from the frame being
      // lossless.
      EXPECT_EQ(p.d.UsesLr, 0) << c.what;
    } else {
      EXPECT_EQ(p.d.loop_filter_level[0], 10) << c.what;
      // Monochrome has no chroma planes, so the chroma filter levels are not coded and stay 0.
      EXPECT_EQ(p.d.loop_filter_level[3], c.s.mono ? 0 : 5) << c.what;
      EXPECT_EQ(p.d.TxMode, 2) << c.what;  // TX_MODE_SELECT
    }
  }
}

TEST(Av1FrameHeader, FilterParameters) {
  SeqSpec s;
  s.reduced = false;
  s.cdef = s.restoration = true;
  Parsed p;
  Parse(&p, s, FrameSpec());
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.d.CdefDamping, 4);
  EXPECT_EQ(p.d.cdef_y_pri_strength[0], 9);
  EXPECT_EQ(p.d.cdef_y_sec_strength[0], 4);  // coded 3 means 4
  EXPECT_EQ(p.d.cdef_uv_sec_strength[0], 1);
  EXPECT_EQ(p.d.UsesLr, 1);
  // Types are stored remapped from their coded values: coded 1 is switchable, stored as 3, and
  // coded 2 is Wiener, stored as 1.
  EXPECT_EQ(p.d.FrameRestorationType[0], 3);  // RESTORE_SWITCHABLE
  EXPECT_EQ(p.d.FrameRestorationType[1], 0);
  EXPECT_EQ(p.d.FrameRestorationType[2], 1);  // RESTORE_WIENER
  EXPECT_EQ(p.d.LoopRestorationSize[0], 128);
  EXPECT_EQ(p.d.LoopRestorationSize[2], 64);
  EXPECT_EQ(p.d.loop_filter_ref_deltas[4], -1);
  EXPECT_EQ(p.d.loop_filter_sharpness, 2);
}

TEST(Av1FrameHeader, Refusals) {
  SeqSpec full;
  // A reduced still picture header codes neither show_existing_frame nor the frame type, so these
  // refusals need the full form.
  full.reduced = false;
  FrameSpec existing;
  existing.showExisting = true;
  FrameSpec inter;
  inter.frameType = 1;
  FrameSpec sw;
  sw.frameType = 3;
  for (const FrameSpec& f : {existing, inter, sw}) {
    Parsed p;
    Parse(&p, full, f);
    EXPECT_FALSE(p.ok) << f.frameType;
    EXPECT_EQ(p.d.SeenFrameHeader, 0);
  }
  // Every header cut short is refused.
  std::vector<uint8_t> seq = SequenceHeader(full);
  BitWriter w = FrameHeader(full, FrameSpec());
  // Only the length given to the reader shrinks, while the buffer stays whole: a read past n would
  // find the real bits and let the header parse, which fails the test.
  for (size_t n = 0; n < w.bytes.size(); n++) {
    NAv1Decoder d;
    Av1DecoderInit(&d);
    ASSERT_TRUE(Av1ParseSequenceHeader(seq.data(), static_cast<int32_t>(seq.size()), &d.seq));
    NAv1BitReader r;
    Av1BitReaderInit(&r, w.bytes.data(), n);
    EXPECT_FALSE(Av1ParseFrameHeader(&d, &r)) << n;
    Av1DecoderRelease(&d);
  }
}

TEST(Av1FrameHeader, SizesAndSuperres) {
  SeqSpec s;
  s.reduced = false;
  s.superres = true;
  struct Case {
    uint32_t width, height;
    bool superres;
    uint32_t denom;
    bool ok;
    int32_t frameWidth, miCols;
  };
  // The denominator is the coded value plus 9, and the width is rounded: (1000 * 8 + 8) / 16 = 500
  // and (1000 * 8 + 4) / 9 = 889. Columns follow the reduced width: 2 * ((889 + 7) >> 3) = 224.
  const Case cases[] = {
      {1000, 64, true, 7, true, 500, 126},  // SuperresDenom 16
      {1000, 64, true, 0, true, 889, 224},  // SuperresDenom 9
      {1000, 64, false, 0, true, 1000, 250},
      {16385, 16384, false, 0, false, 0, 0},  // above 2^28 samples
      {16, 65536, false, 0, true, 16, 4},  // the tallest frame
  };
  for (const Case& c : cases) {
    FrameSpec f;
    f.override = true;
    f.width = c.width;
    f.height = c.height;
    f.superres = c.superres;
    f.codedDenom = c.denom;
    Parsed p;
    Parse(&p, s, f);
    ASSERT_EQ(p.ok, c.ok) << c.width;
    if (!c.ok) continue;
    // Superres shrinks only the coded width; the upscaled and render widths keep the full value.
    EXPECT_EQ(p.d.UpscaledWidth, static_cast<int32_t>(c.width));
    EXPECT_EQ(p.d.FrameWidth, c.frameWidth);
    EXPECT_EQ(p.d.MiCols, c.miCols);
    EXPECT_EQ(p.d.RenderWidth, static_cast<int32_t>(c.width));
  }
}

TEST(Av1FrameHeader, TileLayouts) {
  SeqSpec s;
  s.reduced = false;
  FrameSpec uniform;
  uniform.override = true;
  uniform.width = 256;
  uniform.height = 200;
  uniform.colsLog2 = 1;
  uniform.rowsLog2 = 2;
  Parsed p;
  Parse(&p, s, uniform);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.d.TileCols, 2);
  EXPECT_EQ(p.d.TileRows, 4);
  // The frame is 4 by 4 superblocks of 16 units, so two uniform columns take two superblocks each
  // and the second starts at 32.
  EXPECT_EQ(p.d.MiColStarts[1], 32);
  EXPECT_EQ(p.d.MiRowStarts[3], 48);
  // The entry after the last tile holds the frame's end, 2 * ((200 + 7) >> 3) = 50, not the
  // superblock boundary at 64.
  EXPECT_EQ(p.d.MiRowStarts[4], 50);
  EXPECT_EQ(p.d.TileSizeBytes, 4);

  FrameSpec explicitTiles = uniform;
  explicitTiles.explicitCols = {2, 0};  // 3 + 1 superblocks
  // Sizes are coded minus one: rows of 1, 1 and 2 superblocks start at 0, 16 and 32, and the last
  // is cut at 50.
  explicitTiles.explicitRows = {0, 0, 1};
  Parsed q;
  Parse(&q, s, explicitTiles);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.d.TileCols, 2);
  EXPECT_EQ(q.d.MiColStarts[1], 48);
  EXPECT_EQ(q.d.TileRows, 3);
  EXPECT_EQ(q.d.MiRowStarts[2], 32);
  EXPECT_EQ(q.d.MiRowStarts[3], 50);
}

// 8192 samples are 128 superblocks: one-superblock tiles would be 128 columns, past the 64 the tile
// arrays hold; the layout is refused before any start is written out of bounds.
TEST(Av1FrameHeader, ExplicitTileSpacingBeyondSixtyFourColumnsIsRefused) {
  SeqSpec s;
  s.reduced = false;
  FrameSpec f;
  f.override = true;
  f.width = 8192;
  f.height = 64;
  f.explicitCols.assign(128, 0);
  f.explicitRows = {0};
  Parsed p;
  Parse(&p, s, f);
  EXPECT_FALSE(p.ok);
  f.explicitCols.assign(64, 1);  // 64 tiles of two superblocks fit
  Parsed q;
  Parse(&q, s, f);
  ASSERT_TRUE(q.ok);
  EXPECT_EQ(q.d.TileCols, 64);
  // 64 tiles need 65 starts; the last is 64 * 2 * 16 = 2048, the frame's width in units.
  EXPECT_EQ(q.d.MiColStarts[64], q.d.MiCols);
}

}  // namespace
