#pragma once
// What the still-picture decoder keeps of an AV1 sequence header. Of the timing, decoder-model and
// operating-point information only what frame headers need to be read correctly is kept
// (temporal_point_info and buffer_removal_time depend on it).
#include <stdint.h>

struct NAv1SequenceHeader {
  uint8_t seq_profile;
  uint8_t still_picture;
  uint8_t reduced_still_picture_header;
  uint8_t BitDepth;
  uint8_t mono_chrome;
  uint8_t NumPlanes;
  uint8_t color_primaries;
  uint8_t transfer_characteristics;
  uint8_t matrix_coefficients;
  uint8_t color_range;
  uint8_t subsampling_x;
  uint8_t subsampling_y;
  uint8_t chroma_sample_position;
  uint8_t separate_uv_delta_q;
  uint8_t frame_width_bits;
  uint8_t frame_height_bits;
  int32_t max_frame_width;
  int32_t max_frame_height;
  uint8_t frame_id_numbers_present_flag;
  uint8_t delta_frame_id_length;
  uint8_t additional_frame_id_length;
  uint8_t use_128x128_superblock;
  uint8_t enable_filter_intra;
  uint8_t enable_intra_edge_filter;
  uint8_t enable_interintra_compound;
  uint8_t enable_masked_compound;
  uint8_t enable_warped_motion;
  uint8_t enable_dual_filter;
  uint8_t enable_order_hint;
  uint8_t enable_jnt_comp;
  uint8_t enable_ref_frame_mvs;
  uint8_t seq_force_screen_content_tools;
  uint8_t seq_force_integer_mv;
  uint8_t OrderHintBits;
  uint8_t enable_superres;
  uint8_t enable_cdef;
  uint8_t enable_restoration;
  uint8_t film_grain_params_present;
  uint8_t decoder_model_info_present_flag;
  uint8_t equal_picture_interval;
  uint8_t buffer_removal_time_length;      // the coded value + 1
  uint8_t frame_presentation_time_length;  // the coded value + 1
  uint8_t operating_points_cnt;            // operating_points_cnt_minus_1 + 1
  uint16_t operating_point_idc[32];
  uint8_t decoder_model_present_for_this_op[32];
};

// Parses a sequence header OBU payload into seq (first reset to the defaults). False for no payload,
// profile 3 and above, a reduced still-picture header without still_picture, the identity matrix with
// chroma subsampling (monochrome included), or a header that ends before film_grain_params_present.
bool Av1ParseSequenceHeader(const uint8_t* payload, int32_t length, NAv1SequenceHeader* seq);
