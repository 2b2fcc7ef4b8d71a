/*
 * Predicts and reads the vector of a block copied from its own frame. Av1FindMvStackIntrabc has
 * BuildStack gather and rank the rounded vectors of neighbouring blocks, picks a non-zero
 * predictor or a fixed default, then adds the coded difference. The row, column and point scans
 * share Av1AddRefMvCandidate, so their order decides which candidates count as near and how ties
 * rank. They only read the decoder; the bit reader, the CDFs and d->Mv are touched afterwards.
 */
#include "image/avif/NAv1MvStack.h"

#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1Tables.h"

namespace {

// Widened before multiplying, so a large frame's unit index cannot overflow 32 bits.
int64_t At(const NAv1Decoder* d, int32_t row, int32_t col) { return static_cast<int64_t>(row) * d->miStride + col; }

// The end bounds are exclusive. Candidates are checked against the tile, not the frame, so none
// comes from a neighbouring tile.
bool IsInside(const NAv1Decoder* d, int32_t row, int32_t col) {
  return col >= d->MiColStart && col < d->MiColEnd && row >= d->MiRowStart && row < d->MiRowEnd;
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }
int32_t Abs(int32_t a) { return a < 0 ? -a : a; }
int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

int32_t Symbol(NAv1BitReader* r, uint16_t* cdf, int32_t n) { return Av1ReadSymbol(r, cdf, n, true); }

// Neighbouring vectors are rounded to whole samples, as the block's own vector is.
int32_t WholeSamples(int32_t v) {
  // Rounds the magnitude to a multiple of 8, halves towards zero: 4 gives 0, 5 gives 8 and -12
  // gives -8.
  int32_t whole = ((Abs(v) + 3) >> 3) * 8;
  return v > 0 ? whole : -whole;
}

// The fixed weight 4 equals what a scan gives a neighbour two units long.
void ScanPoint(NAv1MvStack* stack, const NAv1Decoder* d, int32_t deltaRow, int32_t deltaCol) {
  int32_t row = d->MiRow + deltaRow, col = d->MiCol + deltaCol;
  // A unit not decoded yet in this frame still has IsInters 0 and adds nothing.
  if (IsInside(d, row, col)) Av1AddRefMvCandidate(stack, d, row, col, 4);
}

// Stable bubble sort by descending weight of entries start..end-1.
void SortStack(NAv1MvStack* s, int32_t start, int32_t end) {
  while (end > start) {
    int32_t newEnd = start;
    for (int32_t idx = start + 1; idx < end; idx++) {
      if (s->WeightStack[idx - 1] < s->WeightStack[idx]) {
        int32_t w = s->WeightStack[idx - 1];
        s->WeightStack[idx - 1] = s->WeightStack[idx];
        s->WeightStack[idx] = w;
        for (int32_t comp = 0; comp < 2; comp++) {
          int32_t v = s->RefStackMv[idx - 1][comp];
          s->RefStackMv[idx - 1][comp] = s->RefStackMv[idx][comp];
          s->RefStackMv[idx][comp] = v;
        }
        // Nothing from the last swap onwards can move again, so the next pass ends there. A pass
        // without swaps leaves newEnd at start and stops the loop.
        newEnd = idx;
      }
    }
    end = newEnd;
  }
}

void BuildStack(NAv1MvStack* s, const NAv1Decoder* d) {
  int32_t bw4 = Av1::Num_4x4_Blocks_Wide[d->MiSize], bh4 = Av1::Num_4x4_Blocks_High[d->MiSize];
  s->NumMvFound = 0;
  Av1ScanRow(s, d, -1);
  Av1ScanCol(s, d, -1);
  if (Max(bw4, bh4) <= 16) ScanPoint(s, d, -1, bw4);
  int32_t numNearest = s->NumMvFound;
  // Added once per entry, after the adjacent scans. The farther scans below may still raise these
  // entries' weights when they meet an equal vector.
  for (int32_t idx = 0; idx < numNearest; idx++) s->WeightStack[idx] += Av1::REF_CAT_LEVEL;
  ScanPoint(s, d, -1, -1);
  Av1ScanRow(s, d, -3);
  Av1ScanCol(s, d, -3);
  if (bh4 > 1) Av1ScanRow(s, d, -5);
  if (bw4 > 1) Av1ScanCol(s, d, -5);
  // The two groups are sorted apart, so a far candidate never passes an adjacent one, whatever its
  // weight.
  SortStack(s, 0, numNearest);
  SortStack(s, numNearest, s->NumMvFound);
  // The caller reads entries 0 and 1 even when fewer were found, and the stack starts
  // uninitialised.
  for (int32_t idx = s->NumMvFound; idx < 2; idx++) s->RefStackMv[idx][0] = s->RefStackMv[idx][1] = 0;
  // Distances from the block to the frame edges in 1/8 samples, 32 to a unit: MiRow 2 gives top
  // -64. The clamp lets a vector pass an edge by the block's own size plus MV_BORDER.
  int32_t top = -(d->MiRow * 4 * 8), bottom = (d->MiRows - bh4 - d->MiRow) * 4 * 8;
  int32_t left = -(d->MiCol * 4 * 8), right = (d->MiCols - bw4 - d->MiCol) * 4 * 8;
  int32_t rowBorder = Av1::MV_BORDER + bh4 * 4 * 8, colBorder = Av1::MV_BORDER + bw4 * 4 * 8;
  for (int32_t idx = 0; idx < s->NumMvFound; idx++) {
    s->RefStackMv[idx][0] = Clip3(top - rowBorder, bottom + rowBorder, s->RefStackMv[idx][0]);
    s->RefStackMv[idx][1] = Clip3(left - colBorder, right + colBorder, s->RefStackMv[idx][1]);
  }
}

}  // namespace

void Av1AddRefMvCandidate(NAv1MvStack* stack, const NAv1Decoder* d, int32_t row, int32_t column, int32_t weight) {
  int64_t at = At(d, row, column);
  if (!d->IsInters[at]) return;
  // Rounded before the comparison, so vectors that differ only in their fraction, such as 5 and 8,
  // share one entry.
  int32_t mv[2] = {WholeSamples(d->Mvs[at][0]), WholeSamples(d->Mvs[at][1])};
  for (int32_t idx = 0; idx < stack->NumMvFound; idx++) {
    if (stack->RefStackMv[idx][0] == mv[0] && stack->RefStackMv[idx][1] == mv[1]) {
      stack->WeightStack[idx] += weight;
      return;
    }
  }
  // A full stack drops new vectors, but those already in it still gained weight above.
  if (stack->NumMvFound >= Av1::MAX_REF_MV_STACK_SIZE) return;
  stack->RefStackMv[stack->NumMvFound][0] = mv[0];
  stack->RefStackMv[stack->NumMvFound][1] = mv[1];
  stack->WeightStack[stack->NumMvFound] = weight;
  stack->NumMvFound++;
}

void Av1ScanRow(NAv1MvStack* stack, const NAv1Decoder* d, int32_t deltaRow) {
  int32_t bw4 = Av1::Num_4x4_Blocks_Wide[d->MiSize];
  int32_t end4 = Min(Min(bw4, d->MiCols - d->MiCol), 16);
  int32_t deltaCol = 0;
  bool useStep16 = bw4 >= 16;
  // Beyond the nearest row only every other row and column is looked at.
  if (Abs(deltaRow) > 1) {
    // Lands on an odd row and starts at an odd column: for deltaRow -3, MiRow 4 gives row 1 and
    // MiRow 5 gives row 3.
    deltaRow += d->MiRow & 1;
    deltaCol = 1 - (d->MiCol & 1);
  }
  for (int32_t i = 0; i < end4;) {
    int32_t row = d->MiRow + deltaRow, col = d->MiCol + deltaCol + i;
    if (!IsInside(d, row, col)) break;
    int32_t len = Min(bw4, Av1::Num_4x4_Blocks_Wide[d->MiSizes[At(d, row, col)]]);
    if (Abs(deltaRow) > 1) len = Max(2, len);
    if (useStep16) len = Max(4, len);
    // The weight is twice the length covered: a neighbour 2 units wide above a block 4 wide adds
    // 4, and the scan moves on by 2.
    Av1AddRefMvCandidate(stack, d, row, col, len * 2);
    i += len;
  }
}

void Av1ScanCol(NAv1MvStack* stack, const NAv1Decoder* d, int32_t deltaCol) {
  int32_t bh4 = Av1::Num_4x4_Blocks_High[d->MiSize];
  int32_t end4 = Min(Min(bh4, d->MiRows - d->MiRow), 16);
  int32_t deltaRow = 0;
  bool useStep16 = bh4 >= 16;
  // Av1ScanRow's adjustment with rows and columns exchanged.
  if (Abs(deltaCol) > 1) {
    deltaRow = 1 - (d->MiRow & 1);
    deltaCol += d->MiCol & 1;
  }
  for (int32_t i = 0; i < end4;) {
    int32_t row = d->MiRow + deltaRow + i, col = d->MiCol + deltaCol;
    if (!IsInside(d, row, col)) break;
    int32_t len = Min(bh4, Av1::Num_4x4_Blocks_High[d->MiSizes[At(d, row, col)]]);
    if (Abs(deltaCol) > 1) len = Max(2, len);
    if (useStep16) len = Max(4, len);
    Av1AddRefMvCandidate(stack, d, row, col, len * 2);
    i += len;
  }
}

int32_t Av1ReadMvComponent(NAv1Decoder* d, NAv1BitReader* r, int32_t mvCtx, int32_t comp) {
  NAv1CdfContext* c = d->cdfs.tile;
  int32_t sign = Symbol(r, c->MvSign[mvCtx][comp], 2);
  int32_t mvClass = Symbol(r, c->MvClass[mvCtx][comp], Av1::MV_CLASSES);
  // Integer vectors: the fraction is 3 and the high-precision bit 1 without being read.
  int32_t mag;
  if (mvClass == Av1::MV_CLASS_0) {
    int32_t bit = Symbol(r, c->MvClass0Bit[mvCtx][comp], 2);
    // Gives 8 or 16, one or two whole samples.
    mag = ((bit << 3) | (3 << 1) | 1) + 1;
  } else {
    int32_t bits = 0;
    for (int32_t i = 0; i < mvClass; i++) bits |= Symbol(r, c->MvBit[mvCtx][comp][i], 2) << i;
    // With CLASS0_SIZE 2, class 1 starts at 16 and its single bit selects 24 or 32. The magnitude
    // is never 0; a zero component is signalled by the joint instead.
    mag = (Av1::CLASS0_SIZE << (mvClass + 2)) + ((bits << 3) | (3 << 1) | 1) + 1;
  }
  return sign ? -mag : mag;
}

void Av1FindMvStackIntrabc(NAv1Decoder* d, NAv1BitReader* r) {
  NAv1MvStack stack;
  BuildStack(&stack, d);
  int32_t pred[2] = {stack.RefStackMv[0][0], stack.RefStackMv[0][1]};
  if (!pred[0] && !pred[1]) {
    pred[0] = stack.RefStackMv[1][0];
    pred[1] = stack.RefStackMv[1][1];
  }
  if (!pred[0] && !pred[1]) {
    // No neighbouring vector: one superblock up, or left by a superblock and the copy delay in the top row.
    int32_t sbSize4 = d->seq.use_128x128_superblock ? 32 : 16;
    // With 64x64 superblocks the upward default is -512, or 64 samples. It is used only if that
    // row still lies in the tile.
    if (d->MiRow - sbSize4 < d->MiRowStart) {
      pred[1] = -(sbSize4 * 4 + Av1::INTRABC_DELAY_PIXELS) * 8;
    } else {
      pred[0] = -(sbSize4 * 4 * 8);
    }
  }
  int32_t joint = Symbol(r, d->cdfs.tile->MvJoint[Av1::MV_INTRABC_CONTEXT], Av1::MV_JOINTS);
  int32_t diff[2] = {0, 0};
  // The row difference precedes the column difference in the stream, so these two reads cannot be
  // exchanged.
  if (joint == Av1::MV_JOINT_HZVNZ || joint == Av1::MV_JOINT_HNZVNZ) diff[0] = Av1ReadMvComponent(d, r, Av1::MV_INTRABC_CONTEXT, 0);
  if (joint == Av1::MV_JOINT_HNZVZ || joint == Av1::MV_JOINT_HNZVNZ) diff[1] = Av1ReadMvComponent(d, r, Av1::MV_INTRABC_CONTEXT, 1);
  d->Mv[0] = pred[0] + diff[0];
  d->Mv[1] = pred[1] + diff[1];
}
