/*
 * Turns the bit-packed AV1 sequence header into the fields that frame decoding needs. The entry
 * point fills a local struct with defaults, then runs the helpers over one shared bit reader in
 * bitstream order, so each read depends on every earlier one having taken exactly its own width.
 * Values without a use here are still read, to keep the position right. Flags decoded early, such
 * as the profile and the reduced-header bit, decide which later bits exist at all. The caller's
 * struct gets the parsed values after the last check has passed.
 */
#include "image/avif/NAv1SequenceHeader.h"

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Tables.h"

namespace {

// Value-initialisation zeroes every field first, so a flag whose bit is absent from the stream
// reads as off. The assignments below cover the fields whose fallback is not zero.
void SetDefaults(NAv1SequenceHeader* s) {
  *s = NAv1SequenceHeader();
  s->BitDepth = 8;
  s->NumPlanes = 3;
  s->color_primaries = Av1::CP_UNSPECIFIED;
  s->transfer_characteristics = Av1::TC_UNSPECIFIED;
  s->matrix_coefficients = Av1::MC_UNSPECIFIED;
  s->subsampling_x = 1;
  s->subsampling_y = 1;
  s->frame_width_bits = 16;
  s->frame_height_bits = 16;
  s->seq_force_screen_content_tools = Av1::SELECT_SCREEN_CONTENT_TOOLS;
  s->seq_force_integer_mv = Av1::SELECT_INTEGER_MV;
}

// Timing, decoder-model and operating-point information: read as the syntax gives it; only what the
// frame header syntax depends on is kept.
void ReadOperatingPoints(NAv1BitReader* r, NAv1SequenceHeader* s) {
  // Set in the same branch that sets decoder_model_info_present_flag, so the loop below never uses
  // the initial 0 as a bit count. The coded 5 bits plus 1 give 1 to 32.
  uint32_t bufferDelayLength = 0;
  if (Av1ReadBit(r)) {  // timing_info_present_flag
    Av1ReadBits(r, 32);  // num_units_in_display_tick
    Av1ReadBits(r, 32);  // time_scale
    s->equal_picture_interval = static_cast<uint8_t>(Av1ReadBit(r));
    if (s->equal_picture_interval) Av1ReadUvlc(r);  // num_ticks_per_picture_minus_1
    s->decoder_model_info_present_flag = static_cast<uint8_t>(Av1ReadBit(r));
    if (s->decoder_model_info_present_flag) {
      bufferDelayLength = Av1ReadBits(r, 5) + 1;
      Av1ReadBits(r, 32);  // num_units_in_decoding_tick
      s->buffer_removal_time_length = static_cast<uint8_t>(Av1ReadBits(r, 5) + 1);
      s->frame_presentation_time_length = static_cast<uint8_t>(Av1ReadBits(r, 5) + 1);
    }
  }
  uint32_t initialDisplayDelayPresent = Av1ReadBit(r);
  // Five bits plus 1 give 1 to 32, which is exactly what the two per-point arrays in the struct
  // hold.
  s->operating_points_cnt = static_cast<uint8_t>(Av1ReadBits(r, 5) + 1);
  for (uint32_t i = 0; i < s->operating_points_cnt && !r->overrun; i++) {
    s->operating_point_idc[i] = static_cast<uint16_t>(Av1ReadBits(r, 12));
    // The tier bit exists for level indexes above 7 alone. Reading it for a lower level would
    // shift everything after it by one bit.
    if (Av1ReadBits(r, 5) > 7) Av1ReadBit(r);  // seq_level_idx, seq_tier
    if (s->decoder_model_info_present_flag) {
      s->decoder_model_present_for_this_op[i] = static_cast<uint8_t>(Av1ReadBit(r));
      if (s->decoder_model_present_for_this_op[i]) {
        Av1ReadBits(r, static_cast<int32_t>(bufferDelayLength));  // decoder_buffer_delay
        Av1ReadBits(r, static_cast<int32_t>(bufferDelayLength));  // encoder_buffer_delay
        Av1ReadBit(r);                                            // low_delay_mode_flag
      }
    }
    if (initialDisplayDelayPresent && Av1ReadBit(r)) Av1ReadBits(r, 4);
  }
}

// Needs seq_profile to be set already, and BitDepth has to be settled first because the profile 2
// subsampling depends on it.
void ReadColorConfig(NAv1BitReader* r, NAv1SequenceHeader* s) {
  uint32_t highBitdepth = Av1ReadBit(r);
  // Profile 2 spends a second bit to choose between 10 and 12 bits; the other profiles stop at 10.
  if (s->seq_profile == 2 && highBitdepth) {
    s->BitDepth = Av1ReadBit(r) ? 12 : 10;
  } else {
    s->BitDepth = highBitdepth ? 10 : 8;
  }
  // Profile 1 has no monochrome bit, so none is read for it.
  s->mono_chrome = s->seq_profile == 1 ? 0 : static_cast<uint8_t>(Av1ReadBit(r));
  s->NumPlanes = s->mono_chrome ? 1 : 3;
  if (Av1ReadBit(r)) {  // color_description_present_flag
    s->color_primaries = static_cast<uint8_t>(Av1ReadBits(r, 8));
    s->transfer_characteristics = static_cast<uint8_t>(Av1ReadBits(r, 8));
    s->matrix_coefficients = static_cast<uint8_t>(Av1ReadBits(r, 8));
  }
  if (s->mono_chrome) {
    s->color_range = static_cast<uint8_t>(Av1ReadBit(r));
    s->subsampling_x = 1;
    s->subsampling_y = 1;
    s->chroma_sample_position = Av1::CSP_UNKNOWN;
    s->separate_uv_delta_q = 0;
    return;
  }
  // RGB content: full range and 4:4:4 are implied, so neither is in the stream. Without a colour
  // description the unspecified defaults remain and this branch is not taken.
  if (s->color_primaries == Av1::CP_BT_709 && s->transfer_characteristics == Av1::TC_SRGB &&
      s->matrix_coefficients == Av1::MC_IDENTITY) {
    s->color_range = 1;
    s->subsampling_x = 0;
    s->subsampling_y = 0;
  } else {
    s->color_range = static_cast<uint8_t>(Av1ReadBit(r));
    if (s->seq_profile == 0) {
      s->subsampling_x = 1;
      s->subsampling_y = 1;
    } else if (s->seq_profile == 1) {
      s->subsampling_x = 0;
      s->subsampling_y = 0;
    } else if (s->BitDepth == 12) {
      // The vertical bit follows only when the horizontal one is set, so 12-bit gives 4:4:4, 4:2:2
      // or 4:2:0, never vertical subsampling alone.
      s->subsampling_x = static_cast<uint8_t>(Av1ReadBit(r));
      s->subsampling_y = s->subsampling_x ? static_cast<uint8_t>(Av1ReadBit(r)) : 0;
    } else {
      // Profile 2 at 8 or 10 bits is fixed at 4:2:2, with no bits read.
      s->subsampling_x = 1;
      s->subsampling_y = 0;
    }
    if (s->subsampling_x && s->subsampling_y) s->chroma_sample_position = static_cast<uint8_t>(Av1ReadBits(r, 2));
  }
  s->separate_uv_delta_q = static_cast<uint8_t>(Av1ReadBit(r));
}

void ReadToolFlags(NAv1BitReader* r, NAv1SequenceHeader* s) {
  s->use_128x128_superblock = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_filter_intra = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_intra_edge_filter = static_cast<uint8_t>(Av1ReadBit(r));
  if (s->reduced_still_picture_header) return;  // the defaults stand
  s->enable_interintra_compound = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_masked_compound = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_warped_motion = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_dual_filter = static_cast<uint8_t>(Av1ReadBit(r));
  s->enable_order_hint = static_cast<uint8_t>(Av1ReadBit(r));
  if (s->enable_order_hint) {
    s->enable_jnt_comp = static_cast<uint8_t>(Av1ReadBit(r));
    s->enable_ref_frame_mvs = static_cast<uint8_t>(Av1ReadBit(r));
  }
  if (Av1ReadBit(r)) {  // seq_choose_screen_content_tools
    s->seq_force_screen_content_tools = Av1::SELECT_SCREEN_CONTENT_TOOLS;
  } else {
    s->seq_force_screen_content_tools = static_cast<uint8_t>(Av1ReadBit(r));
  }
  // The SELECT value is above 0 too, so the integer motion vector choice is coded both when screen
  // content tools are forced on and when each frame chooses.
  if (s->seq_force_screen_content_tools > 0) {
    // One bit of 1 leaves the choice to each frame; after a 0, a second bit carries the forced
    // value.
    s->seq_force_integer_mv = Av1ReadBit(r) ? Av1::SELECT_INTEGER_MV : static_cast<uint8_t>(Av1ReadBit(r));
  } else {
    s->seq_force_integer_mv = Av1::SELECT_INTEGER_MV;
  }
  // Coded after the screen content fields, so it can't be joined to the enable_order_hint block
  // above. The result is 1 to 8, or stays 0 without order hints.
  if (s->enable_order_hint) s->OrderHintBits = static_cast<uint8_t>(Av1ReadBits(r, 3) + 1);
}

}  // namespace

bool Av1ParseSequenceHeader(const uint8_t* payload, int32_t length, NAv1SequenceHeader* seq) {
  if (!payload || length <= 0 || !seq) return false;
  // Parsing goes into a local copy, so a failure past this point leaves the defaults in seq, not a
  // half-read header.
  NAv1SequenceHeader s;
  SetDefaults(&s);
  *seq = s;
  // The profile is the top three bits of the first byte: 95 is 0101 1111, the largest byte with
  // profile 2, and 96 starts profile 3.
  if (payload[0] > 95) return false;  // seq_profile 3 and above
  NAv1BitReader r;
  Av1BitReaderInit(&r, payload, static_cast<size_t>(length));
  s.seq_profile = static_cast<uint8_t>(Av1ReadBits(&r, 3));
  s.still_picture = static_cast<uint8_t>(Av1ReadBit(&r));
  s.reduced_still_picture_header = static_cast<uint8_t>(Av1ReadBit(&r));
  if (s.reduced_still_picture_header && !s.still_picture) return false;
  if (s.reduced_still_picture_header) {
    Av1ReadBits(&r, 5);  // seq_level_idx[0]
    s.operating_points_cnt = 1;
  } else {
    ReadOperatingPoints(&r, &s);
  }
  // Four bits plus 1 give a field width of 1 to 16, used for the two size reads that follow.
  s.frame_width_bits = static_cast<uint8_t>(Av1ReadBits(&r, 4) + 1);
  s.frame_height_bits = static_cast<uint8_t>(Av1ReadBits(&r, 4) + 1);
  // At most 16 bits each, so the sizes fit in int32.
  s.max_frame_width = static_cast<int32_t>(Av1ReadBits(&r, s.frame_width_bits) + 1);
  s.max_frame_height = static_cast<int32_t>(Av1ReadBits(&r, s.frame_height_bits) + 1);
  if (!s.reduced_still_picture_header) s.frame_id_numbers_present_flag = static_cast<uint8_t>(Av1ReadBit(&r));
  if (s.frame_id_numbers_present_flag) {
    // The ranges are 2 to 17 bits here and 1 to 8 bits for the additional length.
    s.delta_frame_id_length = static_cast<uint8_t>(Av1ReadBits(&r, 4) + 2);
    s.additional_frame_id_length = static_cast<uint8_t>(Av1ReadBits(&r, 3) + 1);
  }
  ReadToolFlags(&r, &s);
  s.enable_superres = static_cast<uint8_t>(Av1ReadBit(&r));
  s.enable_cdef = static_cast<uint8_t>(Av1ReadBit(&r));
  s.enable_restoration = static_cast<uint8_t>(Av1ReadBit(&r));
  ReadColorConfig(&r, &s);
  s.film_grain_params_present = static_cast<uint8_t>(Av1ReadBit(&r));
  // One test after the last read covers the whole header, so values taken from a truncated payload
  // are dropped here.
  if (r.overrun) return false;
  if (s.matrix_coefficients == Av1::MC_IDENTITY && (s.subsampling_x || s.subsampling_y)) return false;
  *seq = s;
  return true;
}
