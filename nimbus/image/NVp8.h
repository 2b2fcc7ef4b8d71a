// The lossy WebP bitstream: one VP8 key frame (intra prediction, DCT/WHT residue with context-coded
// tokens, segmentation, loop filters), decoded into planes and converted to RGBA with alpha 255.
#pragma once
#include <string.h>

#include "NClasses/NByteArray.h"

// The boolean entropy decoder. It keeps up to 56 bits of look-ahead in `value` and loads seven bytes
// at a time; the bits it returns are the same as those of the byte-wise decoder of the format's
// definition. Past the end of its data it reads zero bytes.
struct Vp8BoolDecoder {
  const u8* data;
  const u8* end;
  u64 value;
  // Bits of `value` below the current 8-bit window, before the range's pending shift; negative once
  // that shift is taken: load more.
  i32 bits;
  // The range the last decision left, 1..255: each decision shifts it back up first (see Vp8Scale).
  u32 range;
};

void Vp8BoolInit(Vp8BoolDecoder* d, const u8* data, i32 size);

inline void Vp8BoolLoad(Vp8BoolDecoder* d) {
  if (d->end - d->data >= 8) {
    u64 in;
    memcpy(&in, d->data, 8);
    d->value = d->value << 56 | __builtin_bswap64(in) >> 8;
    d->data += 7;
    d->bits += 56;
  } else if (d->data < d->end) {
    d->value = d->value << 8 | *d->data++;
    d->bits += 8;
  } else {
    d->value <<= 8;
    d->bits += 8;
  }
}

// Shifts the last decision's range left until its top bit is in the byte's top place again, and the bit
// position with it (loading more bits where that runs out); returns the shift.
inline i32 Vp8Scale(Vp8BoolDecoder* d) {
  i32 shift = 7 ^ (31 ^ __builtin_clz(d->range));  // one bit-scan, then the xor
  d->bits -= shift;
  if (d->bits < 0) Vp8BoolLoad(d);
  return shift;
}

// The split is worked out from the range before its shift, as ((range x p) << shift - p) >> 8, which is
// (((range << shift) - 1) x p) >> 8: the multiply then runs beside the bit-scan instead of after the
// shift, which shortens the chain from one decision to the next.
inline i32 Vp8ReadBool(Vp8BoolDecoder* d, i32 probability) {
  u32 range = d->range, p = u32(probability);
  i32 shift = Vp8Scale(d);
  u32 split = (((range * p) << shift) - p) >> 8;
  u32 v = static_cast<u32>(d->value >> d->bits);
  if (v > split) {
    d->range = (range << shift) - 1 - split;
    d->value -= u64(split + 1) << d->bits;
    return 1;
  }
  d->range = split + 1;
  return 0;
}

// A decision at `split` of the shifted range (`scaled`, range - 1) without a branch: all ones for a 1,
// else 0. For bits that are data rather than a turn in a token tree (a sign, the extra bits of a large
// value): those are about as unpredictable as a coin, and a mispredicted branch costs more than the masks.
inline u32 Vp8DecideFlat(Vp8BoolDecoder* d, u32 scaled, u32 split) {
  // The window stays within range for any stream an encoder makes, so the difference's sign is the bit;
  // a damaged stream can only get other bits.
  u32 window = static_cast<u32>(d->value >> d->bits);
  u32 one = static_cast<u32>(static_cast<i32>(split - window) >> 31);
  d->range = split + 1 + ((scaled - 2 * split - 1) & one);
  d->value -= (u64(split + 1) << d->bits) & (u64(0) - (one & 1));
  return one;
}

// Vp8ReadBool without a branch.
inline i32 Vp8ReadBit(Vp8BoolDecoder* d, i32 probability) {
  u32 range = d->range, p = u32(probability);
  i32 shift = Vp8Scale(d);
  return static_cast<i32>(Vp8DecideFlat(d, (range << shift) - 1, (((range * p) << shift) - p) >> 8) & 1);
}

// `v` negated when an even-odds bit (a coefficient's sign) is 1.
inline i32 Vp8ReadSign(Vp8BoolDecoder* d, i32 v) {
  u32 scaled = (d->range << Vp8Scale(d)) - 1;
  i32 one = static_cast<i32>(Vp8DecideFlat(d, scaled, scaled >> 1));
  return (v ^ one) - one;
}

u32 Vp8ReadLiteral(Vp8BoolDecoder* d, i32 n);
// n bits of magnitude, then the sign.
i32 Vp8ReadSigned(Vp8BoolDecoder* d, i32 n);

// Sub-block intra modes, in the order of this decoder's tables.
enum Vp8SubblockMode : u8 {
  kVp8BDc = 0,
  kVp8BTm,
  kVp8BVe,
  kVp8BHe,
  kVp8BRd,
  kVp8BVr,
  kVp8BLd,
  kVp8BVl,
  kVp8BHd,
  kVp8BHu,
};
// Whole-block modes (16 x 16 luma, 8 x 8 chroma); B_PRED marks a macroblock of sub-block modes.
enum Vp8BlockMode : u8 { kVp8DcPred = 0, kVp8VPred, kVp8HPred, kVp8TmPred, kVp8BPred };

extern const u16 kVp8DcTable[128];
extern const u16 kVp8AcTable[128];
extern const u8 kVp8CoeffUpdateProbs[4][8][3][11];
extern const u8 kVp8DefaultCoeffProbs[4][8][3][11];
extern const u8 kVp8SubblockModeProbs[10][10][9];
extern const u8 kVp8Zigzag[16];
extern const u8 kVp8Bands[17];
extern const u8 kVp8CategoryProbs[4][12];

// Tokens of one block into `out` (16 coefficients in raster order, dequantised, wrapping to 16 bits as
// the format's coefficient storage does). Returns the position after the last token read before the
// end-of-block (so > first when the block carried coefficients).
i32 Vp8ReadCoefficients(Vp8BoolDecoder* d, const u8 (*probs)[3][11], i32 context, i32 first, i32 dcFactor, i32 acFactor,
                        i16* out);
u8 Vp8ReadSubblockMode(Vp8BoolDecoder* d, u8 above, u8 left);

// Both transforms keep the 16-bit intermediate values between their passes.
void Vp8InverseDct(const i16* in, i16* out);
void Vp8InverseWht(const i16* in, i16* out);
// Adds the inverse transform of a block's 16 coefficients to the 4 x 4 pixels at dst, clamped to bytes.
// The SSE4.1 form (null where the build or the processor has none) gives the same pixels.
typedef void (*Vp8AddResidueFn)(u8* dst, i32 stride, const i16* coeffs);
void Vp8AddResidueScalar(u8* dst, i32 stride, const i16* coeffs);
Vp8AddResidueFn Vp8AddResidueSse41();

// Predictors work in a block whose row above (from index -1) and column to the left are filled in;
// `stride` is the distance between rows. `hasTop` and `hasLeft` choose the DC rule at frame edges.
void Vp8PredictBlock(u8* dst, i32 stride, i32 size, u8 mode, bool hasTop, bool hasLeft);
// A 4 x 4 sub-block; its row above holds 8 pixels (4 above, 4 above-right).
void Vp8PredictSubblock(u8* dst, i32 stride, u8 mode);

// Loop-filter primitives at one position across an edge; `step` is the distance across it.
void Vp8FilterSimple(u8* p, i32 step, i32 limit);
bool Vp8FilterNormalTest(const u8* p, i32 step, i32 edgeLimit, i32 interiorLimit);
void Vp8FilterMbEdge(u8* p, i32 step, i32 hevThreshold);
void Vp8FilterSubblockEdge(u8* p, i32 step, i32 hevThreshold);

// Whole edges: `count` positions (8 or 16) `along` apart, each filtered across `step`. One of `step`
// and `along` is 1. `mbEdge` picks the macroblock-edge filter over the sub-block one. The vector forms
// give the same bytes as the scalar ones; the frame filter uses the table the machine supports.
struct Vp8EdgeFilters {
  void (*simple)(u8* p, i32 step, i32 along, i32 count, i32 limit);
  void (*normal)(u8* p, i32 step, i32 along, i32 count, bool mbEdge, i32 limit, i32 interior, i32 hev);
  // The same 8-position edge of both chroma planes (`normal` on each).
  void (*normalChroma)(u8* u, u8* v, i32 step, i32 along, bool mbEdge, i32 limit, i32 interior, i32 hev);
  // The three inner edges across the columns of a 16 x 16 luma block, at x = 4, 8 and 12 in that order
  // (`normal` with the sub-block filter at each); null: the caller runs `normal` on each.
  void (*lumaInnerColumns)(u8* y, i32 stride, i32 limit, i32 interior, i32 hev);
};
const Vp8EdgeFilters* Vp8EdgeFiltersScalar();
// The SSE2 forms, or null where the build has none.
const Vp8EdgeFilters* Vp8EdgeFiltersSse2();
// The AVX2 forms, or null where the build or the processor has none.
const Vp8EdgeFilters* Vp8EdgeFiltersAvx2();

// A decoded frame in planar form: the luma and chroma planes of the macroblock grid.
struct Vp8Frame {
  i32 width, height;
  i32 mbCols, mbRows;
  i32 yStride, uvStride;  // mbCols x 16 and mbCols x 8
  // Macroblock rows the planes hold: mbRows (the whole frame) after Vp8DecodeFrame and
  // Vp8DecodeFrameRows, and 0 counts as the whole frame too. The RGBA decode keeps only a few, reused in
  // turn, so the rows it works on stay in the cache.
  i32 ringRows;
  u8* y;  // row 0 of the planes
  u8* u;
  u8* v;
  u8* blocks[3];  // the planes' allocations
};

void Vp8FrameRelease(Vp8Frame* f);
bool Vp8DecodeFrame(const u8* data, i32 len, Vp8Frame* frame);
// Receives rows [y0, y1) of the visible frame as soon as the loop filter has finished with them, in
// order, each row once; false stops the decode.
struct Vp8RowSink {
  bool (*rows)(void* context, const Vp8Frame* frame, i32 y0, i32 y1);
  void* context;
};
// Vp8DecodeFrame that hands finished rows to the sink (may be null) while decoding.
bool Vp8DecodeFrameRows(const u8* data, i32 len, Vp8Frame* frame, const Vp8RowSink* sink);
// One row of pixels to R, G, B, A bytes (A = 255): `u` and `v` hold one sample per two pixels. The
// vector form gives the same bytes as the scalar one; the frame conversion uses the one the machine has.
typedef void (*Vp8YuvRowFn)(const u8* y, const u8* u, const u8* v, u8* out, i32 width);
void Vp8YuvRowScalar(const u8* y, const u8* u, const u8* v, u8* out, i32 width);
// The SSE2 form, or null where the build has none.
Vp8YuvRowFn Vp8YuvRowSse2();
// The AVX2 form, or null where the build or the processor has none.
Vp8YuvRowFn Vp8YuvRowAvx2();
// The visible width x height of the frame as R, G, B, A bytes (A = 255), chroma point-sampled.
bool Vp8FrameToRgba(const Vp8Frame* f, NByteArray* out);
// A key frame (the payload of a "VP8 " chunk) to R, G, B, A bytes.
bool Vp8Decode(const u8* data, i32 len, NByteArray* out, i32* width, i32* height);
