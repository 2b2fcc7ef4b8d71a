#pragma once
// Writers for hand-made AV1 streams: header bits laid out as an encoder writes them, and OBUs around them.
#include <stdint.h>

#include <string>
#include <vector>

#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"

namespace av1test {

// A file of the corpus made by scripts/make-av1-corpus.py, found beside this source (through Wine's Z:
// drive in the Windows build); empty when missing.
inline std::vector<uint8_t> CorpusFile(const std::string& name) {
  std::string here = __FILE__;
  std::string dir = here.substr(0, here.find_last_of("/\\"));
#ifdef _WIN32
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  NByteArray a = ReadWholeFile((dir + "/data/" + name).c_str());
  std::vector<uint8_t> v(BytesData(&a), BytesData(&a) + BytesSize(&a));
  BytesRelease(&a);
  return v;
}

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
  BitWriter& Align() {
    while (bits % 8) Put(0, 1);
    return *this;
  }
};

// The sequence header fields the tests vary; the rest take the simplest coding.
struct SeqSpec {
  bool reduced = true;
  uint32_t width = 64, height = 64;
  uint32_t sizeBits = 16;
  bool sb128 = false;
  bool superres = false, cdef = false, restoration = false;
  bool orderHint = false;  // OrderHintBits 7 when set
  bool model = false;      // timing info with a decoder model, equal_picture_interval 0, one operating point
  bool mono = false;
  bool filmGrain = false;
  uint32_t opIdc = 0;  // operating point 0's layers (full header): temporal bits 0-7, spatial bits 8-11
};

inline std::vector<uint8_t> SequenceHeader(const SeqSpec& s) {
  BitWriter w;
  w.Put(0, 3).Put(1, 1).Put(s.reduced, 1);  // profile 0, still_picture
  if (s.reduced) {
    w.Put(8, 5);
  } else {
    w.Put(s.model, 1);
    if (s.model) {
      w.Put(1, 32).Put(25, 32).Put(0, 1);              // equal_picture_interval 0
      w.Put(1, 1).Put(9, 5).Put(90000, 32).Put(9, 5).Put(4, 5);  // removal 10 bits, presentation 5 bits
    }
    w.Put(0, 1).Put(0, 5).Put(s.opIdc, 12).Put(8, 5).Put(0, 1);  // one operating point, level 8, tier
    if (s.model) w.Put(1, 1).Put(5, 10).Put(6, 10).Put(0, 1);
  }
  w.Put(s.sizeBits - 1, 4).Put(s.sizeBits - 1, 4).Put(s.width - 1, s.sizeBits).Put(s.height - 1, s.sizeBits);
  if (!s.reduced) w.Put(0, 1);  // frame_id_numbers_present_flag
  w.Put(s.sb128, 1).Put(0, 1).Put(0, 1);
  if (!s.reduced) {
    w.Put(0, 4).Put(s.orderHint, 1);
    if (s.orderHint) w.Put(0, 2);
    w.Put(1, 1).Put(1, 1);  // seq_choose_screen_content_tools, seq_choose_integer_mv
    if (s.orderHint) w.Put(6, 3);
  }
  w.Put(s.superres, 1).Put(s.cdef, 1).Put(s.restoration, 1);
  w.Put(0, 1).Put(s.mono, 1).Put(0, 1).Put(0, 1);  // 8-bit, no colour description, limited range
  if (!s.mono) w.Put(0, 2).Put(0, 1);              // chroma_sample_position, separate_uv_delta_q
  w.Put(s.filmGrain, 1);
  return w.Align().bytes;
}

struct FrameSpec {
  uint32_t frameType = 0;  // KEY_FRAME
  bool showFrame = true;
  bool showExisting = false;
  bool errorResilient = false;
  uint32_t refresh = 0x01;  // written when the frame is not a shown key frame
  bool override = false;
  uint32_t width = 0, height = 0;  // with override
  bool superres = false;
  uint32_t codedDenom = 0;
  // Tiles: uniform with these log2 increments, or explicit sizes (in superblocks) when given.
  uint32_t colsLog2 = 0, rowsLog2 = 0;
  std::vector<uint32_t> explicitCols;  // width_in_sbs_minus_1 values (ns coded by the caller's sizes)
  std::vector<uint32_t> explicitRows;
  uint32_t baseQ = 100;
  bool lossless = false;  // base_q_idx 0 without deltas
  bool grain = false;     // apply_grain with points and AR coefficients
};

// ns(n) as the standard writes it.
inline void PutNs(BitWriter& w, uint32_t v, uint32_t n) {
  if (n <= 1) return;
  int32_t bits = 0;
  for (uint32_t x = n; x; x >>= 1) bits++;
  uint32_t m = (1u << bits) - n;
  if (v < m) {
    w.Put(v, bits - 1);
  } else {
    w.Put((v + m) >> 1, bits - 1).Put((v + m) & 1, 1);
  }
}

inline uint32_t TileLog2(uint32_t blk, uint32_t target) {
  uint32_t k = 0;
  while ((blk << k) < target) k++;
  return k;
}

// tile_info for 64x64 superblocks and frames without superres, as the syntax reads it.
inline void PutTileInfo(BitWriter& w, const FrameSpec& f, uint32_t width, uint32_t height) {
  uint32_t sbCols = (2 * ((width + 7) >> 3) + 15) >> 4;
  uint32_t sbRows = (2 * ((height + 7) >> 3) + 15) >> 4;
  uint32_t maxCols = TileLog2(1, sbCols < 64 ? sbCols : 64);
  uint32_t maxRows = TileLog2(1, sbRows < 64 ? sbRows : 64);
  uint32_t colsLog2 = f.colsLog2, rowsLog2 = f.rowsLog2;
  if (f.explicitCols.empty()) {
    w.Put(1, 1);
    for (uint32_t k = 0; k < maxCols && k <= f.colsLog2; k++) w.Put(k < f.colsLog2, 1);
    for (uint32_t k = 0; k < maxRows && k <= f.rowsLog2; k++) w.Put(k < f.rowsLog2, 1);
  } else {
    w.Put(0, 1);
    uint32_t start = 0, widest = 0;
    for (uint32_t v : f.explicitCols) {
      uint32_t room = sbCols - start < 64 ? sbCols - start : 64;
      PutNs(w, v, room);
      start += v + 1;
      if (v + 1 > widest) widest = v + 1;
    }
    uint32_t maxHeight = sbRows * sbCols / widest;
    if (maxHeight < 1) maxHeight = 1;
    start = 0;
    for (uint32_t v : f.explicitRows) {
      uint32_t room = sbRows - start < maxHeight ? sbRows - start : maxHeight;
      PutNs(w, v, room);
      start += v + 1;
    }
    colsLog2 = TileLog2(1, static_cast<uint32_t>(f.explicitCols.size()));
    rowsLog2 = TileLog2(1, static_cast<uint32_t>(f.explicitRows.size()));
  }
  if (colsLog2 + rowsLog2 > 0) w.Put(0, static_cast<int32_t>(colsLog2 + rowsLog2)).Put(3, 2);  // 4-byte tile sizes
}

// An uncompressed header for the sequence s; tile sizes for explicit spacing assume 64x64 superblocks and
// that every value written is within its ns() range.
inline BitWriter FrameHeader(const SeqSpec& s, const FrameSpec& f) {
  BitWriter w;
  bool keyShown = f.frameType == 0 && f.showFrame;
  if (!s.reduced) {
    w.Put(f.showExisting, 1);
    if (f.showExisting) return w;
    w.Put(f.frameType, 2).Put(f.showFrame, 1);
    if (f.showFrame && s.model) w.Put(17, 5);  // frame_presentation_time
    if (!f.showFrame) w.Put(1, 1);               // showable_frame
    if (!keyShown) w.Put(f.errorResilient, 1);
  }
  w.Put(0, 1).Put(0, 1);  // disable_cdf_update, allow_screen_content_tools
  if (!s.reduced) {
    w.Put(f.override, 1);
    if (s.orderHint) w.Put(3, 7);
    if (s.model) w.Put(1, 1).Put(0x155, 10);  // buffer_removal_time for the one operating point
    if (!keyShown) w.Put(f.refresh, 8);
    if (!keyShown && f.refresh != 0xFF && f.errorResilient && s.orderHint) {
      for (int i = 0; i < 8; i++) w.Put(static_cast<uint32_t>(i), 7);  // ref_order_hint
    }
  }
  if (f.override) w.Put(f.width - 1, s.sizeBits).Put(f.height - 1, s.sizeBits);
  if (s.superres) {
    w.Put(f.superres, 1);
    if (f.superres) w.Put(f.codedDenom, 3);
  }
  w.Put(0, 1);                    // render_and_frame_size_different
  if (!s.reduced) w.Put(0, 1);    // disable_frame_end_update_cdf
  PutTileInfo(w, f, f.override ? f.width : s.width, f.override ? f.height : s.height);
  uint32_t q = f.lossless ? 0 : f.baseQ;
  w.Put(q, 8).Put(0, 1);       // base_q_idx, DeltaQYDc
  if (!s.mono) w.Put(0, 2);    // DeltaQUDc, DeltaQUAc
  w.Put(0, 1).Put(0, 1);       // using_qmatrix, segmentation_enabled
  if (q > 0) w.Put(0, 1);      // delta_q_present
  if (!f.lossless) {
    w.Put(10, 6).Put(8, 6);    // loop filter levels
    if (!s.mono) w.Put(4, 6).Put(5, 6);
    w.Put(2, 3).Put(0, 1);     // sharpness, delta_enabled
    if (s.cdef) w.Put(1, 2).Put(0, 2).Put(9, 4).Put(3, 2).Put(2, 4).Put(1, 2);
  }
  if (s.restoration && !f.lossless) {
    w.Put(1, 2);  // luma RESTORE_SWITCHABLE
    if (!s.mono) w.Put(0, 2).Put(2, 2);
    w.Put(1, 1).Put(0, 1);  // lr_unit_shift 1, no extra
    if (!s.mono) w.Put(1, 1);  // lr_uv_shift
  }
  if (!f.lossless) w.Put(1, 1);  // tx_mode_select
  w.Put(0, 1);                    // reduced_tx_set
  if (s.filmGrain) {  // shown or showable
    w.Put(f.grain, 1);
    if (f.grain) {
      w.Put(1234, 16).Put(2, 4).Put(0, 8).Put(20, 8).Put(255, 8).Put(40, 8);  // two luma points
      if (!s.mono) w.Put(0, 1).Put(1, 4).Put(128, 8).Put(30, 8).Put(0, 4);  // one cb point, no cr
      w.Put(0, 2).Put(2, 2);  // grain_scaling_minus_8, ar_coeff_lag 2: 12 luma positions, 13 chroma
      for (int i = 0; i < 12; i++) w.Put(128, 8);
      if (!s.mono) {
        for (int i = 0; i < 13; i++) w.Put(128, 8);
      }
      w.Put(1, 2).Put(0, 2);
      if (!s.mono) w.Put(128, 8).Put(192, 8).Put(256, 9);
      w.Put(1, 1).Put(0, 1);
    }
  }
  return w;
}

inline std::vector<uint8_t> Obu(uint32_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out{static_cast<uint8_t>((type << 3) | 2)};
  size_t n = payload.size();
  do {
    uint8_t b = n & 0x7F;
    n >>= 7;
    out.push_back(static_cast<uint8_t>(b | (n ? 0x80 : 0)));
  } while (n);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

}  // namespace av1test
