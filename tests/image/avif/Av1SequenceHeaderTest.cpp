// Sequence headers written bit by bit, as an encoder lays them out.
#include <gtest/gtest.h>

#include <vector>

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1SequenceHeader.h"

namespace {

struct BitWriter {
  std::vector<uint8_t> bytes;
  int64_t bits = 0;
  BitWriter& Put(uint32_t v, int32_t n) {
    for (int32_t i = n - 1; i >= 0; i--, bits++) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((v >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
    }
    return *this;
  }
};

struct Color {
  uint32_t profile = 0;
  uint32_t highBitdepth = 0, twelveBit = 0, mono = 0;
  bool describe = false;
  uint32_t cp = 2, tc = 2, mc = 2;
  uint32_t ssx = 1, ssy = 1;  // written only where the syntax reads them
};

// A full (not reduced) header: timing info with a decoder model, two operating points, the given colour.
BitWriter FullHeader(const Color& c, bool withModel) {
  BitWriter w;
  w.Put(c.profile, 3).Put(0, 1).Put(0, 1);  // still_picture 0, reduced 0
  w.Put(withModel, 1);                      // timing_info_present_flag
  if (withModel) {
    w.Put(1001, 32).Put(60000, 32).Put(1, 1).Put(0b00101, 5);  // uvlc 4
    w.Put(1, 1).Put(9, 5).Put(90000, 32).Put(31, 5).Put(7, 5);  // decoder model, buffer_delay_length 10
  }
  w.Put(1, 1).Put(1, 5);  // initial_display_delay_present, 2 operating points
  for (int i = 0; i < 2; i++) {
    w.Put(0x101, 12).Put(i ? 9 : 4, 5);
    if (i) w.Put(1, 1);  // seq_tier
    if (withModel) w.Put(1, 1).Put(0x3FF, 10).Put(0x155, 10).Put(1, 1);
    w.Put(1, 1).Put(5, 4);
  }
  w.Put(10, 4).Put(10, 4).Put(1919, 11).Put(1079, 11);  // 11 bits each: 1920 x 1080
  w.Put(1, 1).Put(3, 4).Put(5, 3);                     // frame ids: delta 5, additional 6
  w.Put(1, 1).Put(1, 1).Put(0, 1);                     // 128x128, filter intra, no edge filter
  w.Put(0, 4).Put(1, 1).Put(1, 1).Put(0, 1);           // compound tools off, order hint on, jnt, ref mvs
  w.Put(0, 1).Put(1, 1).Put(0, 1).Put(0, 1);           // force screen content 1, force integer mv 0
  w.Put(6, 3);                                         // OrderHintBits 7
  w.Put(1, 1).Put(0, 1).Put(1, 1);                     // superres, no cdef, restoration
  // colour
  w.Put(c.highBitdepth, 1);
  if (c.profile == 2 && c.highBitdepth) w.Put(c.twelveBit, 1);
  if (c.profile != 1) w.Put(c.mono, 1);
  w.Put(c.describe, 1);
  if (c.describe) w.Put(c.cp, 8).Put(c.tc, 8).Put(c.mc, 8);
  if (c.mono) {
    w.Put(1, 1);
  } else if (!(c.describe && c.cp == 1 && c.tc == 13 && c.mc == 0)) {
    w.Put(1, 1);  // color_range
    if (c.profile == 2 && c.highBitdepth && c.twelveBit) {
      w.Put(c.ssx, 1);
      if (c.ssx) w.Put(c.ssy, 1);
    }
    bool ssx = c.profile == 0 || (c.profile == 2 && (!c.twelveBit || !c.highBitdepth || c.ssx));
    bool ssy = c.profile == 0 || (c.profile == 2 && c.highBitdepth && c.twelveBit && c.ssx && c.ssy);
    if (ssx && ssy) w.Put(2, 2);
  }
  if (!c.mono) w.Put(1, 1);  // separate_uv_delta_q
  w.Put(1, 1);               // film_grain_params_present
  return w;
}

TEST(Av1SequenceHeader, ReducedStillPicture) {
  BitWriter w;
  w.Put(0, 3).Put(1, 1).Put(1, 1).Put(8, 5);      // profile 0, still, reduced, level
  w.Put(7, 4).Put(6, 4).Put(99, 8).Put(49, 7);    // 100 x 50
  w.Put(0, 1).Put(1, 1).Put(1, 1);                // 64x64, filter intra, edge filter
  w.Put(0, 1).Put(1, 1).Put(0, 1);                // superres, cdef, restoration
  w.Put(0, 1).Put(0, 1).Put(0, 1).Put(0, 1);      // 8-bit, colour, no description, range 0
  w.Put(1, 2).Put(0, 1).Put(0, 1);                // chroma position, uv delta q, film grain
  NAv1SequenceHeader s;
  ASSERT_TRUE(Av1ParseSequenceHeader(w.bytes.data(), static_cast<int32_t>(w.bytes.size()), &s));
  EXPECT_EQ(s.reduced_still_picture_header, 1);
  EXPECT_EQ(s.max_frame_width, 100);
  EXPECT_EQ(s.max_frame_height, 50);
  EXPECT_EQ(s.enable_filter_intra, 1);
  EXPECT_EQ(s.enable_cdef, 1);
  EXPECT_EQ(s.seq_force_screen_content_tools, 2);
  EXPECT_EQ(s.seq_force_integer_mv, 2);
  EXPECT_EQ(s.OrderHintBits, 0);
  EXPECT_EQ(s.BitDepth, 8);
  EXPECT_EQ(s.NumPlanes, 3);
  EXPECT_EQ(s.subsampling_x, 1);
  EXPECT_EQ(s.chroma_sample_position, 1);
  EXPECT_EQ(s.color_primaries, 2);

  // Reduced without still_picture, and a header cut before film_grain_params_present.
  std::vector<uint8_t> bad = w.bytes;
  bad[0] &= static_cast<uint8_t>(~0x10);
  EXPECT_FALSE(Av1ParseSequenceHeader(bad.data(), static_cast<int32_t>(bad.size()), &s));
  EXPECT_FALSE(Av1ParseSequenceHeader(w.bytes.data(), static_cast<int32_t>(w.bytes.size()) - 1, &s));
  EXPECT_FALSE(Av1ParseSequenceHeader(w.bytes.data(), 0, &s));
  EXPECT_FALSE(Av1ParseSequenceHeader(nullptr, 4, &s));
}

// Decoder-model and operating-point fields are read past, so everything behind them lands right.
TEST(Av1SequenceHeader, FullHeaderWithDecoderModel) {
  for (bool model : {false, true}) {
    BitWriter w = FullHeader(Color(), model);
    NAv1SequenceHeader s;
    ASSERT_TRUE(Av1ParseSequenceHeader(w.bytes.data(), static_cast<int32_t>(w.bytes.size()), &s)) << model;
    EXPECT_EQ(s.max_frame_width, 1920);
    EXPECT_EQ(s.max_frame_height, 1080);
    EXPECT_EQ(s.frame_width_bits, 11);
    EXPECT_EQ(s.delta_frame_id_length, 5);
    EXPECT_EQ(s.additional_frame_id_length, 6);
    EXPECT_EQ(s.use_128x128_superblock, 1);
    EXPECT_EQ(s.enable_intra_edge_filter, 0);
    EXPECT_EQ(s.enable_jnt_comp, 1);
    EXPECT_EQ(s.seq_force_screen_content_tools, 1);
    EXPECT_EQ(s.seq_force_integer_mv, 0);
    EXPECT_EQ(s.OrderHintBits, 7);
    EXPECT_EQ(s.enable_superres, 1);
    EXPECT_EQ(s.enable_restoration, 1);
    EXPECT_EQ(s.chroma_sample_position, 2);
    EXPECT_EQ(s.separate_uv_delta_q, 1);
    EXPECT_EQ(s.film_grain_params_present, 1);
    // What frame headers need to read temporal_point_info and buffer_removal_time.
    EXPECT_EQ(s.decoder_model_info_present_flag, model ? 1 : 0);
    EXPECT_EQ(s.equal_picture_interval, model ? 1 : 0);
    EXPECT_EQ(s.buffer_removal_time_length, model ? 32 : 0);
    EXPECT_EQ(s.frame_presentation_time_length, model ? 8 : 0);
    EXPECT_EQ(s.operating_points_cnt, 2);
    EXPECT_EQ(s.operating_point_idc[1], 0x101);
    EXPECT_EQ(s.decoder_model_present_for_this_op[1], model ? 1 : 0);
  }
}

TEST(Av1SequenceHeader, ColourConfigurations) {
  struct Case {
    Color c;
    bool ok;
    uint8_t depth, planes, ssx, ssy;
  };
  Color p0;
  Color p2_12_422;
  p2_12_422.profile = 2, p2_12_422.highBitdepth = 1, p2_12_422.twelveBit = 1, p2_12_422.ssx = 1, p2_12_422.ssy = 0;
  Color p2_10;
  p2_10.profile = 2, p2_10.highBitdepth = 1;
  Color p1_srgb;
  p1_srgb.profile = 1, p1_srgb.highBitdepth = 1, p1_srgb.describe = true, p1_srgb.cp = 1, p1_srgb.tc = 13,
  p1_srgb.mc = 0;
  Color p0_identity = p0;
  p0_identity.describe = true, p0_identity.cp = 9, p0_identity.tc = 16, p0_identity.mc = 0;
  Color mono_identity = p0_identity;
  mono_identity.mono = 1;
  Color mono = p0;
  mono.mono = 1;
  Color p3;
  p3.profile = 3;
  const Case cases[] = {
      {p0, true, 8, 3, 1, 1},
      {p2_12_422, true, 12, 3, 1, 0},  // reads no chroma_sample_position
      {p2_10, true, 10, 3, 1, 0},
      {p1_srgb, true, 10, 3, 0, 0},    // identity at 4:4:4 is fine
      {p0_identity, false, 0, 0, 0, 0},
      {mono_identity, false, 0, 0, 0, 0},
      {mono, true, 8, 1, 1, 1},
      {p3, false, 0, 0, 0, 0},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    const Case& k = cases[i];
    BitWriter w = FullHeader(k.c, false);
    NAv1SequenceHeader s;
    bool ok = Av1ParseSequenceHeader(w.bytes.data(), static_cast<int32_t>(w.bytes.size()), &s);
    ASSERT_EQ(ok, k.ok) << i;
    if (!ok) continue;
    EXPECT_EQ(s.BitDepth, k.depth) << i;
    EXPECT_EQ(s.NumPlanes, k.planes) << i;
    EXPECT_EQ(s.subsampling_x, k.ssx) << i;
    EXPECT_EQ(s.subsampling_y, k.ssy) << i;
    EXPECT_EQ(s.film_grain_params_present, 1) << i << ": every field before it was read exactly";
    EXPECT_EQ(s.separate_uv_delta_q, k.planes == 3 ? 1 : 0) << i;
  }
}

TEST(Av1SequenceHeader, HeaderBitReaders) {
  BitWriter w;
  w.Put(0b00101, 5).Put(1, 1).Put(0xABCDEF01u, 32);
  NAv1BitReader r;
  Av1BitReaderInit(&r, w.bytes.data(), w.bytes.size());
  EXPECT_EQ(Av1ReadUvlc(&r), 4u);
  EXPECT_EQ(Av1ReadBit(&r), 1u);
  EXPECT_EQ(Av1ReadBits(&r, 32), 0xABCDEF01u);
  EXPECT_EQ(r.overrun, 0);
  EXPECT_EQ(Av1ReadBits(&r, 0), 0u);
  EXPECT_EQ(Av1ReadBits(&r, 8), 0u);
  EXPECT_EQ(r.overrun, 1);
  EXPECT_EQ(r.bitPos, r.bitEnd);
  // 40 zero bits: 32 or more leading zeros read no value bits.
  const uint8_t zeros[6] = {0, 0, 0, 0, 0x80, 0};
  Av1BitReaderInit(&r, zeros, sizeof zeros);
  EXPECT_EQ(Av1ReadUvlc(&r), 0xFFFFFFFFu);
  EXPECT_EQ(r.bitPos, 33);
  EXPECT_EQ(Av1ReadBits(&r, 33), 0u);
  EXPECT_EQ(r.overrun, 1);
}

}  // namespace
