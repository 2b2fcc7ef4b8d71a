// VP8 key frames: the frame header, the macroblock loop (modes, tokens, prediction and residue), the
// loop filter over the finished frame, and the conversion to RGBA.
#include "NClasses/NMemory.h"
#include "NImageLimits.h"
#include "NVp8.h"

namespace {

constexpr i32 kBps = 32;  // row stride of the per-macroblock work areas

// The RGBA decode's planes hold this many macroblock rows: the one being decoded, the one above (which
// its prediction reads unfiltered and which is filtered after it), and the one above that, whose bottom
// rows that filter still changes and which goes to the sink last. Above the first of them are four pixel
// rows that stand in for the last one's bottom rows while the first one's top edge is filtered.
constexpr i32 kRingRows = 3;
constexpr i32 kRingMargin = 4;

// Row 0 of macroblock row `my` in a plane whose macroblock rows are `size` pixels high. The ring's
// length is a constant, so the remainder is a multiply; any other count (0 in a frame a caller filled
// in) is the whole frame.
template <typename Byte>
Byte* MbRow(const Vp8Frame* f, Byte* plane, i32 stride, i32 size, i32 my) {
  i32 slot = f->ringRows == kRingRows ? my % kRingRows : my;
  return plane + i64(slot) * size * stride;
}

struct Vp8Segment {
  i32 quantizer;
  i32 filterLevel;
};

struct Vp8Quant {
  i32 y1[2], y2[2], uv[2];  // DC and AC factors
};

struct Vp8Header {
  bool segmentation, mapUpdate, absolute;
  Vp8Segment segment[4];
  u8 segmentProbs[3];
  bool simpleFilter;
  i32 filterLevel, sharpness;
  bool deltas;
  i32 refDelta, modeDelta;  // intra-frame reference delta, B_PRED mode delta
  i32 partitions;
  Vp8Quant quant[4];
  u8 coeffProbs[4][8][3][11];
  // The same by coefficient position (16: past the last, never read), so the token reader needs no band
  // lookup between a token and the next one's probabilities.
  u8 positionProbs[4][17][3][11];
  bool useSkip;
  u8 skipProb;
};

// Non-zero flags of the blocks at one edge of a macroblock, and the sub-block modes along it.
struct Vp8Context {
  u8 y[4], u[2], v[2], y2;
  u8 modes[4];
};

struct Vp8Decoder {
  Vp8Header h;
  Vp8BoolDecoder first;
  Vp8BoolDecoder parts[8];
  Vp8Frame* f;
  Vp8Context* above;  // one per macroblock column
  Vp8Context left;
  u8* mbInfo;         // per macroblock: segment (bits 0-1), luma mode (2-4), inner edges (5)
  u8 yWork[17 * kBps];
  u8 uWork[9 * kBps];
  u8 vWork[9 * kBps];
  i16 coeffs[25][16];
};

i32 Clip(i32 v, i32 hi) { return v < 0 ? 0 : v > hi ? hi : v; }


// A value that is present only when its flag is set.
i32 ReadOptionalSigned(Vp8BoolDecoder* d, i32 bits) { return Vp8ReadBool(d, 128) ? Vp8ReadSigned(d, bits) : 0; }

void ReadSegmentation(Vp8BoolDecoder* d, Vp8Header* h) {
  h->segmentation = Vp8ReadBool(d, 128);
  if (!h->segmentation) return;
  h->mapUpdate = Vp8ReadBool(d, 128);
  if (Vp8ReadBool(d, 128)) {
    h->absolute = Vp8ReadBool(d, 128);
    // A value the encoder leaves out is 0, in absolute mode too (the encoder omits zeros).
    for (Vp8Segment& s : h->segment) s.quantizer = ReadOptionalSigned(d, 7);
    for (Vp8Segment& s : h->segment) s.filterLevel = ReadOptionalSigned(d, 6);
  }
  if (h->mapUpdate)
    for (u8& p : h->segmentProbs) p = Vp8ReadBool(d, 128) ? static_cast<u8>(Vp8ReadLiteral(d, 8)) : 255;
}

void ReadFilterHeader(Vp8BoolDecoder* d, Vp8Header* h) {
  h->simpleFilter = Vp8ReadBool(d, 128);
  h->filterLevel = static_cast<i32>(Vp8ReadLiteral(d, 6));
  h->sharpness = static_cast<i32>(Vp8ReadLiteral(d, 3));
  h->deltas = Vp8ReadBool(d, 128);
  if (h->deltas && Vp8ReadBool(d, 128)) {
    // Only the intra-frame reference delta and the B_PRED mode delta matter in a key frame.
    for (i32 i = 0; i < 4; ++i) {
      i32 v = ReadOptionalSigned(d, 6);
      if (i == 0) h->refDelta = v;
    }
    for (i32 i = 0; i < 4; ++i) {
      i32 v = ReadOptionalSigned(d, 6);
      if (i == 0) h->modeDelta = v;
    }
  }
}

void ReadQuantizers(Vp8BoolDecoder* d, Vp8Header* h) {
  i32 base = static_cast<i32>(Vp8ReadLiteral(d, 7));
  i32 yDc = ReadOptionalSigned(d, 4), y2Dc = ReadOptionalSigned(d, 4), y2Ac = ReadOptionalSigned(d, 4);
  i32 uvDc = ReadOptionalSigned(d, 4), uvAc = ReadOptionalSigned(d, 4);
  for (i32 i = 0; i < 4; ++i) {
    i32 q = base;
    if (h->segmentation) q = h->segment[i].quantizer + (h->absolute ? 0 : base);
    Vp8Quant& m = h->quant[i];
    m.y1[0] = kVp8DcTable[Clip(q + yDc, 127)];
    m.y1[1] = kVp8AcTable[Clip(q, 127)];
    m.y2[0] = kVp8DcTable[Clip(q + y2Dc, 127)] * 2;
    m.y2[1] = kVp8AcTable[Clip(q + y2Ac, 127)] * 155 / 100;
    if (m.y2[1] < 8) m.y2[1] = 8;
    m.uv[0] = kVp8DcTable[Clip(q + uvDc, 117)];
    m.uv[1] = kVp8AcTable[Clip(q + uvAc, 127)];
  }
}

void SpreadByPosition(const u8 (*byBand)[3][11], u8 (*byPosition)[3][11]) {
  for (i32 n = 0; n < 17; ++n) memcpy(byPosition[n], byBand[kVp8Bands[n]], sizeof(byPosition[n]));
}

void ReadCoeffProbs(Vp8BoolDecoder* d, Vp8Header* h) {
  memcpy(h->coeffProbs, kVp8DefaultCoeffProbs, sizeof(h->coeffProbs));
  for (i32 t = 0; t < 4; ++t)
    for (i32 b = 0; b < 8; ++b)
      for (i32 c = 0; c < 3; ++c)
        for (i32 p = 0; p < 11; ++p)
          if (Vp8ReadBool(d, kVp8CoeffUpdateProbs[t][b][c][p]))
            h->coeffProbs[t][b][c][p] = static_cast<u8>(Vp8ReadLiteral(d, 8));
  for (i32 t = 0; t < 4; ++t) SpreadByPosition(h->coeffProbs[t], h->positionProbs[t]);
}

// The token partitions: a table of 3-byte sizes after the first partition, then the partitions.
bool SetUpPartitions(Vp8Decoder* dec, const u8* data, i32 len, i32 firstEnd) {
  i32 n = dec->h.partitions;
  i64 table = firstEnd, at = firstEnd + 3 * i64(n - 1);
  if (at > len) return false;
  for (i32 i = 0; i < n; ++i) {
    i64 size = len - at;
    if (i < n - 1) {
      const u8* s = data + table + 3 * i;
      size = s[0] | s[1] << 8 | s[2] << 16;
      if (at + size > len) return false;
    }
    Vp8BoolInit(&dec->parts[i], data + at, static_cast<i32>(size));
    at += size;
  }
  return true;
}

bool ReadHeader(Vp8Decoder* dec, const u8* data, i32 len) {
  u32 tag = data[0] | data[1] << 8 | data[2] << 16;
  if (tag & 1) return false;  // an inter frame
  i32 firstSize = static_cast<i32>(tag >> 5);
  if (firstSize == 0 || i64(firstSize) + 10 > len) return false;
  if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return false;
  Vp8Frame* f = dec->f;
  f->width = (data[6] | data[7] << 8) & 0x3FFF;
  f->height = (data[8] | data[9] << 8) & 0x3FFF;
  if (!f->width || !f->height || !ImagePixelsFit(u64(f->width), u64(f->height), kImageMaxPixels)) return false;
  Vp8Header* h = &dec->h;
  memset(h, 0, sizeof(*h));
  memset(h->segmentProbs, 255, sizeof(h->segmentProbs));
  Vp8BoolDecoder* d = &dec->first;
  Vp8BoolInit(d, data + 10, firstSize);
  if (Vp8ReadBool(d, 128)) return false;  // colour space 1 is reserved
  Vp8ReadBool(d, 128);                     // clamping type: reconstruction always clamps
  ReadSegmentation(d, h);
  ReadFilterHeader(d, h);
  h->partitions = 1 << Vp8ReadLiteral(d, 2);
  ReadQuantizers(d, h);
  Vp8ReadBool(d, 128);  // refresh entropy probabilities: no later frame uses them
  ReadCoeffProbs(d, h);
  h->useSkip = Vp8ReadBool(d, 128);
  if (h->useSkip) h->skipProb = static_cast<u8>(Vp8ReadLiteral(d, 8));
  return SetUpPartitions(dec, data, len, 10 + firstSize);
}

u8 ReadLumaMode(Vp8BoolDecoder* d) {
  if (!Vp8ReadBool(d, 145)) return kVp8BPred;
  if (!Vp8ReadBool(d, 156)) return Vp8ReadBool(d, 163) ? kVp8VPred : kVp8DcPred;
  return Vp8ReadBool(d, 128) ? kVp8TmPred : kVp8HPred;
}

u8 ReadChromaMode(Vp8BoolDecoder* d) {
  if (!Vp8ReadBool(d, 142)) return kVp8DcPred;
  if (!Vp8ReadBool(d, 114)) return kVp8VPred;
  return Vp8ReadBool(d, 183) ? kVp8TmPred : kVp8HPred;
}

__attribute__((always_inline)) inline u8 ReadSubblockMode(Vp8BoolDecoder* d, u8 above, u8 left) {
  const u8* p = kVp8SubblockModeProbs[above][left];
  if (!Vp8ReadBool(d, p[0])) return kVp8BDc;
  if (!Vp8ReadBool(d, p[1])) return kVp8BTm;
  if (!Vp8ReadBool(d, p[2])) return kVp8BVe;
  if (!Vp8ReadBool(d, p[3])) {
    if (!Vp8ReadBool(d, p[4])) return kVp8BHe;
    return Vp8ReadBool(d, p[5]) ? kVp8BVr : kVp8BRd;
  }
  if (!Vp8ReadBool(d, p[6])) return kVp8BLd;
  if (!Vp8ReadBool(d, p[7])) return kVp8BVl;
  return Vp8ReadBool(d, p[8]) ? kVp8BHu : kVp8BHd;
}

// The sub-block mode that a whole-block luma mode stands for in its neighbours' contexts.
const u8 kImpliedSubblockMode[4] = {kVp8BDc, kVp8BVe, kVp8BHe, kVp8BTm};

struct MbModes {
  u8 luma, chroma, segment;
  bool skip;
  u8 sub[16];
};

__attribute__((always_inline)) inline void ReadModesLocal(Vp8Decoder* dec, Vp8BoolDecoder* d, i32 mx, MbModes* m) {
  const Vp8Header& h = dec->h;
  m->segment = 0;
  if (h.segmentation && h.mapUpdate)
    m->segment = static_cast<u8>(!Vp8ReadBool(d, h.segmentProbs[0]) ? Vp8ReadBool(d, h.segmentProbs[1])
                                                                    : 2 + Vp8ReadBool(d, h.segmentProbs[2]));
  m->skip = h.useSkip && Vp8ReadBool(d, h.skipProb);
  m->luma = ReadLumaMode(d);
  u8* top = dec->above[mx].modes;
  u8* left = dec->left.modes;
  if (m->luma == kVp8BPred) {
    for (i32 y = 0; y < 4; ++y)
      for (i32 x = 0; x < 4; ++x) {
        u8 mode = ReadSubblockMode(d, top[x], left[y]);
        m->sub[y * 4 + x] = mode;
        top[x] = left[y] = mode;
      }
  } else {
    memset(top, kImpliedSubblockMode[m->luma], 4);
    memset(left, kImpliedSubblockMode[m->luma], 4);
  }
  m->chroma = ReadChromaMode(d);
}

// Through a copy of the decoder in locals, as the tokens are: the mode stores are bytes, which may alias
// the decoder's fields, and would otherwise send them through memory on every bit.
void ReadModes(Vp8Decoder* dec, i32 mx, MbModes* m) {
  Vp8BoolDecoder local = dec->first;
  ReadModesLocal(dec, &local, mx, m);
  dec->first = local;
}

__attribute__((always_inline)) inline i32 ReadLargeValue(Vp8BoolDecoder* d, const u8* p) {
  if (!Vp8ReadBool(d, p[3])) {
    if (!Vp8ReadBool(d, p[4])) return 2;
    return 3 + Vp8ReadBit(d, p[5]);
  }
  if (!Vp8ReadBool(d, p[6])) {
    if (!Vp8ReadBool(d, p[7])) return 5 + Vp8ReadBit(d, 159);
    i32 v = 7 + 2 * Vp8ReadBit(d, 165);
    return v + Vp8ReadBit(d, 145);
  }
  // The category picks the number of extra bits, so its two decisions stay branches.
  i32 high = Vp8ReadBool(d, p[8]);
  i32 cat = 2 * high + Vp8ReadBool(d, p[9 + high]);
  i32 v = 0;
  for (const u8* t = kVp8CategoryProbs[cat]; *t; ++t) v = 2 * v + Vp8ReadBit(d, *t);
  return v + 3 + (8 << cat);
}

// `probs` by coefficient position. Inline in the residue reader, whose copy of the token decoder then
// stays in registers over the macroblock's 25 blocks.
__attribute__((always_inline)) inline i32 ReadCoefficients(Vp8BoolDecoder* d, const u8 (*probs)[3][11], i32 context,
                                                          i32 first, i32 dcFactor, i32 acFactor, i16* out) {
  const u8* p = probs[first][context];
  for (i32 n = first; n < 16; ++n) {
    if (!Vp8ReadBool(d, p[0])) return n;  // end of block
    while (!Vp8ReadBool(d, p[1])) {      // a zero: the next token cannot end the block
      if (++n == 16) return 16;
      p = probs[n][0];
    }
    i32 v, ctx;
    if (!Vp8ReadBool(d, p[2])) {
      v = 1;
      ctx = 1;
    } else {
      v = ReadLargeValue(d, p);
      ctx = 2;
    }
    out[kVp8Zigzag[n]] = static_cast<i16>(Vp8ReadSign(d, v) * (n > 0 ? acFactor : dcFactor));
    p = probs[n + 1][ctx];
  }
  return 16;
}

// Reads the macroblock's tokens into dec->coeffs (luma 0-15, U 16-19, V 20-23, Y2 24). Returns whether
// any block carries coefficients (which makes the loop filter treat its inner edges).
__attribute__((always_inline)) inline bool ReadResidueLocal(Vp8Decoder* dec, Vp8BoolDecoder* d, i32 mx, const MbModes& m, u32* coded) {
  const Vp8Quant& q = dec->h.quant[m.segment];
  const u8(*probs)[17][3][11] = dec->h.positionProbs;
  Vp8Context& top = dec->above[mx];
  Vp8Context& left = dec->left;
  *coded = 0;
  bool any = false;
  i32 first = 0, lumaType = 3;
  if (m.luma != kVp8BPred) {
    i16 y2[16] = {0};
    i32 n = ReadCoefficients(d, probs[1], top.y2 + left.y2, 0, q.y2[0], q.y2[1], y2);
    top.y2 = left.y2 = n > 0;
    if (n > 1) {
      i16 dc[16];
      Vp8InverseWht(y2, dc);
      for (i32 i = 0; i < 16; ++i) dec->coeffs[i][0] = dc[i];
    } else {
      // The transform of a lone DC value: every output is (dc + 3) >> 3.
      i16 dc = static_cast<i16>((y2[0] + 3) >> 3);
      for (i32 i = 0; i < 16; ++i) dec->coeffs[i][0] = dc;
    }
    first = 1;
    lumaType = 0;
  }
  for (i32 y = 0; y < 4; ++y)
    for (i32 x = 0; x < 4; ++x) {
      i16* c = dec->coeffs[y * 4 + x];
      i32 n = ReadCoefficients(d, probs[lumaType], top.y[x] + left.y[y], first, q.y1[0], q.y1[1], c);
      top.y[x] = left.y[y] = n > first;
      if (n > first || c[0]) {
        *coded |= 1u << (y * 4 + x);
        any = true;
      }
    }
  for (i32 plane = 0; plane < 2; ++plane) {
    u8* t = plane ? top.v : top.u;
    u8* l = plane ? left.v : left.u;
    for (i32 y = 0; y < 2; ++y)
      for (i32 x = 0; x < 2; ++x) {
        i32 b = 16 + plane * 4 + y * 2 + x;
        i32 n = ReadCoefficients(d, probs[2], t[x] + l[y], 0, q.uv[0], q.uv[1], dec->coeffs[b]);
        t[x] = l[y] = n > 0;
        if (n > 0) {
          *coded |= 1u << b;
          any = true;
        }
      }
  }
  return any;
}

// The tokens are read through a copy of the decoder in locals: the coefficient stores could otherwise
// alias its fields and send them through memory on every bit.
bool ReadResidue(Vp8Decoder* dec, Vp8BoolDecoder* d, i32 mx, const MbModes& m, u32* coded) {
  Vp8BoolDecoder local = *d;
  bool any = ReadResidueLocal(dec, &local, mx, m, coded);
  *d = local;
  return any;
}

void AddResidue(u8* dst, i32 stride, i16* coeffs) {
  static const Vp8AddResidueFn add = Vp8AddResidueSse41() ? Vp8AddResidueSse41() : Vp8AddResidueScalar;
  add(dst, stride, coeffs);
  // Left zeroed for the next macroblock: only the blocks that carried values are cleared.
  memset(coeffs, 0, 16 * sizeof(i16));
}

// Fills the work area's top row (with the corner and four above-right pixels) and left column from
// the unfiltered planes, or from the frame-edge values 127 (above) and 129 (left). The size is fixed so
// the row copies become plain loads and stores.
template <i32 size>
void LoadEdges(const Vp8Frame* f, const u8* plane, i32 stride, i32 mx, i32 my, u8* work, bool aboveRight) {
  u8* top = work - kBps;
  i32 x0 = mx * size;
  if (my == 0) {
    memset(top - 1, 127, size + 5);
  } else {
    const u8* above = MbRow(f, plane, stride, size, my - 1) + i64(size - 1) * stride + x0;
    top[-1] = mx == 0 ? 129 : above[-1];
    memcpy(top, above, size);
    if (aboveRight) {
      if (mx == f->mbCols - 1) memset(top + size, above[size - 1], 4);
      else memcpy(top + size, above + size, 4);
    }
  }
  const u8* row = MbRow(f, plane, stride, size, my);
  for (i32 y = 0; y < size; ++y) work[y * kBps - 1] = mx == 0 ? 129 : row[i64(y) * stride + x0 - 1];
}

template <i32 size>
void StoreBlock(const Vp8Frame* f, const u8* work, u8* plane, i32 stride, i32 mx, i32 my) {
  u8* row = MbRow(f, plane, stride, size, my) + mx * size;
  for (i32 y = 0; y < size; ++y) memcpy(row + i64(y) * stride, work + y * kBps, size);
}

void Reconstruct(Vp8Decoder* dec, i32 mx, i32 my, const MbModes& m, u32 coded) {
  Vp8Frame* f = dec->f;
  u8* y = dec->yWork + kBps + 8;
  u8* u = dec->uWork + kBps + 8;
  u8* v = dec->vWork + kBps + 8;
  LoadEdges<16>(f, f->y, f->yStride, mx, my, y, true);
  LoadEdges<8>(f, f->u, f->uvStride, mx, my, u, false);
  LoadEdges<8>(f, f->v, f->uvStride, mx, my, v, false);
  if (m.luma == kVp8BPred) {
    // Sub-blocks in the right column take their above-right pixels from the row above the macroblock.
    for (i32 r = 3; r < 15; r += 4) memcpy(y + r * kBps + 16, y - kBps + 16, 4);
    for (i32 b = 0; b < 16; ++b) {
      u8* dst = y + (b >> 2) * 4 * kBps + (b & 3) * 4;
      Vp8PredictSubblock(dst, kBps, m.sub[b]);
      if (coded >> b & 1) AddResidue(dst, kBps, dec->coeffs[b]);
    }
  } else {
    Vp8PredictBlock(y, kBps, 16, m.luma, my > 0, mx > 0);
    for (i32 b = 0; b < 16; ++b)
      if (coded >> b & 1) AddResidue(y + (b >> 2) * 4 * kBps + (b & 3) * 4, kBps, dec->coeffs[b]);
  }
  Vp8PredictBlock(u, kBps, 8, m.chroma, my > 0, mx > 0);
  Vp8PredictBlock(v, kBps, 8, m.chroma, my > 0, mx > 0);
  for (i32 b = 0; b < 4; ++b) {
    i32 off = (b >> 1) * 4 * kBps + (b & 1) * 4;
    if (coded >> (16 + b) & 1) AddResidue(u + off, kBps, dec->coeffs[16 + b]);
    if (coded >> (20 + b) & 1) AddResidue(v + off, kBps, dec->coeffs[20 + b]);
  }
  StoreBlock<16>(f, y, f->y, f->yStride, mx, my);
  StoreBlock<8>(f, u, f->u, f->uvStride, mx, my);
  StoreBlock<8>(f, v, f->v, f->uvStride, mx, my);
}

void DecodeMacroblock(Vp8Decoder* dec, Vp8BoolDecoder* tokens, i32 mx, i32 my) {
  MbModes m;
  ReadModes(dec, mx, &m);
  u32 coded = 0;
  bool any = false;
  if (!m.skip) {
    any = ReadResidue(dec, tokens, mx, m, &coded);
  } else {
    Vp8Context& top = dec->above[mx];
    memset(top.y, 0, 4 + 2 + 2);
    memset(dec->left.y, 0, 4 + 2 + 2);
    if (m.luma != kVp8BPred) top.y2 = dec->left.y2 = 0;
  }
  Reconstruct(dec, mx, my, m, coded);
  bool inner = m.luma == kVp8BPred || any;
  dec->mbInfo[i64(my) * dec->f->mbCols + mx] = static_cast<u8>(m.segment | m.luma << 2 | (inner ? 32 : 0));
}

struct FilterParams {
  i32 limit;  // sub-block edge limit; 0: the macroblock is not filtered
  i32 interior, hev;
};

FilterParams FilterFor(const Vp8Header& h, u8 info) {
  FilterParams p = {0, 0, 0};
  i32 level = h.filterLevel;
  if (h.segmentation) level = h.segment[info & 3].filterLevel + (h.absolute ? 0 : h.filterLevel);
  if (h.deltas) {
    level += h.refDelta;
    if ((info >> 2 & 7) == kVp8BPred) level += h.modeDelta;
  }
  if (level <= 0) return p;
  if (level > 63) level = 63;
  i32 interior = level;
  if (h.sharpness > 0) {
    interior >>= h.sharpness > 4 ? 2 : 1;
    if (interior > 9 - h.sharpness) interior = 9 - h.sharpness;
  }
  if (interior < 1) interior = 1;
  p.limit = level * 2 + interior;
  p.interior = interior;
  p.hev = level >= 40 ? 2 : level >= 15 ? 1 : 0;
  return p;
}

const Vp8EdgeFilters* EdgeFilters() {
  static const Vp8EdgeFilters* table = Vp8EdgeFiltersAvx2()   ? Vp8EdgeFiltersAvx2()
                                       : Vp8EdgeFiltersSse2() ? Vp8EdgeFiltersSse2()
                                                              : Vp8EdgeFiltersScalar();
  return table;
}

void FilterMacroblock(Vp8Frame* f, const Vp8Header& h, i32 mx, i32 my, u8 info) {
  FilterParams fp = FilterFor(h, info);
  if (!fp.limit) return;
  const Vp8EdgeFilters* ef = EdgeFilters();
  bool inner = info & 32;
  i32 ys = f->yStride, cs = f->uvStride;
  u8* y = MbRow(f, f->y, ys, 16, my) + mx * 16;
  if (h.simpleFilter) {
    if (mx > 0) ef->simple(y, 1, ys, 16, fp.limit + 4);
    if (inner)
      for (i32 x = 4; x < 16; x += 4) ef->simple(y + x, 1, ys, 16, fp.limit);
    if (my > 0) ef->simple(y, ys, 1, 16, fp.limit + 4);
    if (inner)
      for (i32 r = 4; r < 16; r += 4) ef->simple(y + r * ys, ys, 1, 16, fp.limit);
    return;
  }
  u8* u = MbRow(f, f->u, cs, 8, my) + mx * 8;
  u8* v = MbRow(f, f->v, cs, 8, my) + mx * 8;
  i32 mbLimit = fp.limit + 4;
  if (mx > 0) {
    ef->normal(y, 1, ys, 16, true, mbLimit, fp.interior, fp.hev);
    ef->normalChroma(u, v, 1, cs, true, mbLimit, fp.interior, fp.hev);
  }
  if (inner) {
    if (ef->lumaInnerColumns) ef->lumaInnerColumns(y, ys, fp.limit, fp.interior, fp.hev);
    else
      for (i32 x = 4; x < 16; x += 4) ef->normal(y + x, 1, ys, 16, false, fp.limit, fp.interior, fp.hev);
    ef->normalChroma(u + 4, v + 4, 1, cs, false, fp.limit, fp.interior, fp.hev);
  }
  if (my > 0) {
    ef->normal(y, ys, 1, 16, true, mbLimit, fp.interior, fp.hev);
    ef->normalChroma(u, v, cs, 1, true, mbLimit, fp.interior, fp.hev);
  }
  if (inner) {
    for (i32 r = 4; r < 16; r += 4) ef->normal(y + r * ys, ys, 1, 16, false, fp.limit, fp.interior, fp.hev);
    ef->normalChroma(u + 4 * cs, v + 4 * cs, cs, 1, false, fp.limit, fp.interior, fp.hev);
  }
}

// The whole frame, or (`ring`) the RGBA decode's few macroblock rows with the margin above them.
bool AllocateFrame(Vp8Frame* f, bool ring) {
  f->mbCols = (f->width + 15) / 16;
  f->mbRows = (f->height + 15) / 16;
  f->yStride = f->mbCols * 16;
  f->uvStride = f->mbCols * 8;
  f->ringRows = ring && f->mbRows > kRingRows ? kRingRows : f->mbRows;
  i32 margin = f->ringRows < f->mbRows ? kRingMargin : 0;
  const i32 strides[3] = {f->yStride, f->uvStride, f->uvStride}, sizes[3] = {16, 8, 8};
  u8** planes[3] = {&f->y, &f->u, &f->v};
  for (i32 i = 0; i < 3; ++i) {
    // No initial fill: every macroblock stores its whole area before anything reads it.
    f->blocks[i] = static_cast<u8*>(MemAlloc(u64(strides[i]) * (u64(f->ringRows) * sizes[i] + margin)));
    if (!f->blocks[i]) return false;
    *planes[i] = f->blocks[i] + i64(margin) * strides[i];
  }
  return true;
}

// Between the bottom rows of the last macroblock row of the ring and the margin above the first, in
// each plane: `in` before the first one's top edge is filtered, back afterwards.
void CopyMargin(Vp8Frame* f, bool in) {
  const i32 strides[3] = {f->yStride, f->uvStride, f->uvStride}, sizes[3] = {16, 8, 8};
  u8* planes[3] = {f->y, f->u, f->v};
  for (i32 i = 0; i < 3; ++i) {
    u8* last = planes[i] + (i64(f->ringRows) * sizes[i] - kRingMargin) * strides[i];
    u8* margin = planes[i] - i64(kRingMargin) * strides[i];
    memcpy(in ? margin : last, in ? last : margin, u64(kRingMargin) * strides[i]);
  }
}

}  // namespace

void Vp8BoolInit(Vp8BoolDecoder* d, const u8* data, i32 size) {
  d->data = data;
  d->end = data + (size > 0 ? size : 0);
  d->value = 0;
  d->bits = -8;
  d->range = 255;
  Vp8BoolLoad(d);
}

u32 Vp8ReadLiteral(Vp8BoolDecoder* d, i32 n) {
  u32 v = 0;
  while (n-- > 0) v = v << 1 | u32(Vp8ReadBool(d, 128));
  return v;
}

i32 Vp8ReadSigned(Vp8BoolDecoder* d, i32 n) {
  i32 v = static_cast<i32>(Vp8ReadLiteral(d, n));
  return Vp8ReadBool(d, 128) ? -v : v;
}

u8 Vp8ReadSubblockMode(Vp8BoolDecoder* d, u8 above, u8 left) { return ReadSubblockMode(d, above, left); }

i32 Vp8ReadCoefficients(Vp8BoolDecoder* d, const u8 (*probs)[3][11], i32 context, i32 first, i32 dcFactor, i32 acFactor,
                        i16* out) {
  u8 byPosition[17][3][11];
  SpreadByPosition(probs, byPosition);
  return ReadCoefficients(d, byPosition, context, first, dcFactor, acFactor, out);
}

void Vp8FrameRelease(Vp8Frame* f) {
  for (u8* block : f->blocks) MemFreeSafe(block);
  memset(f, 0, sizeof(*f));
}

namespace {

void FilterRow(Vp8Frame* f, const Vp8Header& h, const u8* mbInfo, i32 my) {
  // The top edges of the ring's first row reach into the margin.
  bool wraps = f->ringRows < f->mbRows && my > 0 && my % f->ringRows == 0;
  if (wraps) CopyMargin(f, true);
  for (i32 mx = 0; mx < f->mbCols; ++mx) FilterMacroblock(f, h, mx, my, mbInfo[i64(my) * f->mbCols + mx]);
  if (wraps) CopyMargin(f, false);
}

// Pixel rows above this one are final once macroblock rows up to `filtered` (exclusive) are filtered and
// row `filtered` is not: the next row's top edge filter still changes up to three luma rows above it, and
// three chroma rows (six luma rows) of the planes it shares.
i32 FinalRows(const Vp8Frame* f, i32 filtered) {
  i32 rows = filtered >= f->mbRows ? f->height : filtered * 16 - 8;
  return rows < 0 ? 0 : rows > f->height ? f->height : rows;
}


// Vp8DecodeFrameRows, with the planes as a ring of macroblock rows where `ring` is set (the sink must then
// take each row when it is handed over).
bool DecodeFrame(const u8* data, i32 len, Vp8Frame* frame, const Vp8RowSink* sink, bool ring) {
  memset(frame, 0, sizeof(*frame));
  if (!data || len < 11) return false;
  Vp8Decoder* dec = static_cast<Vp8Decoder*>(MemAlloc(sizeof(Vp8Decoder)));
  if (!dec) return false;
  memset(dec, 0, sizeof(*dec));
  dec->f = frame;
  bool ok = ReadHeader(dec, data, len) && AllocateFrame(frame, ring);
  if (ok) {
    dec->above = static_cast<Vp8Context*>(MemAlloc(u64(frame->mbCols) * sizeof(Vp8Context)));
    dec->mbInfo = static_cast<u8*>(MemAlloc(u64(frame->mbCols) * frame->mbRows));
    ok = dec->above && dec->mbInfo;
  }
  if (ok) {
    memset(dec->above, 0, u64(frame->mbCols) * sizeof(Vp8Context));
    // Prediction reads unfiltered pixels: the bottom row and the right column of the macroblocks above
    // and to the left. So a macroblock row is filtered once the row below it is decoded, and the rows of
    // pixels the filter has finished with go to the sink while they are still in the cache.
    bool filter = dec->h.filterLevel > 0;
    i32 sent = 0;
    for (i32 my = 0; ok && my < frame->mbRows; ++my) {
      memset(&dec->left, 0, sizeof(dec->left));
      Vp8BoolDecoder* tokens = &dec->parts[my % dec->h.partitions];
      for (i32 mx = 0; mx < frame->mbCols; ++mx) DecodeMacroblock(dec, tokens, mx, my);
      if (filter && my > 0) FilterRow(frame, dec->h, dec->mbInfo, my - 1);
      i32 final = FinalRows(frame, filter ? my : my + 1);
      if (sink && final > sent) ok = sink->rows(sink->context, frame, sent, final);
      if (final > sent) sent = final;
    }
    if (ok && filter) FilterRow(frame, dec->h, dec->mbInfo, frame->mbRows - 1);
    if (ok && sink && frame->height > sent) ok = sink->rows(sink->context, frame, sent, frame->height);
  }
  MemFreeSafe(dec->above);
  MemFreeSafe(dec->mbInfo);
  MemFree(dec);
  if (!ok) Vp8FrameRelease(frame);
  return ok;
}

}  // namespace

bool Vp8DecodeFrameRows(const u8* data, i32 len, Vp8Frame* frame, const Vp8RowSink* sink) {
  return DecodeFrame(data, len, frame, sink, false);
}

bool Vp8DecodeFrame(const u8* data, i32 len, Vp8Frame* frame) { return Vp8DecodeFrameRows(data, len, frame, nullptr); }

namespace {

Vp8YuvRowFn YuvRow() {
  static const Vp8YuvRowFn row = Vp8YuvRowAvx2() ? Vp8YuvRowAvx2() : Vp8YuvRowSse2() ? Vp8YuvRowSse2() : Vp8YuvRowScalar;
  return row;
}

bool AllocateRgba(const Vp8Frame* f, NByteArray* out) {
  u64 n = u64(f->width) * u64(f->height);
  BytesRelease(out);
  *out = BytesSized(static_cast<u32>(n * 4), false);
  if (BytesSize(out) == n * 4) return true;
  BytesRelease(out);
  return false;
}

void ConvertRows(const Vp8Frame* f, i32 y0, i32 y1, u8* rgba) {
  Vp8YuvRowFn row = YuvRow();
  u8* o = rgba + i64(y0) * f->width * 4;
  for (i32 y = y0; y < y1; ++y, o += i64(f->width) * 4)
    row(MbRow(f, f->y, f->yStride, 16, y >> 4) + i64(y & 15) * f->yStride,
        MbRow(f, f->u, f->uvStride, 8, y >> 4) + i64(y >> 1 & 7) * f->uvStride,
        MbRow(f, f->v, f->uvStride, 8, y >> 4) + i64(y >> 1 & 7) * f->uvStride, o, f->width);
}

// The sink of Vp8Decode: the output is sized when the first rows arrive, from the frame's header.
bool RgbaRows(void* context, const Vp8Frame* f, i32 y0, i32 y1) {
  NByteArray* out = static_cast<NByteArray*>(context);
  if (y0 == 0 && !AllocateRgba(f, out)) return false;
  ConvertRows(f, y0, y1, BytesChars(out));
  return true;
}

}  // namespace

bool Vp8FrameToRgba(const Vp8Frame* f, NByteArray* out) {
  if (!AllocateRgba(f, out)) return false;
  ConvertRows(f, 0, f->height, BytesChars(out));
  return true;
}

bool Vp8Decode(const u8* data, i32 len, NByteArray* out, i32* width, i32* height) {
  if (!out) return false;
  Vp8Frame f;
  BytesRelease(out);
  const Vp8RowSink sink = {RgbaRows, out};
  bool ok = DecodeFrame(data, len, &f, &sink, true);
  if (!ok) BytesRelease(out);
  if (ok && width) *width = f.width;
  if (ok && height) *height = f.height;
  Vp8FrameRelease(&f);
  return ok;
}
