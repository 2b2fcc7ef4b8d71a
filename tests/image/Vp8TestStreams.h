// A boolean entropy encoder (the format's own algorithm) and a builder of small VP8 key frames made of
// DC-predicted macroblocks whose only coefficient is the Y2 block's DC, for tests that need exact
// control over header fields.
#pragma once
#include <stdint.h>

#include <vector>

#include "image/NVp8.h"

struct Vp8BoolEncoder {
  std::vector<uint8_t> out;
  uint32_t range = 255, bottom = 0;
  int bitCount = 24;

  void AddOne() {
    size_t i = out.size();
    while (i > 0 && out[i - 1] == 255) out[--i] = 0;
    if (i > 0) ++out[i - 1];
  }
  void Put(int prob, int bit) {
    uint32_t split = 1 + (((range - 1) * uint32_t(prob)) >> 8);
    if (bit) {
      bottom += split;
      range -= split;
    } else {
      range = split;
    }
    while (range < 128) {
      range <<= 1;
      if (bottom & (1u << 31)) AddOne();
      bottom <<= 1;
      if (!--bitCount) {
        out.push_back(static_cast<uint8_t>(bottom >> 24));
        bottom &= (1u << 24) - 1;
        bitCount = 8;
      }
    }
  }
  void Literal(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) Put(128, v >> i & 1);
  }
  void Signed(int v, int n) {
    Literal(v < 0 ? -v : v, n);
    Put(128, v < 0);
  }
  void Optional(bool present, int v, int n) {
    Put(128, present);
    if (present) Signed(v, n);
  }
  std::vector<uint8_t> Finish() {
    int c = bitCount;
    uint32_t v = bottom;
    if (v & (1u << (32 - c))) AddOne();
    v <<= c & 7;
    c >>= 3;
    while (--c >= 0) v <<= 8;
    for (c = 0; c < 4; ++c, v <<= 8) out.push_back(static_cast<uint8_t>(v >> 24));
    return out;
  }
};

struct Vp8TestMacroblock {
  int segment;
  int y2Dc;  // the token value of the Y2 DC coefficient, 0 to 66 (0: an empty block)
};

struct Vp8TestFrame {
  int width = 16, height = 16;
  int colorSpace = 0;
  bool segmentation = false, absolute = true;
  bool quantSent[4] = {}, filterSent[4] = {};
  int quant[4] = {}, filter[4] = {};
  int filterLevel = 0, sharpness = 0;
  bool simpleFilter = false;
  bool deltas = false;  // loop-filter deltas enabled, with no values sent
  int log2Partitions = 0;
  int baseQ = 60;
  std::vector<Vp8TestMacroblock> mbs;  // raster order; missing ones are segment 0 with no coefficients
};

// Tokens of one block with a DC coefficient `v` (or none) at position 0; returns the block's flag.
inline void PutDcToken(Vp8BoolEncoder* e, const uint8_t (*probs)[3][11], int ctx, int v) {
  const uint8_t* p = probs[0][ctx];
  if (v == 0) {
    e->Put(p[0], 0);
    return;
  }
  e->Put(p[0], 1);
  e->Put(p[1], 1);
  if (v == 1) {
    e->Put(p[2], 0);
  } else {
    e->Put(p[2], 1);
    if (v <= 4) {
      e->Put(p[3], 0);
      e->Put(p[4], v > 2);
      if (v > 2) e->Put(p[5], v == 4);
    } else if (v <= 10) {
      e->Put(p[3], 1);
      e->Put(p[6], 0);
      e->Put(p[7], v > 6);
      if (v <= 6) {
        e->Put(159, v - 5);
      } else {
        e->Put(165, (v - 7) >> 1);
        e->Put(145, (v - 7) & 1);
      }
    } else {
      e->Put(p[3], 1);
      e->Put(p[6], 1);
      int cat = v < 19 ? 0 : v < 35 ? 1 : 2;  // categories 3 to 5
      e->Put(p[8], cat == 2);
      e->Put(p[9 + (cat == 2)], cat == 1);
      int base = 3 + (8 << cat), extra = v - base;
      int n = 0;
      while (kVp8CategoryProbs[cat][n]) ++n;
      for (int i = 0; i < n; ++i) e->Put(kVp8CategoryProbs[cat][i], extra >> (n - 1 - i) & 1);
    }
  }
  e->Put(128, 0);                               // positive
  e->Put(probs[1][v == 1 ? 1 : 2][0], 0);       // end of block at position 1
}

inline std::vector<uint8_t> BuildVp8Frame(const Vp8TestFrame& f) {
  int cols = (f.width + 15) / 16, rows = (f.height + 15) / 16;
  Vp8BoolEncoder h;
  h.Put(128, f.colorSpace);
  h.Put(128, 0);  // clamping type
  h.Put(128, f.segmentation);
  if (f.segmentation) {
    h.Put(128, 1);  // map update
    h.Put(128, 1);  // data update
    h.Put(128, f.absolute);
    for (int i = 0; i < 4; ++i) h.Optional(f.quantSent[i], f.quant[i], 7);
    for (int i = 0; i < 4; ++i) h.Optional(f.filterSent[i], f.filter[i], 6);
    for (int i = 0; i < 3; ++i) {
      h.Put(128, 1);
      h.Literal(128, 8);
    }
  }
  h.Put(128, f.simpleFilter);
  h.Literal(f.filterLevel, 6);
  h.Literal(f.sharpness, 3);
  h.Put(128, f.deltas);
  if (f.deltas) h.Put(128, 0);  // no update: the deltas keep their initial values
  h.Literal(f.log2Partitions, 2);
  h.Literal(f.baseQ, 7);
  for (int i = 0; i < 5; ++i) h.Put(128, 0);
  h.Put(128, 0);  // refresh entropy
  for (int t = 0; t < 4; ++t)
    for (int b = 0; b < 8; ++b)
      for (int c = 0; c < 3; ++c)
        for (int p = 0; p < 11; ++p) h.Put(kVp8CoeffUpdateProbs[t][b][c][p], 0);
  h.Put(128, 0);  // no skipping
  int parts = 1 << f.log2Partitions;
  std::vector<Vp8BoolEncoder> tokens(parts);
  std::vector<uint8_t> aboveY2(cols, 0);
  for (int my = 0; my < rows; ++my) {
    uint8_t leftY2 = 0;
    for (int mx = 0; mx < cols; ++mx) {
      size_t i = size_t(my) * cols + mx;
      Vp8TestMacroblock mb = i < f.mbs.size() ? f.mbs[i] : Vp8TestMacroblock{0, 0};
      if (f.segmentation) {
        h.Put(128, mb.segment >= 2);
        h.Put(128, mb.segment & 1);
      }
      h.Put(145, 1);  // DC_PRED
      h.Put(156, 0);
      h.Put(163, 0);
      h.Put(142, 0);  // chroma DC_PRED
      Vp8BoolEncoder* t = &tokens[my % parts];
      PutDcToken(t, kVp8DefaultCoeffProbs[1], aboveY2[mx] + leftY2, mb.y2Dc);
      aboveY2[mx] = leftY2 = mb.y2Dc != 0;
      for (int b = 0; b < 16; ++b) t->Put(kVp8DefaultCoeffProbs[0][1][0][0], 0);
      for (int b = 0; b < 8; ++b) t->Put(kVp8DefaultCoeffProbs[2][0][0][0], 0);
    }
  }
  std::vector<uint8_t> first = h.Finish();
  uint32_t tag = uint32_t(first.size()) << 5 | 1 << 4;  // key frame, version 0, shown
  std::vector<uint8_t> out = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9D, 0x01, 0x2A,
                              uint8_t(f.width), uint8_t(f.width >> 8), uint8_t(f.height), uint8_t(f.height >> 8)};
  out.insert(out.end(), first.begin(), first.end());
  std::vector<std::vector<uint8_t>> data;
  for (Vp8BoolEncoder& t : tokens) data.push_back(t.Finish());
  for (int i = 0; i + 1 < parts; ++i)
    for (int s = 0; s < 24; s += 8) out.push_back(uint8_t(data[i].size() >> s));
  for (const auto& d : data) out.insert(out.end(), d.begin(), d.end());
  return out;
}
