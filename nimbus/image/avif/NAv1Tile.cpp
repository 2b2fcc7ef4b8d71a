/*
 * Decodes one tile of an intra frame: Av1DecodeTile walks the superblocks row by row,
 * DecodePartition splits each one into blocks, and DecodeBlock reads a block's modes, palette,
 * transform size and residual. The decoder object carries the state: fields for the current block,
 * which the next block overwrites, and per-unit grids that later blocks read as neighbours to
 * choose their cdfs. Reads must keep their exact order and conditions, because one symbol too many
 * or too few, or a wrong context, garbles the rest of the tile.
 */
#include "image/avif/NAv1Tile.h"

#include <string.h>

#include "image/avif/NAv1IntrabcPredict.h"
#include "image/avif/NAv1MvStack.h"
#include "image/avif/NAv1Palette.h"
#include "image/avif/NAv1Residual.h"
#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1StageProfile.h"

namespace {

// Index of a 4x4 unit in the frame-wide grids. The row is widened before the multiplication so
// that the product is formed in 64 bits.
int64_t At(const NAv1Decoder* d, int32_t row, int32_t col) { return static_cast<int64_t>(row) * d->miStride + col; }

// The test is against the tile, not the frame: a neighbour in another tile counts as unavailable,
// which keeps contexts independent between tiles.
bool IsInside(const NAv1Decoder* d, int32_t row, int32_t col) {
  return col >= d->MiColStart && col < d->MiColEnd && row >= d->MiRowStart && row < d->MiRowEnd;
}

int32_t BlockWidth(int32_t bSize) { return 4 * Av1::Num_4x4_Blocks_Wide[bSize]; }
int32_t BlockHeight(int32_t bSize) { return 4 * Av1::Num_4x4_Blocks_High[bSize]; }

// For the cdfs that adapt. The derived two-way cdf in PartitionSymbol calls Av1ReadSymbol directly
// with adapt false instead.
int32_t Symbol(NAv1BitReader* r, uint16_t* cdf, int32_t n) { return Av1ReadSymbol(r, cdf, n, true); }

// The decoded marks of a superblock's units, with the row above (decoded where inside the tile, up to the
// superblock's width) and the column to the left (decoded down to its height) around them: a row at a time.
void ClearBlockDecodedFlags(NAv1Decoder* d, int32_t r, int32_t c, int32_t sbSize4) {
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    int32_t sbWidth4 = (d->MiColEnd - c) >> subX;
    int32_t sbHeight4 = (d->MiRowEnd - r) >> subY;
    int32_t xEnd = (sbSize4 >> subX) < 34 ? sbSize4 >> subX : 34;
    int32_t yEnd = (sbSize4 >> subY) < 34 ? sbSize4 >> subY : 34;
    int32_t rowLength = xEnd + 2;  // x from -1 to xEnd
    // Both indices are shifted by one, so row 0 stands for y = -1 and column 0 for x = -1.
    uint8_t* above = d->BlockDecoded[plane][0];
    // Counts x = -1 as well as the units left in the tile. With 10 units left and a 16-unit
    // superblock, the 18 entries become 11 ones and 7 zeros.
    int32_t ones = sbWidth4 + 1 < rowLength ? sbWidth4 + 1 : rowLength;
    ones = ones > 0 ? ones : 0;
    memset(above, 1, static_cast<size_t>(ones));
    memset(above + ones, 0, static_cast<size_t>(rowLength - ones));
    for (int32_t y = 0; y <= yEnd; y++) {
      uint8_t* row = d->BlockDecoded[plane][y + 1];
      row[0] = y < sbHeight4;
      memset(row + 1, 0, static_cast<size_t>(rowLength - 1));
    }
    // The unit left of the superblock and just below its last row belongs to the next superblock
    // row, so it is not decoded yet even where the loop above marked it by tile height.
    int32_t last = sbSize4 >> subY;
    if (last < 35) d->BlockDecoded[plane][last + 1][0] = 0;
  }
}

// Maps a coded distance back to a value, alternating around ref while both sides have room and
// then running on along the longer side. For ref = 2 and max = 8, diff 0 to 5 gives 2, 3, 1, 4, 0,
// 5; for ref = 6, diff 0 to 4 gives 6, 7, 5, 4, 3. A diff of max or more can give a negative
// result, which ReadSegmentId clamps.
int32_t NegDeinterleave(int32_t diff, int32_t ref, int32_t max) {
  if (!ref) return diff;
  if (ref >= max - 1) return max - diff - 1;
  if (2 * ref < max) {
    if (diff <= 2 * ref) return (diff & 1) ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
    return diff;
  }
  if (diff <= 2 * (max - ref - 1)) return (diff & 1) ? ref + ((diff + 1) >> 1) : ref - (diff >> 1);
  return max - (diff + 1);
}

void ReadSegmentId(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t prevUL = (d->AvailU && d->AvailL) ? d->SegmentIds[At(d, d->MiRow - 1, d->MiCol - 1)] : -1;
  int32_t prevU = d->AvailU ? d->SegmentIds[At(d, d->MiRow - 1, d->MiCol)] : -1;
  int32_t prevL = d->AvailL ? d->SegmentIds[At(d, d->MiRow, d->MiCol - 1)] : -1;
  // A missing neighbour is -1. With both present, the left id is predicted unless the above-left
  // id equals the one above, in which case the above id is taken; with neither, the prediction is
  // 0.
  int32_t pred = prevU == -1 ? (prevL == -1 ? 0 : prevL) : prevL == -1 ? prevU : (prevUL == prevU ? prevU : prevL);
  // A skipped block reads nothing and takes the prediction, so d->skip must already be settled for
  // this block when the id is read after the skip flag.
  if (d->skip) {
    d->segment_id = pred;
    return;
  }
  // The context counts agreement among the three neighbours: 2 when all are equal, 1 when some
  // pair is equal, 0 when all differ or the above-left one is missing.
  int32_t ctx = 0;
  if (prevUL < 0) {
    ctx = 0;
  } else if (prevUL == prevU && prevUL == prevL) {
    ctx = 2;
  } else if (prevUL == prevU || prevUL == prevL || prevU == prevL) {
    ctx = 1;
  }
  int32_t v = NegDeinterleave(Symbol(r, d->cdfs.tile->SegmentId[ctx], Av1::MAX_SEGMENTS), pred, d->LastActiveSegId + 1);
  // The symbol can be 0 to 7 even when fewer segments are active: with LastActiveSegId 2 and a
  // prediction of 2, a symbol of 7 gives 3 - 7 - 1 = -5. The clamp keeps the id usable as an index
  // into the per-segment tables.
  d->segment_id = v < 0 ? 0 : v > 7 ? 7 : v;
}

void IntraSegmentId(NAv1Decoder* d, NAv1BitReader* r) {
  if (d->segmentation_enabled) {
    ReadSegmentId(d, r);
  } else {
    d->segment_id = 0;
  }
  // Lossless follows the segment, so this must run before ReadIntraModes and ReadBlockTxSize,
  // which both branch on it.
  d->Lossless = d->LosslessArray[d->segment_id];
}

void ReadCdef(NAv1Decoder* d, NAv1BitReader* r) {
  if (d->skip || d->CodedLossless || !d->seq.enable_cdef || d->allow_intrabc) return;
  int32_t row = d->MiRow & ~15;
  int32_t col = d->MiCol & ~15;
  // There is one index per 64x64 area, 16 units each way. 255, set by Av1DecodeTile, means not
  // read yet, so the first block in the area that gets past the test above reads it and later
  // blocks reuse it.
  if (d->cdef_idx[At(d, row, col)] != 255) return;
  uint8_t v = static_cast<uint8_t>(Av1ReadLiteral(r, d->cdef_bits));
  int32_t w4 = Av1::Num_4x4_Blocks_Wide[d->MiSize];
  int32_t h4 = Av1::Num_4x4_Blocks_High[d->MiSize];
  // A block wider or taller than 64 samples covers several areas and gives them all the same
  // index; otherwise its later areas would still hold 255.
  for (int32_t i = row; i < row + h4; i += 16) {
    for (int32_t j = col; j < col + w4; j += 16) d->cdef_idx[At(d, i, j)] = v;
  }
}

// delta_q_abs / delta_lf_abs with their escape: the magnitude of a delta.
int32_t ReadDeltaMagnitude(NAv1BitReader* r, uint16_t* cdf) {
  int32_t abs = Symbol(r, cdf, Av1::DELTA_Q_SMALL + 1);
  if (abs == Av1::DELTA_Q_SMALL) {
    // The escape ranges join without gaps: remBits 1 gives 3 or 4, remBits 2 gives 5 to 8, remBits
    // 3 gives 9 to 16.
    int32_t remBits = static_cast<int32_t>(Av1ReadLiteral(r, 3)) + 1;
    abs = static_cast<int32_t>(Av1ReadLiteral(r, remBits)) + (1 << remBits) + 1;
  }
  // The sign is coded only for a non-zero value, and the result returned is signed.
  if (abs && Av1ReadLiteral(r, 1)) abs = -abs;
  return abs;
}

void ReadDeltas(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t sbSize = d->seq.use_128x128_superblock ? Av1::BLOCK_128X128 : Av1::BLOCK_64X64;
  // A skipped block that fills the whole superblock carries no deltas, so the running values stay
  // as they are.
  if (d->MiSize == sbSize && d->skip) return;
  if (!d->ReadDeltas) return;
  int32_t dq = ReadDeltaMagnitude(r, d->cdfs.tile->DeltaQ);
  if (dq) {
    // Deltas accumulate: CurrentQIndex carries over from superblock to superblock. With
    // CurrentQIndex 250, dq 4 and delta_q_res 2 the sum is 266, which is held at 255; the lower
    // limit is 1, so a delta cannot bring the index to 0.
    int32_t q = d->CurrentQIndex + dq * (1 << d->delta_q_res);
    d->CurrentQIndex = q < 1 ? 1 : q > 255 ? 255 : q;
  }
  if (!d->delta_lf_present) return;
  // Separate loop filter deltas need four values with chroma and two without; otherwise one shared
  // value is kept in DeltaLF[0].
  int32_t count = d->delta_lf_multi ? (d->seq.NumPlanes > 1 ? 4 : 2) : 1;
  for (int32_t i = 0; i < count; i++) {
    int32_t dl = ReadDeltaMagnitude(r, d->delta_lf_multi ? d->cdfs.tile->DeltaLFMulti[i] : d->cdfs.tile->DeltaLF);
    if (!dl) continue;
    int32_t v = d->DeltaLF[i] + dl * (1 << d->delta_lf_res);
    d->DeltaLF[i] = v < -Av1::MAX_LOOP_FILTER ? -Av1::MAX_LOOP_FILTER : v > Av1::MAX_LOOP_FILTER ? Av1::MAX_LOOP_FILTER : v;
  }
}

// Relies on the directional modes being numbered without a gap from V_PRED to D67_PRED. The same
// order lets V_PRED be subtracted to index the AngleDelta cdfs.
bool IsDirectional(int32_t mode) { return mode >= Av1::V_PRED && mode <= Av1::D67_PRED; }

void ReadCflAlphas(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t signs = Symbol(r, d->cdfs.tile->CflSign, 8);
  // One symbol codes both signs as a base-3 pair. Adding 1 leaves out the pair where both are
  // zero: symbol 4 becomes 5, so signU is 1 and signV is 2.
  int32_t signU = (signs + 1) / 3;
  int32_t signV = (signs + 1) % 3;
  d->CflAlphaU = d->CflAlphaV = 0;
  if (signU != Av1::CFL_SIGN_ZERO) {
    // The context pairs this plane's non-zero sign with the other plane's sign, giving 0 to 5.
    // Magnitudes run from 1 to 16, since zero is already expressed by the sign.
    int32_t a = 1 + Symbol(r, d->cdfs.tile->CflAlpha[(signU - 1) * 3 + signV], 16);
    d->CflAlphaU = signU == Av1::CFL_SIGN_NEG ? -a : a;
  }
  if (signV != Av1::CFL_SIGN_ZERO) {
    int32_t a = 1 + Symbol(r, d->cdfs.tile->CflAlpha[(signV - 1) * 3 + signU], 16);
    d->CflAlphaV = signV == Av1::CFL_SIGN_NEG ? -a : a;
  }
}

bool ReadIntraModes(NAv1Decoder* d, NAv1BitReader* r) {
  NAv1CdfContext* cdf = d->cdfs.tile;
  // A missing neighbour counts as DC_PRED. The modes come from the grid that StoreBlock fills, and
  // Intra_Mode_Context maps them to the smaller set of contexts by which the cdfs are indexed.
  int32_t aboveMode = Av1::Intra_Mode_Context[d->AvailU ? d->YModes[At(d, d->MiRow - 1, d->MiCol)] : Av1::DC_PRED];
  int32_t leftMode = Av1::Intra_Mode_Context[d->AvailL ? d->YModes[At(d, d->MiRow, d->MiCol - 1)] : Av1::DC_PRED];
  d->YMode = Symbol(r, cdf->YMode[aboveMode][leftMode], 13);
  d->AngleDeltaY = 0;
  if (d->MiSize >= Av1::BLOCK_8X8 && IsDirectional(d->YMode)) {
    d->AngleDeltaY = Symbol(r, cdf->AngleDelta[d->YMode - Av1::V_PRED], 7) - Av1::MAX_ANGLE_DELTA;
  }
  d->UVMode = Av1::DC_PRED;
  d->AngleDeltaUV = 0;
  d->CflAlphaU = d->CflAlphaV = 0;
  if (d->HasChroma) {
    int32_t bw = BlockWidth(d->MiSize), bh = BlockHeight(d->MiSize);
    // Chroma-from-luma is open to blocks of up to 32 samples on the longer side, or, in a lossless
    // segment, only where the chroma block is 4x4. The choice also fixes the alphabet, 14 symbols
    // with UV_CFL_PRED or 13 without it, so a wrong answer here misreads the stream.
    bool cflAllowed = d->Lossless ? Av1::Subsampled_Size[d->MiSize][d->seq.subsampling_x][d->seq.subsampling_y] == Av1::BLOCK_4X4
                                  : (bw > bh ? bw : bh) <= 32;
    d->UVMode = cflAllowed ? Symbol(r, cdf->UvModeCflAllowed[d->YMode], 14) : Symbol(r, cdf->UvModeCflNotAllowed[d->YMode], 13);
    if (d->UVMode == Av1::UV_CFL_PRED) ReadCflAlphas(d, r);
    if (d->MiSize >= Av1::BLOCK_8X8 && IsDirectional(d->UVMode)) {
      d->AngleDeltaUV = Symbol(r, cdf->AngleDelta[d->UVMode - Av1::V_PRED], 7) - Av1::MAX_ANGLE_DELTA;
    }
  }
  d->PaletteSizeY = d->PaletteSizeUV = 0;
  if (d->MiSize >= Av1::BLOCK_8X8 && BlockWidth(d->MiSize) <= 64 && BlockHeight(d->MiSize) <= 64 &&
      d->allow_screen_content_tools) {
    Av1PaletteModeInfo(d, r);
  }
  // Cleared for each block, since the flag is read only under the condition below. That condition
  // needs PaletteSizeY, so the palette info has to be read first.
  d->use_filter_intra = 0;
  int32_t bw = BlockWidth(d->MiSize), bh = BlockHeight(d->MiSize);
  if (d->seq.enable_filter_intra && d->YMode == Av1::DC_PRED && d->PaletteSizeY == 0 && (bw > bh ? bw : bh) <= 32) {
    d->use_filter_intra = static_cast<uint8_t>(Symbol(r, cdf->FilterIntra[d->MiSize], 2));
    if (d->use_filter_intra) d->filter_intra_mode = Symbol(r, cdf->FilterIntraMode, 5);
  }
  return true;
}

bool IntraFrameModeInfo(NAv1Decoder* d, NAv1BitReader* r) {
  // Cleared before the segment id is read: with SegIdPreSkip set, ReadSegmentId would otherwise
  // see the previous block's skip flag and might not read its symbol.
  d->skip = 0;
  if (d->SegIdPreSkip) IntraSegmentId(d, r);
  if (d->SegIdPreSkip && d->segmentation_enabled && d->FeatureEnabled[d->segment_id][Av1::SEG_LVL_SKIP]) {
    d->skip = 1;
  } else {
    // The context is the number of skipped neighbours, 0 to 2; unavailable ones add nothing.
    int32_t ctx = 0;
    if (d->AvailU) ctx += d->Skips[At(d, d->MiRow - 1, d->MiCol)];
    if (d->AvailL) ctx += d->Skips[At(d, d->MiRow, d->MiCol - 1)];
    d->skip = static_cast<uint8_t>(Symbol(r, d->cdfs.tile->Skip[ctx], 2));
  }
  if (!d->SegIdPreSkip) IntraSegmentId(d, r);
  ReadCdef(d, r);
  ReadDeltas(d, r);
  // Only the first block of a superblock may carry deltas. Av1DecodeTile sets the flag again for
  // the next superblock.
  d->ReadDeltas = 0;
  d->use_intrabc = d->allow_intrabc ? static_cast<uint8_t>(Symbol(r, d->cdfs.tile->IntraBc, 2)) : 0;
  d->is_inter = d->use_intrabc;
  if (!d->use_intrabc) return ReadIntraModes(d, r);
  // A block copy reads no intra modes, but later blocks use its stored YMode as context and later
  // steps read these fields, so they must not keep the previous block's values.
  d->YMode = d->UVMode = Av1::DC_PRED;
  d->AngleDeltaY = d->AngleDeltaUV = 0;
  d->CflAlphaU = d->CflAlphaV = 0;
  d->PaletteSizeY = d->PaletteSizeUV = 0;
  d->use_filter_intra = 0;
  Av1FindMvStackIntrabc(d, r);
  return true;
}

// The transform width above (row, col) inside or at the top of the current block; a skipped block copy
// above counts with its block width.
int32_t AboveTxWidth(const NAv1Decoder* d, int32_t row, int32_t col) {
  int64_t at = At(d, row - 1, col);
  if (row == d->MiRow) {
    // With no neighbour the width is 64, the largest transform width, so it never counts as
    // smaller than the current transform.
    if (!d->AvailU) return 64;
    if (d->Skips[at] && d->IsInters[at]) return BlockWidth(d->MiSizes[at]);
  }
  // Inside the block this sees sizes that Av1ReadVarTxSize has just stored, so the split contexts
  // depend on the transforms already read in the same block.
  return Av1::Tx_Width[d->InterTxSizes[at]];
}

int32_t LeftTxHeight(const NAv1Decoder* d, int32_t row, int32_t col) {
  int64_t at = At(d, row, col - 1);
  if (col == d->MiCol) {
    if (!d->AvailL) return 64;
    if (d->Skips[at] && d->IsInters[at]) return BlockHeight(d->MiSizes[at]);
  }
  return Av1::Tx_Height[d->InterTxSizes[at]];
}

int32_t TxfmSplitContext(const NAv1Decoder* d, int32_t row, int32_t col, int32_t txSz) {
  int32_t above = AboveTxWidth(d, row, col) < Av1::Tx_Width[txSz];
  int32_t left = LeftTxHeight(d, row, col) < Av1::Tx_Height[txSz];
  int32_t bw = BlockWidth(d->MiSize), bh = BlockHeight(d->MiSize);
  int32_t size = bw > bh ? bw : bh;
  int32_t maxTxSz = size >= 64 ? Av1::TX_64X64 : size == 32 ? Av1::TX_32X32 : size == 16 ? Av1::TX_16X16
                  : size == 8 ? Av1::TX_8X8 : Av1::TX_4X4;
  // above + left gives 0 to 2, the step of 3 separates transforms whose squared-up size differs
  // from the block's largest one, and the step of 6 separates the block sizes. No two cases
  // therefore share a context.
  return (Av1::Tx_Size_Sqr_Up[txSz] != maxTxSz) * 3 + (Av1::TX_SIZES - 1 - maxTxSz) * 6 + above + left;
}

}  // namespace

// Reads a tree of split flags and stores the size of each leaf. A part that starts outside the
// frame has no flag in the stream, and neither has one at 4x4 or at the depth limit, which is
// simply a leaf.
void Av1ReadVarTxSize(NAv1Decoder* d, NAv1BitReader* r, int32_t row, int32_t col, int32_t txSz, int32_t depth) {
  if (row >= d->MiRows || col >= d->MiCols) return;
  int32_t split = 0;
  if (txSz != Av1::TX_4X4 && depth != Av1::MAX_VARTX_DEPTH) {
    split = Symbol(r, d->cdfs.tile->TxfmSplit[TxfmSplitContext(d, row, col, txSz)], 2);
  }
  int32_t w4 = Av1::Tx_Width[txSz] >> 2, h4 = Av1::Tx_Height[txSz] >> 2;
  if (split) {
    int32_t sub = Av1::Split_Tx_Size[txSz];
    int32_t stepW = Av1::Tx_Width[sub] >> 2, stepH = Av1::Tx_Height[sub] >> 2;
    for (int32_t i = 0; i < h4; i += stepH) {
      for (int32_t j = 0; j < w4; j += stepW) Av1ReadVarTxSize(d, r, row + i, col + j, sub, depth + 1);
    }
    return;
  }
  // Stored at once, before the next sibling is read, because TxfmSplitContext looks these entries
  // up.
  for (int32_t i = 0; i < h4; i++) {
    Av1FillUnits(d->InterTxSizes + At(d, row + i, col), static_cast<uint8_t>(txSz), static_cast<size_t>(w4));
  }
  // After the whole tree is read, TxSize holds the size of the last leaf visited.
  d->TxSize = txSz;
}

namespace {

void ReadBlockTxSize(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t bw4 = Av1::Num_4x4_Blocks_Wide[d->MiSize];
  int32_t bh4 = Av1::Num_4x4_Blocks_High[d->MiSize];
  // Only a block copy with a residual has a tree of sizes. The other blocks take one size for the
  // whole block, which may be read as a depth below the largest one.
  if (d->TxMode == Av1::TX_MODE_SELECT && d->MiSize > Av1::BLOCK_4X4 && d->is_inter && !d->skip && !d->Lossless) {
    int32_t maxTxSz = Av1::Max_Tx_Size_Rect[d->MiSize];
    int32_t txW4 = Av1::Tx_Width[maxTxSz] >> 2, txH4 = Av1::Tx_Height[maxTxSz] >> 2;
    for (int32_t row = d->MiRow; row < d->MiRow + bh4; row += txH4) {
      for (int32_t col = d->MiCol; col < d->MiCol + bw4; col += txW4) Av1ReadVarTxSize(d, r, row, col, maxTxSz, 0);
    }
    return;
  }
  // A skipped block copy reads no depth.
  bool allowSelect = !d->skip || !d->is_inter;
  if (d->Lossless) {
    d->TxSize = Av1::TX_4X4;
  } else {
    int32_t maxRect = Av1::Max_Tx_Size_Rect[d->MiSize];
    int32_t maxDepth = Av1::Max_Tx_Depth[d->MiSize];
    d->TxSize = maxRect;
    if (d->MiSize > Av1::BLOCK_4X4 && allowSelect && d->TxMode == Av1::TX_MODE_SELECT) {
      // Unlike in AboveTxWidth, a missing neighbour counts as 0 here and never raises the context.
      // A block copy counts with its block size, another neighbour with its transform size.
      int32_t aboveW = 0, leftH = 0;
      if (d->AvailU) {
        int64_t at = At(d, d->MiRow - 1, d->MiCol);
        aboveW = d->IsInters[at] ? BlockWidth(d->MiSizes[at]) : AboveTxWidth(d, d->MiRow, d->MiCol);
      }
      if (d->AvailL) {
        int64_t at = At(d, d->MiRow, d->MiCol - 1);
        leftH = d->IsInters[at] ? BlockHeight(d->MiSizes[at]) : LeftTxHeight(d, d->MiRow, d->MiCol);
      }
      int32_t ctx = (aboveW >= Av1::Tx_Width[maxRect]) + (leftH >= Av1::Tx_Height[maxRect]);
      NAv1CdfContext* cdf = d->cdfs.tile;
      int32_t depth;
      // The largest depth of the block size picks the cdf. The symbol says how many times to
      // split: a 16x16 transform at depth 2 becomes 8x8 and then 4x4.
      if (maxDepth == 4) {
        depth = Symbol(r, cdf->Tx64x64[ctx], 3);
      } else if (maxDepth == 3) {
        depth = Symbol(r, cdf->Tx32x32[ctx], 3);
      } else if (maxDepth == 2) {
        depth = Symbol(r, cdf->Tx16x16[ctx], 3);
      } else {
        depth = Symbol(r, cdf->Tx8x8[ctx], 2);
      }
      for (int32_t i = 0; i < depth; i++) d->TxSize = Av1::Split_Tx_Size[d->TxSize];
    }
  }
  // Stored even when no depth was read, since the neighbours' contexts use InterTxSizes for these
  // blocks too.
  for (int32_t row = d->MiRow; row < d->MiRow + bh4; row++) {
    Av1FillUnits(d->InterTxSizes + At(d, row, d->MiCol), static_cast<uint8_t>(d->TxSize), static_cast<size_t>(bw4));
  }
}

// A skipped block has no coefficients, so later blocks must see zero level and DC contexts where
// it lies.
void ResetBlockContext(NAv1Decoder* d, int32_t bw4, int32_t bh4) {
  for (int32_t plane = 0; plane < 1 + 2 * d->HasChroma; plane++) {
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    // Shifting both edges before subtracting keeps a narrow block's chroma unit: at column 5 with
    // width 1 and subsampling, 3 - 2 = 1, while shifting the width alone would give 0.
    int32_t across = ((d->MiCol + bw4) >> subX) - (d->MiCol >> subX);
    int32_t down = ((d->MiRow + bh4) >> subY) - (d->MiRow >> subY);
    if (across > 0) {
      Av1FillUnits(d->AboveLevelContext[plane] + (d->MiCol >> subX), 0, static_cast<size_t>(across));
      Av1FillUnits(d->AboveDcContext[plane] + (d->MiCol >> subX), 0, static_cast<size_t>(across));
    }
    if (down > 0) {
      Av1FillUnits(d->LeftLevelContext[plane] + (d->MiRow >> subY), 0, static_cast<size_t>(down));
      Av1FillUnits(d->LeftDcContext[plane] + (d->MiRow >> subY), 0, static_cast<size_t>(down));
    }
  }
}

// Runs twice per block: with modes set before prediction and residual, for the prediction modes
// and vectors, and again after the residual for flags, sizes, segment ids, deltas and palettes.
// Between the calls the second group of grids does not yet describe this block. The area is
// clipped, as a block may reach past the grid's right or bottom edge.
void StoreBlock(NAv1Decoder* d, int32_t bw4, int32_t bh4, bool modes) {
  int32_t rows = d->miRows - d->MiRow < bh4 ? d->miRows - d->MiRow : bh4;
  int32_t cols = d->miStride - d->MiCol < bw4 ? d->miStride - d->MiCol : bw4;
  if (rows <= 0 || cols <= 0) return;
  size_t n = static_cast<size_t>(cols);
  int64_t first = At(d, d->MiRow, d->MiCol);
  if (modes) {
    int16_t mv[2];
    // The grid stores 16-bit vectors; clamping keeps a larger value from wrapping to the opposite
    // sign.
    for (int32_t i = 0; i < 2; i++) mv[i] = static_cast<int16_t>(d->Mv[i] < INT16_MIN ? INT16_MIN : d->Mv[i] > INT16_MAX ? INT16_MAX : d->Mv[i]);
    for (int32_t y = 0; y < rows; y++) {
      int64_t at = first + static_cast<int64_t>(y) * d->miStride;
      Av1FillUnits(d->YModes + at, d->YMode, n);
      // A block without chroma leaves the entry alone, because its UVMode is only the default set
      // by ReadIntraModes or the block copy path.
      if (d->HasChroma) Av1FillUnits(d->UVModes + at, d->UVMode, n);
      if (d->use_intrabc) {
        for (int32_t x = 0; x < cols; x++) memcpy(d->Mvs[at + x], mv, sizeof(mv));
      }
    }
    return;
  }
  int8_t deltas[4];
  for (int32_t i = 0; i < 4; i++) deltas[i] = static_cast<int8_t>(d->DeltaLF[i]);
  for (int32_t y = 0; y < rows; y++) {
    int64_t at = first + static_cast<int64_t>(y) * d->miStride;
    Av1FillUnits(d->IsInters + at, d->is_inter, n);
    Av1FillUnits(d->Skips + at, d->skip, n);
    Av1FillUnits(d->MiSizes + at, d->MiSize, n);
    Av1FillUnits(d->SegmentIds + at, d->segment_id, n);
    // Without deltas every entry stays at the zero the grid starts with.
    if (d->delta_lf_present) {
      for (int32_t x = 0; x < cols; x++) memcpy(d->DeltaLFs[at + x], deltas, sizeof(deltas));
    }
  }
  // Palette contexts are kept only when their arrays exist. The above arrays are indexed by frame
  // column and the left ones by frame row.
  if (!d->AbovePaletteSizes[0]) return;
  for (int32_t i = 0; i < 2; i++) {
    uint8_t size = static_cast<uint8_t>(i ? d->PaletteSizeUV : d->PaletteSizeY);
    const uint16_t* colors = i ? d->palette_colors_u : d->palette_colors_y;
    Av1FillUnits(d->AbovePaletteSizes[i] + d->MiCol, size, n);
    Av1FillUnits(d->LeftPaletteSizes[i] + d->MiRow, size, static_cast<size_t>(rows));
    if (!size) continue;  // colours are read only behind a non-zero size
    for (int32_t x = 0; x < cols; x++) memcpy(d->AbovePaletteColors[i][d->MiCol + x], colors, sizeof(d->palette_colors_y));
    for (int32_t y = 0; y < rows; y++) memcpy(d->LeftPaletteColors[i][d->MiRow + y], colors, sizeof(d->palette_colors_y));
  }
}

bool DecodeBlock(NAv1Decoder* d, NAv1BitReader* r, int32_t row, int32_t col, int32_t subSize) {
  if (subSize >= Av1::BLOCK_INVALID) return true;
  d->MiRow = row;
  d->MiCol = col;
  d->MiSize = subSize;
  int32_t bw4 = Av1::Num_4x4_Blocks_Wide[subSize];
  int32_t bh4 = Av1::Num_4x4_Blocks_High[subSize];
  const NAv1SequenceHeader& s = d->seq;
  // With subsampling, small blocks share one chroma block, carried by the last of them: of four
  // 4x4 blocks in 4:2:0 at (0,0), (0,1), (1,0) and (1,1), only the one at (1,1) has chroma.
  if (bh4 == 1 && s.subsampling_y && (row & 1) == 0) {
    d->HasChroma = 0;
  } else if (bw4 == 1 && s.subsampling_x && (col & 1) == 0) {
    d->HasChroma = 0;
  } else {
    d->HasChroma = s.NumPlanes > 1;
  }
  d->AvailU = IsInside(d, row - 1, col);
  d->AvailL = IsInside(d, row, col - 1);
  d->AvailUChroma = d->AvailU;
  d->AvailLChroma = d->AvailL;
  if (d->HasChroma) {
    // The shared chroma block begins one unit before this luma block, so its neighbour above is
    // two rows up; the left side works alike.
    if (s.subsampling_y && bh4 == 1) d->AvailUChroma = IsInside(d, row - 2, col);
    if (s.subsampling_x && bw4 == 1) d->AvailLChroma = IsInside(d, row, col - 2);
  } else {
    d->AvailUChroma = d->AvailLChroma = 0;
  }
  if (!IntraFrameModeInfo(d, r)) return false;
  Av1PaletteTokens(d, r);
  // Must follow the mode info, as it depends on skip, is_inter and Lossless, and precede
  // Av1Residual, which comes after all the block's side information.
  ReadBlockTxSize(d, r);
  if (d->skip) ResetBlockContext(d, bw4, bh4);
  StoreBlock(d, bw4, bh4, true);
  if (d->use_intrabc) {
    AV1_STAGE(kAv1StagePrediction);
    Av1PredictIntrabc(d);
  }
  Av1Residual(d, r);
  StoreBlock(d, bw4, bh4, false);
  return true;
}

int32_t PartitionSymbol(NAv1Decoder* d, NAv1BitReader* r, int32_t bSize, int32_t row, int32_t col,
                        bool hasRows, bool hasCols) {
  int32_t bsl = Av1::Mi_Width_Log2[bSize];
  // Each neighbour adds to the context when it is narrower, or for the left one shorter, than this
  // block. That gives four contexts per size.
  int32_t above = d->AvailU && Av1::Mi_Width_Log2[d->MiSizes[At(d, row - 1, col)]] < bsl;
  int32_t left = d->AvailL && Av1::Mi_Height_Log2[d->MiSizes[At(d, row, col - 1)]] < bsl;
  int32_t ctx = left * 2 + above;
  NAv1CdfContext* c = d->cdfs.tile;
  uint16_t* cdf = bsl == 1 ? c->PartitionW8[ctx] : bsl == 2 ? c->PartitionW16[ctx] : bsl == 3 ? c->PartitionW32[ctx]
                : bsl == 4 ? c->PartitionW64[ctx] : c->PartitionW128[ctx];
  // The alphabet depends on the size: an 8x8 block has just none, horizontal, vertical and split,
  // and 128x128 lacks the two four-way partitions.
  int32_t n = bsl == 1 ? 4 : bsl == 5 ? 8 : 10;
  if (hasRows && hasCols) return Symbol(r, cdf, n);
  auto prob = [&](int32_t k) { return cdf[k] - cdf[k - 1]; };  // k >= 1 in both lists
  int32_t psum;
  // The lower half is outside the frame, so only a horizontal cut or a split is possible. The
  // split probability is gathered from the full cdf by adding up the partitions that also cut the
  // block vertically; the other branch mirrors this for a missing right half.
  if (hasCols) {
    psum = prob(Av1::PARTITION_VERT) + prob(Av1::PARTITION_SPLIT) + prob(Av1::PARTITION_HORZ_A) +
           prob(Av1::PARTITION_VERT_A) + prob(Av1::PARTITION_VERT_B);
    if (bSize != Av1::BLOCK_128X128) psum += prob(Av1::PARTITION_VERT_4);
  } else {
    psum = prob(Av1::PARTITION_HORZ) + prob(Av1::PARTITION_SPLIT) + prob(Av1::PARTITION_HORZ_A) +
           prob(Av1::PARTITION_HORZ_B) + prob(Av1::PARTITION_VERT_A);
    if (bSize != Av1::BLOCK_128X128) psum += prob(Av1::PARTITION_HORZ_4);
  }
  if (psum < 0) psum = 0;  // only a corrupt adapted cdf could leave this range
  if (psum > 32768) psum = 32768;
  // The first entry is the chance of not splitting: a psum of 8192 gives 24576. The full cdf is
  // not adapted by this read.
  uint16_t bin[3] = {static_cast<uint16_t>(32768 - psum), 32768, 0};
  bool split = Av1ReadSymbol(r, bin, 2, false) != 0;
  return split ? Av1::PARTITION_SPLIT : hasCols ? Av1::PARTITION_HORZ : Av1::PARTITION_VERT;
}

bool DecodePartition(NAv1Decoder* d, NAv1BitReader* r, int32_t row, int32_t col, int32_t bSize) {
  // A quadrant that begins outside the frame has no data in the stream, so it succeeds without a
  // read.
  if (row >= d->MiRows || col >= d->MiCols) return true;
  // PartitionSymbol needs both flags for this position; those left by the last block decoded
  // belong to another place.
  d->AvailU = IsInside(d, row - 1, col);
  d->AvailL = IsInside(d, row, col - 1);
  int32_t half = Av1::Num_4x4_Blocks_Wide[bSize] >> 1;
  int32_t quarter = half >> 1;
  // Tells whether the lower half starts inside the frame: a 16-unit block at row 24 with MiRows 30
  // gives 32 < 30, so false. With both halves missing, the split is implied and nothing is read.
  bool hasRows = row + half < d->MiRows;
  bool hasCols = col + half < d->MiCols;
  int32_t partition;
  if (bSize < Av1::BLOCK_8X8) {
    partition = Av1::PARTITION_NONE;
  } else if (!hasRows && !hasCols) {
    partition = Av1::PARTITION_SPLIT;
  } else {
    partition = PartitionSymbol(d, r, bSize, row, col, hasRows, hasCols);
  }
  int32_t subSize = Av1::Partition_Subsize[partition][bSize];
  int32_t splitSize = Av1::Partition_Subsize[Av1::PARTITION_SPLIT][bSize];
  switch (partition) {
    case Av1::PARTITION_NONE:
      return DecodeBlock(d, r, row, col, subSize);
    case Av1::PARTITION_HORZ:
      return DecodeBlock(d, r, row, col, subSize) && (!hasRows || DecodeBlock(d, r, row + half, col, subSize));
    case Av1::PARTITION_VERT:
      return DecodeBlock(d, r, row, col, subSize) && (!hasCols || DecodeBlock(d, r, row, col + half, subSize));
    case Av1::PARTITION_SPLIT:
      return DecodePartition(d, r, row, col, subSize) && DecodePartition(d, r, row, col + half, subSize) &&
             DecodePartition(d, r, row + half, col, subSize) && DecodePartition(d, r, row + half, col + half, subSize);
    // The A and B shapes mix two square quarters of splitSize with one half of subSize. The calls
    // follow stream order, which is also the order in which neighbours become available.
    case Av1::PARTITION_HORZ_A:
      return DecodeBlock(d, r, row, col, splitSize) && DecodeBlock(d, r, row, col + half, splitSize) &&
             DecodeBlock(d, r, row + half, col, subSize);
    case Av1::PARTITION_HORZ_B:
      return DecodeBlock(d, r, row, col, subSize) && DecodeBlock(d, r, row + half, col, splitSize) &&
             DecodeBlock(d, r, row + half, col + half, splitSize);
    case Av1::PARTITION_VERT_A:
      return DecodeBlock(d, r, row, col, splitSize) && DecodeBlock(d, r, row + half, col, splitSize) &&
             DecodeBlock(d, r, row, col + half, subSize);
    case Av1::PARTITION_VERT_B:
      return DecodeBlock(d, r, row, col, subSize) && DecodeBlock(d, r, row, col + half, splitSize) &&
             DecodeBlock(d, r, row + half, col + half, splitSize);
    case Av1::PARTITION_HORZ_4:
      for (int32_t i = 0; i < 4; i++) {
        // This partition is read only when the middle row is inside the frame, so the first three
        // strips begin inside and only the fourth can fall outside.
        if (i == 3 && row + quarter * 3 >= d->MiRows) break;
        if (!DecodeBlock(d, r, row + quarter * i, col, subSize)) return false;
      }
      return true;
    default:
      for (int32_t i = 0; i < 4; i++) {
        if (i == 3 && col + quarter * 3 >= d->MiCols) break;
        if (!DecodeBlock(d, r, row, col + quarter * i, subSize)) return false;
      }
      return true;
  }
}

// The above contexts are cleared once per tile, the left ones at the start of each superblock row,
// over the tile's extent scaled to the plane.
void ClearContexts(NAv1Decoder* d, bool above) {
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    int32_t sub = plane ? (above ? d->seq.subsampling_x : d->seq.subsampling_y) : 0;
    int32_t from = (above ? d->MiColStart : d->MiRowStart) >> sub;
    int32_t to = (above ? d->MiColEnd : d->MiRowEnd) >> sub;
    uint8_t* level = above ? d->AboveLevelContext[plane] : d->LeftLevelContext[plane];
    uint8_t* dc = above ? d->AboveDcContext[plane] : d->LeftDcContext[plane];
    if (to > from) {
      memset(level + from, 0, static_cast<size_t>(to - from));
      memset(dc + from, 0, static_cast<size_t>(to - from));
    }
  }
}

void ReadLrUnit(NAv1Decoder* d, NAv1BitReader* r, int32_t plane, int32_t unitRow, int32_t unitCol) {
  NAv1CdfContext* c = d->cdfs.tile;
  int32_t type;
  if (d->FrameRestorationType[plane] == Av1::RESTORE_WIENER) {
    type = Symbol(r, c->UseWiener, 2) ? Av1::RESTORE_WIENER : Av1::RESTORE_NONE;
  } else if (d->FrameRestorationType[plane] == Av1::RESTORE_SGRPROJ) {
    type = Symbol(r, c->UseSgrproj, 2) ? Av1::RESTORE_SGRPROJ : Av1::RESTORE_NONE;
  } else {
    // The symbol is used directly as the type, so the RESTORE_ constants must keep the symbol's
    // numbering.
    type = Symbol(r, c->RestorationType, 3);
  }
  int64_t unit = static_cast<int64_t>(unitRow) * d->lrUnitCols[plane] + unitCol;
  d->LrType[plane][unit] = static_cast<uint8_t>(type);
  if (type == Av1::RESTORE_WIENER) {
    for (int32_t pass = 0; pass < 2; pass++) {
      // Chroma filters have one coefficient fewer: the first is stored as zero and not read.
      int32_t first = plane ? 1 : 0;
      if (plane) d->LrWiener[plane][unit][pass][0] = 0;
      for (int32_t j = first; j < 3; j++) {
        // Each coefficient is coded relative to the last one read for the same plane, pass and
        // position, then replaces it as the reference. The + 1 is there because the upper bound is
        // exclusive.
        int32_t v = Av1ReadSubexpWithRef(r, Av1::Wiener_Taps_Min[j], Av1::Wiener_Taps_Max[j] + 1, Av1::Wiener_Taps_K[j],
                                         d->RefLrWiener[plane][pass][j]);
        d->LrWiener[plane][unit][pass][j] = static_cast<int8_t>(v);
        d->RefLrWiener[plane][pass][j] = v;
      }
    }
  } else if (type == Av1::RESTORE_SGRPROJ) {
    int32_t set = static_cast<int32_t>(Av1ReadLiteral(r, Av1::SGRPROJ_PARAMS_BITS));
    d->LrSgrSet[plane][unit] = static_cast<uint8_t>(set);
    for (int32_t i = 0; i < 2; i++) {
      int32_t radius = Av1::Sgr_Params[set][i * 2];
      int32_t mn = Av1::Sgrproj_Xqd_Min[i], mx = Av1::Sgrproj_Xqd_Max[i];
      int32_t v = 0;
      if (radius) {
        v = Av1ReadSubexpWithRef(r, mn, mx + 1, Av1::SGRPROJ_PRJ_SUBEXP_K, d->RefSgrXqd[plane][i]);
      } else if (i == 1) {
        // A weight with radius 0 is not coded. The second follows from the first, which the
        // previous turn of this loop has just stored as the reference, so the order matters: with
        // SGRPROJ_PRJ_BITS of 7 and a first weight of 40 it is 88.
        v = (1 << Av1::SGRPROJ_PRJ_BITS) - d->RefSgrXqd[plane][0];
        v = v < mn ? mn : v > mx ? mx : v;
      }
      d->LrSgrXqd[plane][unit][i] = static_cast<int8_t>(v);
      // Updated for derived weights too, so the next unit is coded relative to what this unit
      // really uses.
      d->RefSgrXqd[plane][i] = v;
    }
  }
}

void ReadLr(NAv1Decoder* d, NAv1BitReader* r, int32_t row, int32_t col, int32_t bSize) {
  if (d->allow_intrabc || !d->UsesLr) return;
  int32_t w = Av1::Num_4x4_Blocks_Wide[bSize], h = Av1::Num_4x4_Blocks_High[bSize];
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    if (d->FrameRestorationType[plane] == Av1::RESTORE_NONE || !d->LrType[plane]) continue;
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    int32_t unitSize = d->LoopRestorationSize[plane];
    if (unitSize <= 0) continue;
    int32_t unitRows = d->lrUnitRows[plane], unitCols = d->lrUnitCols[plane];
    // Rounding up gives a unit to the superblock that holds its top-left corner. With 128-sample
    // luma units and 64-sample superblocks, row 0 gives the range 0 to 1 and reads unit 0, while
    // row 16 gives 1 to 1 and reads nothing.
    int32_t rowStart = (row * (4 >> subY) + unitSize - 1) / unitSize;
    int32_t rowEnd = ((row + h) * (4 >> subY) + unitSize - 1) / unitSize;
    if (rowEnd > unitRows) rowEnd = unitRows;
    // Units are laid out on the upscaled picture, so with super-resolution the columns are scaled
    // by SuperresDenom / SUPERRES_NUM before the division.
    int32_t numerator = d->use_superres ? (4 >> subX) * d->SuperresDenom : 4 >> subX;
    int32_t denominator = d->use_superres ? unitSize * Av1::SUPERRES_NUM : unitSize;
    int32_t colStart = (col * numerator + denominator - 1) / denominator;
    int32_t colEnd = ((col + w) * numerator + denominator - 1) / denominator;
    if (colEnd > unitCols) colEnd = unitCols;
    for (int32_t ur = rowStart; ur < rowEnd; ur++) {
      for (int32_t uc = colStart; uc < colEnd; uc++) ReadLrUnit(d, r, plane, ur, uc);
    }
  }
}

}  // namespace

// Expects the tile bounds in the decoder and a reader already started with Av1InitSymbol. It
// resets the predictions that run through a tile, namely above contexts, loop filter deltas and
// restoration references, and stops at the first block that fails.
bool Av1DecodeTile(NAv1Decoder* d, NAv1BitReader* r) {
  ClearContexts(d, true);
  for (int32_t& v : d->DeltaLF) v = 0;
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    for (int32_t pass = 0; pass < 2; pass++) {
      d->RefSgrXqd[plane][pass] = Av1::Sgrproj_Xqd_Mid[pass];
      for (int32_t i = 0; i < 3; i++) d->RefLrWiener[plane][pass][i] = Av1::Wiener_Taps_Mid[i];
    }
  }
  int32_t sbSize = d->seq.use_128x128_superblock ? Av1::BLOCK_128X128 : Av1::BLOCK_64X64;
  int32_t sbSize4 = Av1::Num_4x4_Blocks_Wide[sbSize];
  for (int32_t row = d->MiRowStart; row < d->MiRowEnd; row += sbSize4) {
    ClearContexts(d, false);
    for (int32_t col = d->MiColStart; col < d->MiColEnd; col += sbSize4) {
      // Allows one read of deltas per superblock, and none when the frame has no quantizer deltas.
      d->ReadDeltas = d->delta_q_present;
      d->cdef_idx[At(d, row, col)] = 255;
      // A 128x128 superblock holds four 64x64 areas, and each needs its own not-read mark for
      // ReadCdef.
      if (d->seq.use_128x128_superblock) {
        d->cdef_idx[At(d, row, col + 16)] = 255;
        d->cdef_idx[At(d, row + 16, col)] = 255;
        d->cdef_idx[At(d, row + 16, col + 16)] = 255;
      }
      ClearBlockDecodedFlags(d, row, col, sbSize4);
      // Restoration data comes before the superblock's partition tree in the stream.
      ReadLr(d, r, row, col, sbSize);
      if (!DecodePartition(d, r, row, col, sbSize)) return false;
    }
  }
  return true;
}
