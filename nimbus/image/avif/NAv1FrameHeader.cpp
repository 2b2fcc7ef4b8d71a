/*
 * Reads the uncompressed header of an intra frame, field by field, into the decoder record. Fields
 * carry no markers, so a value the decoder has no use for is still read, to keep the bit position
 * right. Whether a later field is present often depends on an earlier one: the frame size shapes
 * the tile layout, and quantizer and segmentation data decide losslessness, which switches off
 * filter fields. Av1ParseFrameHeader runs the readers in bitstream order, and buffers are
 * allocated only once every field is in and no read has passed the end.
 */
#include "image/avif/NAv1FrameHeader.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

namespace {

// Finds the smallest k for which blkSize << k reaches target, so TileLog2(1, 5) is 3 and a target
// no larger than blkSize gives 0. blkSize must be positive or the loop would not end; the 64-bit
// shift keeps large products from overflowing.
int32_t TileLog2(int32_t blkSize, int32_t target) {
  int32_t k = 0;
  while ((static_cast<int64_t>(blkSize) << k) < target) k++;
  return k;
}

uint8_t Bit(NAv1BitReader* r) { return static_cast<uint8_t>(Av1ReadBit(r)); }
int32_t Bits(NAv1BitReader* r, int32_t n) { return static_cast<int32_t>(Av1ReadBits(r, n)); }

// frame_type through buffer_removal_time: which frame this is and what the decoder model says about it.
bool ReadFrameKind(NAv1Decoder* d, NAv1BitReader* r, uint8_t* errorResilient) {
  const NAv1SequenceHeader& s = d->seq;
  bool timePoint = s.decoder_model_info_present_flag && !s.equal_picture_interval;
  // The reduced header holds none of the bits read in the other branch; their values are implied
  // as a shown key frame.
  if (s.reduced_still_picture_header) {
    d->frame_type = Av1::KEY_FRAME;
    d->show_frame = 1;
    d->showable_frame = 0;
    *errorResilient = 1;
  } else {
    if (Av1ReadBit(r)) return false;  // show_existing_frame: nothing is kept to show
    d->frame_type = static_cast<uint8_t>(Av1ReadBits(r, 2));
    if (d->frame_type != Av1::KEY_FRAME && d->frame_type != Av1::INTRA_ONLY_FRAME) return false;
    d->show_frame = Bit(r);
    if (d->show_frame && timePoint) Av1ReadBits(r, s.frame_presentation_time_length);  // temporal_point_info
    // A shown frame spends no bit here: the value is 0 for a key frame and 1 for an intra-only
    // one. In this parser it only helps decide whether film grain parameters follow.
    d->showable_frame = d->show_frame ? d->frame_type != Av1::KEY_FRAME : Bit(r);
    *errorResilient = (d->frame_type == Av1::KEY_FRAME && d->show_frame) ? 1 : Bit(r);
  }
  d->FrameIsIntra = 1;
  d->disable_cdf_update = Bit(r);
  // The sequence header either fixes this value for all its frames or leaves it to a bit in each
  // one.
  d->allow_screen_content_tools = s.seq_force_screen_content_tools == Av1::SELECT_SCREEN_CONTENT_TOOLS
                                      ? Bit(r)
                                      : s.seq_force_screen_content_tools;
  // The bit is consumed for position only, since the value is fixed on the next line.
  if (d->allow_screen_content_tools && s.seq_force_integer_mv == Av1::SELECT_INTEGER_MV) Av1ReadBit(r);
  d->force_integer_mv = 1;  // always for intra frames
  if (s.frame_id_numbers_present_flag) {
    Av1ReadBits(r, s.delta_frame_id_length + s.additional_frame_id_length + 1);  // current_frame_id
  }
  return true;
}

// The removal times themselves are dropped, but how many are present depends on this frame's
// layers. The low eight bits of idc select temporal layers and the bits from 8 up spatial ones; an
// idc of 0 covers every layer. With idc 0x103, a frame of temporal layer 1 and spatial layer 0 has
// a time to read, and one of temporal layer 2 has none.
void ReadBufferRemovalTimes(NAv1Decoder* d, NAv1BitReader* r) {
  const NAv1SequenceHeader& s = d->seq;
  if (!s.decoder_model_info_present_flag || !Av1ReadBit(r)) return;
  for (int32_t op = 0; op < s.operating_points_cnt; op++) {
    if (!s.decoder_model_present_for_this_op[op]) continue;
    uint32_t idc = s.operating_point_idc[op];
    bool inTemporalLayer = (idc >> d->temporal_id) & 1;
    bool inSpatialLayer = (idc >> (d->spatial_id + 8)) & 1;
    if (idc == 0 || (inTemporalLayer && inSpatialLayer)) Av1ReadBits(r, s.buffer_removal_time_length);
  }
}

// Sets the coded, upscaled and render sizes and the 4x4 block grid. The tile layout, the
// allow_intrabc bit and the buffer sizes all build on these, so it must run before them.
bool ReadFrameSize(NAv1Decoder* d, NAv1BitReader* r, uint8_t frameSizeOverride) {
  const NAv1SequenceHeader& s = d->seq;
  if (frameSizeOverride) {
    d->FrameWidth = Bits(r, s.frame_width_bits) + 1;
    d->FrameHeight = Bits(r, s.frame_height_bits) + 1;
  } else {
    d->FrameWidth = s.max_frame_width;
    d->FrameHeight = s.max_frame_height;
  }
  d->use_superres = s.enable_superres ? Bit(r) : 0;
  d->SuperresDenom = d->use_superres ? Bits(r, Av1::SUPERRES_DENOM_BITS) + Av1::SUPERRES_DENOM_MIN
                                     : Av1::SUPERRES_NUM;
  // The size read so far is the upscaled one. The coded width is derived from it, rounded to
  // nearest: 1920 with a denominator of 16 against SUPERRES_NUM 8 gives 960. Without superres the
  // denominator equals SUPERRES_NUM and the width comes out unchanged.
  d->UpscaledWidth = d->FrameWidth;
  d->FrameWidth = (d->UpscaledWidth * Av1::SUPERRES_NUM + d->SuperresDenom / 2) / d->SuperresDenom;
  if (d->FrameWidth < 1 || d->FrameHeight < 1 || d->UpscaledWidth > 65536 || d->FrameHeight > 65536) return false;
  // The product is taken in 64 bits because two sides of 65536 would overflow 32.
  if (static_cast<int64_t>(d->UpscaledWidth) * d->FrameHeight > kAv1PixelLimit) return false;
  // Counts 4x4 units but rounds up to whole 8x8 blocks, so both counts are even: a width of 17
  // gives 6 units, or 24 samples.
  d->MiCols = 2 * ((d->FrameWidth + 7) >> 3);
  d->MiRows = 2 * ((d->FrameHeight + 7) >> 3);
  if (Av1ReadBit(r)) {  // render_and_frame_size_different
    d->RenderWidth = Bits(r, 16) + 1;
    d->RenderHeight = Bits(r, 16) + 1;
  } else {
    d->RenderWidth = d->UpscaledWidth;
    d->RenderHeight = d->FrameHeight;
  }
  return true;
}

// Explicit spacing: each start is checked against the array before it is written, so a layout of more
// than MAX_TILE_COLS (or rows) tiles is refused instead of writing past MiColStarts.
bool ReadExplicitSizes(NAv1BitReader* r, int32_t* starts, int32_t sbCount, int32_t maxSizeSb, int32_t sbShift,
                       int32_t miEnd, int32_t* count, int32_t* widestSb) {
  int32_t i = 0;
  for (int32_t startSb = 0; startSb < sbCount; i++) {
    if (i >= Av1::MAX_TILE_COLS) return false;
    starts[i] = startSb << sbShift;
    int32_t maxSize = sbCount - startSb < maxSizeSb ? sbCount - startSb : maxSizeSb;
    // Av1ReadNs yields a value below maxSize, so a tile is 1 to maxSize superblocks wide. The loop
    // therefore moves on each time and startSb ends exactly at sbCount.
    int32_t sizeSb = static_cast<int32_t>(Av1ReadNs(r, static_cast<uint32_t>(maxSize))) + 1;
    if (widestSb && sizeSb > *widestSb) *widestSb = sizeSb;
    startSb += sizeSb;
  }
  // The closing entry lets tile i span starts[i] to starts[i + 1]. With the full 64 tiles it lands
  // at index 64, so the array needs one entry more than the tile limit.
  starts[i] = miEnd;
  *count = i;
  return true;
}

// Each set bit doubles the nominal tile count, from minLog2 up to maxLog2, and the tile size is
// sbCount divided by that count, rounded up. Ten superblocks with k = 2 give size 3 and starts 0,
// 3, 6 and 9, the last tile being one wide. Rounding can leave fewer tiles than 1 << k: nine with
// k = 3 make five. The log2 handed back is still k, since the width of the tile id field depends
// on it.
bool ReadUniformSizes(NAv1BitReader* r, int32_t* starts, int32_t sbCount, int32_t minLog2, int32_t maxLog2,
                      int32_t sbShift, int32_t miEnd, int32_t* count, int32_t* log2) {
  int32_t k = minLog2;
  while (k < maxLog2 && Av1ReadBit(r)) k++;
  int32_t sizeSb = (sbCount + (1 << k) - 1) >> k;
  if (sizeSb < 1) return false;
  int32_t i = 0;
  for (int32_t startSb = 0; startSb < sbCount; startSb += sizeSb, i++) {
    if (i >= Av1::MAX_TILE_COLS) return false;
    starts[i] = startSb << sbShift;
  }
  starts[i] = miEnd;
  *count = i;
  *log2 = k;
  return true;
}

bool ReadTileInfo(NAv1Decoder* d, NAv1BitReader* r) {
  bool big = d->seq.use_128x128_superblock;
  // A superblock is 32 units of 4x4 across when it is 128 samples wide, else 16; a partial one at
  // the edge counts as whole.
  int32_t sbCols = big ? (d->MiCols + 31) >> 5 : (d->MiCols + 15) >> 4;
  int32_t sbRows = big ? (d->MiRows + 31) >> 5 : (d->MiRows + 15) >> 4;
  int32_t sbShift = big ? 5 : 4;
  // Log2 of the superblock side in samples: the 4x4 unit adds 2 to sbShift. The area limit is
  // shifted by twice that.
  int32_t sbSize = sbShift + 2;
  int32_t maxTileWidthSb = Av1::MAX_TILE_WIDTH >> sbSize;
  int32_t maxTileAreaSb = Av1::MAX_TILE_AREA >> (2 * sbSize);
  int32_t minLog2TileCols = TileLog2(maxTileWidthSb, sbCols);
  int32_t maxLog2TileCols = TileLog2(1, sbCols < Av1::MAX_TILE_COLS ? sbCols : Av1::MAX_TILE_COLS);
  int32_t maxLog2TileRows = TileLog2(1, sbRows < Av1::MAX_TILE_ROWS ? sbRows : Av1::MAX_TILE_ROWS);
  int32_t areaLog2 = TileLog2(maxTileAreaSb, sbRows * sbCols);
  // The fewest tiles, as a log2, that satisfy both the width limit and the area limit.
  int32_t minLog2Tiles = minLog2TileCols > areaLog2 ? minLog2TileCols : areaLog2;
  if (Av1ReadBit(r)) {  // uniform_tile_spacing_flag
    if (!ReadUniformSizes(r, d->MiColStarts, sbCols, minLog2TileCols, maxLog2TileCols, sbShift, d->MiCols,
                          &d->TileCols, &d->TileColsLog2)) {
      return false;
    }
    // Rows supply whatever splitting the columns left undone: a minimum of 3 with TileColsLog2 at
    // 1 requires at least 2 here.
    int32_t minLog2TileRows = minLog2Tiles - d->TileColsLog2 > 0 ? minLog2Tiles - d->TileColsLog2 : 0;
    if (!ReadUniformSizes(r, d->MiRowStarts, sbRows, minLog2TileRows, maxLog2TileRows, sbShift, d->MiRows,
                          &d->TileRows, &d->TileRowsLog2)) {
      return false;
    }
  } else {
    int32_t widestSb = 0;
    if (!ReadExplicitSizes(r, d->MiColStarts, sbCols, maxTileWidthSb, sbShift, d->MiCols, &d->TileCols, &widestSb)) {
      return false;
    }
    d->TileColsLog2 = TileLog2(1, d->TileCols);
    // With explicit sizes the area limit becomes a height limit based on the widest column. For
    // 4800 superblocks and minLog2Tiles 2, area is 600, and a widest column of 40 allows 15 rows.
    // widestSb is at least 1 here, because the grid is never empty and each column holds a
    // superblock or more.
    int32_t area = minLog2Tiles > 0 ? (sbRows * sbCols) >> (minLog2Tiles + 1) : sbRows * sbCols;
    int32_t maxTileHeightSb = area / widestSb > 1 ? area / widestSb : 1;
    if (!ReadExplicitSizes(r, d->MiRowStarts, sbRows, maxTileHeightSb, sbShift, d->MiRows, &d->TileRows, nullptr)) {
      return false;
    }
    d->TileRowsLog2 = TileLog2(1, d->TileRows);
  }
  if (d->TileCols < 1 || d->TileRows < 1) return false;
  d->context_update_tile_id = 0;
  d->TileSizeBytes = 4;
  // A single tile needs neither an id nor a size field, so no bits are present and the defaults
  // above stand.
  if (d->TileColsLog2 > 0 || d->TileRowsLog2 > 0) {
    d->context_update_tile_id = Bits(r, d->TileRowsLog2 + d->TileColsLog2);
    d->TileSizeBytes = Bits(r, 2) + 1;
  }
  return true;
}

void ReadQuantizationParams(NAv1Decoder* d, NAv1BitReader* r) {
  d->base_q_idx = Bits(r, 8);
  d->DeltaQYDc = Av1ReadDeltaQ(r);
  // Monochrome frames keep these zeros; DeriveLossless tests the chroma deltas for every frame.
  d->DeltaQUDc = d->DeltaQUAc = d->DeltaQVDc = d->DeltaQVAc = 0;
  if (d->seq.NumPlanes > 1) {
    bool diffUvDelta = d->seq.separate_uv_delta_q ? Av1ReadBit(r) : 0;
    d->DeltaQUDc = Av1ReadDeltaQ(r);
    d->DeltaQUAc = Av1ReadDeltaQ(r);
    // V repeats the U deltas unless the sequence allows separate ones and this frame's diffUvDelta
    // bit asks for them.
    d->DeltaQVDc = diffUvDelta ? Av1ReadDeltaQ(r) : d->DeltaQUDc;
    d->DeltaQVAc = diffUvDelta ? Av1ReadDeltaQ(r) : d->DeltaQUAc;
  }
  d->using_qmatrix = Bit(r);
  if (d->using_qmatrix) {
    d->qm_y = Bits(r, 4);
    d->qm_u = Bits(r, 4);
    d->qm_v = d->seq.separate_uv_delta_q ? Bits(r, 4) : d->qm_u;
  }
}

// Reads the per-segment features and derives two summaries from them. The tables are cleared first
// because the second loop scans them even when segmentation is off, and must then find nothing
// enabled.
void ReadSegmentationParams(NAv1Decoder* d, NAv1BitReader* r) {
  memset(d->FeatureEnabled, 0, sizeof(d->FeatureEnabled));
  memset(d->FeatureData, 0, sizeof(d->FeatureData));
  d->segmentation_enabled = Bit(r);
  d->segmentation_update_map = d->segmentation_enabled;
  if (d->segmentation_enabled) {
    for (int32_t i = 0; i < Av1::MAX_SEGMENTS; i++) {
      for (int32_t j = 0; j < Av1::SEG_LVL_MAX; j++) {
        d->FeatureEnabled[i][j] = Bit(r);
        if (!d->FeatureEnabled[i][j]) continue;
        int32_t bits = Av1::Segmentation_Feature_Bits[j];
        int32_t limit = Av1::Segmentation_Feature_Max[j];
        // Signed features carry one extra bit for the sign. That range reaches one below -limit,
        // so with a limit of 63 a coded -64 is clamped to -63.
        int32_t v = Av1::Segmentation_Feature_Signed[j] ? Av1ReadSu(r, 1 + bits) : Bits(r, bits);
        int32_t low = Av1::Segmentation_Feature_Signed[j] ? -limit : 0;
        d->FeatureData[i][j] = static_cast<int16_t>(v < low ? low : v > limit ? limit : v);
      }
    }
  }
  d->SegIdPreSkip = 0;
  d->LastActiveSegId = 0;
  for (int32_t i = 0; i < Av1::MAX_SEGMENTS; i++) {
    for (int32_t j = 0; j < Av1::SEG_LVL_MAX; j++) {
      if (!d->FeatureEnabled[i][j]) continue;
      // Segments are visited in rising order, so the last write leaves the highest segment with an
      // enabled feature.
      d->LastActiveSegId = i;
      if (j >= Av1::SEG_LVL_REF_FRAME) d->SegIdPreSkip = 1;
    }
  }
}

// Each field is present only if the one before it allows it, starting from a nonzero base_q_idx.
// Intra block copy rules out loop filter deltas, as ReadLoopFilterParams leaves the filter off for
// such frames.
void ReadDeltaParams(NAv1Decoder* d, NAv1BitReader* r) {
  d->delta_q_res = 0;
  d->delta_q_present = d->base_q_idx > 0 ? Bit(r) : 0;
  if (d->delta_q_present) d->delta_q_res = Bits(r, 2);
  d->delta_lf_present = 0;
  d->delta_lf_res = 0;
  d->delta_lf_multi = 0;
  if (d->delta_q_present) {
    if (!d->allow_intrabc) d->delta_lf_present = Bit(r);
    if (d->delta_lf_present) {
      d->delta_lf_res = Bits(r, 2);
      d->delta_lf_multi = Bit(r);
    }
  }
}

// Gives a segment's quantizer index, clamped to 0..255. A base of 10 with a delta of -30 becomes
// 0, which can make that segment lossless although the frame's base is not.
int32_t SegmentQIndex(const NAv1Decoder* d, int32_t segmentId) {
  if (!d->segmentation_enabled || !d->FeatureEnabled[segmentId][Av1::SEG_LVL_ALT_Q]) return d->base_q_idx;
  int32_t q = d->base_q_idx + d->FeatureData[segmentId][Av1::SEG_LVL_ALT_Q];
  return q < 0 ? 0 : q > 255 ? 255 : q;
}

// Needs the quantizer and segmentation fields, and must run before the filter readers, which skip
// their fields on its result. One lossy segment is enough to clear CodedLossless.
void DeriveLossless(NAv1Decoder* d) {
  d->CodedLossless = 1;
  for (int32_t seg = 0; seg < Av1::MAX_SEGMENTS; seg++) {
    bool lossless = SegmentQIndex(d, seg) == 0 && !d->DeltaQYDc && !d->DeltaQUAc && !d->DeltaQUDc &&
                    !d->DeltaQVAc && !d->DeltaQVDc;
    d->LosslessArray[seg] = lossless;
    if (!lossless) d->CodedLossless = 0;
    if (d->using_qmatrix) {
      d->SegQMLevel[0][seg] = lossless ? 15 : d->qm_y;
      d->SegQMLevel[1][seg] = lossless ? 15 : d->qm_u;
      d->SegQMLevel[2][seg] = lossless ? 15 : d->qm_v;
    }
  }
  // An upscaled frame is never AllLossless. ReadLrParams tests this flag and the other two filter
  // readers CodedLossless, so a lossless frame with superres can still carry restoration
  // parameters.
  d->AllLossless = d->CodedLossless && d->FrameWidth == d->UpscaledWidth;
}

// The defaults are stored first because the early returns leave them in force; a delta update then
// replaces only the entries whose bit is set.
void ReadLoopFilterParams(NAv1Decoder* d, NAv1BitReader* r) {
  static const int32_t kDefaultRefDeltas[8] = {1, 0, 0, 0, -1, 0, -1, -1};
  memcpy(d->loop_filter_ref_deltas, kDefaultRefDeltas, sizeof(kDefaultRefDeltas));
  d->loop_filter_mode_deltas[0] = d->loop_filter_mode_deltas[1] = 0;
  memset(d->loop_filter_level, 0, sizeof(d->loop_filter_level));
  d->loop_filter_sharpness = 0;
  d->loop_filter_delta_enabled = 0;
  if (d->CodedLossless || d->allow_intrabc) return;
  d->loop_filter_level[0] = Bits(r, 6);
  d->loop_filter_level[1] = Bits(r, 6);
  // Chroma levels are coded only when at least one luma level is nonzero; otherwise they stay 0.
  if (d->seq.NumPlanes > 1 && (d->loop_filter_level[0] || d->loop_filter_level[1])) {
    d->loop_filter_level[2] = Bits(r, 6);
    d->loop_filter_level[3] = Bits(r, 6);
  }
  d->loop_filter_sharpness = Bits(r, 3);
  d->loop_filter_delta_enabled = Bit(r);
  if (!d->loop_filter_delta_enabled || !Av1ReadBit(r)) return;  // loop_filter_delta_update
  for (int32_t i = 0; i < Av1::TOTAL_REFS_PER_FRAME; i++) {
    if (Av1ReadBit(r)) d->loop_filter_ref_deltas[i] = Av1ReadSu(r, 7);
  }
  for (int32_t i = 0; i < 2; i++) {
    if (Av1ReadBit(r)) d->loop_filter_mode_deltas[i] = Av1ReadSu(r, 7);
  }
}

// Zero strengths and a single set are the result when the fields are absent. Otherwise 1 <<
// cdef_bits sets follow, one to eight of them.
void ReadCdefParams(NAv1Decoder* d, NAv1BitReader* r) {
  memset(d->cdef_y_pri_strength, 0, sizeof(d->cdef_y_pri_strength));
  memset(d->cdef_y_sec_strength, 0, sizeof(d->cdef_y_sec_strength));
  memset(d->cdef_uv_pri_strength, 0, sizeof(d->cdef_uv_pri_strength));
  memset(d->cdef_uv_sec_strength, 0, sizeof(d->cdef_uv_sec_strength));
  d->cdef_bits = 0;
  d->CdefDamping = 3;
  if (d->CodedLossless || d->allow_intrabc || !d->seq.enable_cdef) return;
  d->CdefDamping = Bits(r, 2) + 3;
  d->cdef_bits = Bits(r, 2);
  for (int32_t i = 0; i < (1 << d->cdef_bits); i++) {
    d->cdef_y_pri_strength[i] = Bits(r, 4);
    d->cdef_y_sec_strength[i] = Bits(r, 2);
    // The two-bit codes 0 to 3 stand for strengths 0, 1, 2 and 4.
    if (d->cdef_y_sec_strength[i] == 3) d->cdef_y_sec_strength[i]++;
    if (d->seq.NumPlanes > 1) {
      d->cdef_uv_pri_strength[i] = Bits(r, 4);
      d->cdef_uv_sec_strength[i] = Bits(r, 2);
      if (d->cdef_uv_sec_strength[i] == 3) d->cdef_uv_sec_strength[i]++;
    }
  }
}

void ReadLrParams(NAv1Decoder* d, NAv1BitReader* r) {
  d->UsesLr = 0;
  for (int32_t p = 0; p < 3; p++) {
    d->FrameRestorationType[p] = Av1::RESTORE_NONE;
    d->LoopRestorationSize[p] = Av1::RESTORATION_TILESIZE_MAX;
  }
  if (d->AllLossless || d->allow_intrabc || !d->seq.enable_restoration) return;
  bool usesChromaLr = false;
  for (int32_t p = 0; p < d->seq.NumPlanes; p++) {
    // The coded two-bit value is numbered differently from the restoration types, hence the table.
    d->FrameRestorationType[p] = Av1::Remap_Lr_Type[Av1ReadBits(r, 2)];
    if (d->FrameRestorationType[p] != Av1::RESTORE_NONE) {
      d->UsesLr = 1;
      if (p > 0) usesChromaLr = true;
    }
  }
  if (!d->UsesLr) return;
  int32_t shift = Bits(r, 1);
  // Large superblocks raise the shift to 1 or 2, which excludes the smallest unit; small ones
  // spend a second bit only if the first was set, giving 0, 1 or 2. With a maximum of 256 the luma
  // unit is 64, 128 or 256 samples.
  if (d->seq.use_128x128_superblock) {
    shift++;
  } else if (shift) {
    shift += Bits(r, 1);  // lr_unit_extra_shift
  }
  d->LoopRestorationSize[0] = Av1::RESTORATION_TILESIZE_MAX >> (2 - shift);
  // Chroma units can be halved only when both directions are subsampled and a chroma plane is
  // restored; in other cases no bit is present.
  int32_t uvShift = (d->seq.subsampling_x && d->seq.subsampling_y && usesChromaLr) ? Bits(r, 1) : 0;
  d->LoopRestorationSize[1] = d->LoopRestorationSize[0] >> uvShift;
  d->LoopRestorationSize[2] = d->LoopRestorationSize[0] >> uvShift;
}

// film_grain_params of an intra frame: every field is read past; grain is never synthesised.
void SkipFilmGrainParams(const NAv1Decoder* d, NAv1BitReader* r) {
  const NAv1SequenceHeader& s = d->seq;
  if (!s.film_grain_params_present || (!d->show_frame && !d->showable_frame)) return;
  if (!Av1ReadBit(r)) return;  // apply_grain
  Av1ReadBits(r, 16);          // grain_seed; update_grain is implied for intra frames
  int32_t numY = Bits(r, 4);
  for (int32_t i = 0; i < numY; i++) Av1ReadBits(r, 16);
  bool fromLuma = s.mono_chrome ? false : Av1ReadBit(r);
  int32_t numCb = 0, numCr = 0;
  // With 4:2:0 sampling and no luma points, the chroma point counts are not coded and stay 0.
  if (!s.mono_chrome && !fromLuma && !(s.subsampling_x == 1 && s.subsampling_y == 1 && numY == 0)) {
    numCb = Bits(r, 4);
    for (int32_t i = 0; i < numCb; i++) Av1ReadBits(r, 16);
    numCr = Bits(r, 4);
    for (int32_t i = 0; i < numCr; i++) Av1ReadBits(r, 16);
  }
  Av1ReadBits(r, 2);  // grain_scaling_minus_8
  int32_t lag = Bits(r, 2);
  // The coefficient count follows from the lag: a lag of 3 gives 24 for luma, and chroma has one
  // more when luma points exist.
  int32_t numPosLuma = 2 * lag * (lag + 1);
  int32_t numPosChroma = numY ? numPosLuma + 1 : numPosLuma;
  for (int32_t i = 0; numY && i < numPosLuma; i++) Av1ReadBits(r, 8);
  for (int32_t i = 0; (fromLuma || numCb) && i < numPosChroma; i++) Av1ReadBits(r, 8);
  for (int32_t i = 0; (fromLuma || numCr) && i < numPosChroma; i++) Av1ReadBits(r, 8);
  Av1ReadBits(r, 4);  // ar_coeff_shift_minus_6, grain_scale_shift
  if (numCb) Av1ReadBits(r, 25);
  if (numCr) Av1ReadBits(r, 25);
  Av1ReadBits(r, 2);  // overlap_flag, clip_to_restricted_range
}

bool ReadFrameSetup(NAv1Decoder* d, NAv1BitReader* r, uint8_t errorResilient) {
  const NAv1SequenceHeader& s = d->seq;
  uint8_t frameSizeOverride = s.reduced_still_picture_header ? 0 : Bit(r);
  Av1ReadBits(r, s.OrderHintBits);  // order_hint
  ReadBufferRemovalTimes(d, r);
  // A shown key frame implies a refresh of all slots and has no bits for it. The flags are not
  // stored; they only decide whether the order hints below are present.
  int32_t refreshFrameFlags = 0xFF;
  if (!(d->frame_type == Av1::KEY_FRAME && d->show_frame)) refreshFrameFlags = Bits(r, 8);
  if (refreshFrameFlags != 0xFF && errorResilient && s.enable_order_hint) {
    for (int32_t i = 0; i < Av1::NUM_REF_FRAMES; i++) Av1ReadBits(r, s.OrderHintBits);  // ref_order_hint
  }
  if (!ReadFrameSize(d, r, frameSizeOverride)) return false;
  d->allow_intrabc = 0;
  // Must follow ReadFrameSize: the bit exists only when the coded and upscaled widths agree.
  if (d->allow_screen_content_tools && d->UpscaledWidth == d->FrameWidth) d->allow_intrabc = Bit(r);
  d->disable_frame_end_update_cdf =
      (s.reduced_still_picture_header || d->disable_cdf_update) ? 1 : Bit(r);
  return true;
}

}  // namespace

// A false return can leave the record partly filled, with SeenFrameHeader not set by this call.
bool Av1ParseFrameHeader(NAv1Decoder* d, NAv1BitReader* r) {
  uint8_t errorResilient = 0;
  if (!ReadFrameKind(d, r, &errorResilient) || !ReadFrameSetup(d, r, errorResilient)) return false;
  if (!ReadTileInfo(d, r)) return false;
  ReadQuantizationParams(d, r);
  ReadSegmentationParams(d, r);
  ReadDeltaParams(d, r);
  DeriveLossless(d);
  ReadLoopFilterParams(d, r);
  ReadCdefParams(d, r);
  ReadLrParams(d, r);
  d->TxMode = d->CodedLossless ? Av1::ONLY_4X4 : Av1ReadBit(r) ? Av1::TX_MODE_SELECT : Av1::TX_MODE_LARGEST;
  d->reduced_tx_set = Bit(r);
  SkipFilmGrainParams(d, r);
  // One check here covers all the reads above, and it comes before any buffer is sized from their
  // values.
  if (r->overrun) return false;
  // Allocation depends on the grid size, superres, intra block copy and the restoration fields, so
  // it waits for all of them. It also provides the CDF contexts that the next call fills.
  if (!Av1AllocFrameBuffers(d)) return false;
  Av1FrameCdfsBegin(&d->cdfs, d->base_q_idx);
  d->SeenFrameHeader = 1;
  return true;
}
