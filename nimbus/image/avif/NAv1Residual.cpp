/*
 * Predicts and reconstructs a block, one transform block at a time, while reading its coefficients
 * from the bitstream. Av1Residual walks the block in 64 x 64 chunks and planes, directly or
 * through Av1TransformTree, and TransformBlock does the work at each step: predict, read
 * coefficients, reconstruct, then mark the units as decoded. That order matters twice over,
 * because later blocks predict from the finished samples and each symbol's context comes from what
 * was read before it. The decoder object carries the shared state: transform types, above and left
 * contexts, the level buffer and the coefficient extents.
 */
#include "image/avif/NAv1Residual.h"

#include <string.h>

#include "image/avif/NAv1IntraPredict.h"
#include "image/avif/NAv1Palette.h"
#include "image/avif/NAv1Reconstruct.h"
#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1Tables.h"
#include "image/avif/NAv1StageProfile.h"

namespace {

int64_t At(const NAv1Decoder* d, int32_t row, int32_t col) { return static_cast<int64_t>(row) * d->miStride + col; }

int32_t Symbol(NAv1BitReader* r, uint16_t* cdf, int32_t n) { return Av1ReadSymbol(r, cdf, n, true); }

int32_t PlaneResidualSize(const NAv1Decoder* d, int32_t bSize, int32_t plane) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t size = Av1::Subsampled_Size[bSize][subX][subY];
  return size < Av1::BLOCK_INVALID ? size : Av1::BLOCK_4X4;  // invalid only in non-conforming streams
}

// Chroma never uses a 64-sample transform: a side of 64 is cut to 32 and a side of 16 is kept.
// With 4:2:0, a 128 x 128 block has 64 x 64 chroma, which is coded as 32 x 32 transforms, and a 16
// x 64 chroma area uses 16 x 32.
int32_t ChromaTxSize(const NAv1Decoder* d) {
  int32_t uvTx = Av1::Max_Tx_Size_Rect[PlaneResidualSize(d, d->MiSize, 1)];
  if (Av1::Tx_Width[uvTx] == 64 || Av1::Tx_Height[uvTx] == 64) {
    if (Av1::Tx_Width[uvTx] == 16) return Av1::TX_16X32;
    if (Av1::Tx_Height[uvTx] == 16) return Av1::TX_32X16;
    return Av1::TX_32X32;
  }
  return uvTx;
}

// Picks which group of transform types the block may use, from its size and whether it is a block
// copy. A result of 0 means DCT only, so no type is read. The larger side decides first: at 32 a
// block copy still has a small set, while an intra block has none.
int32_t TxSet(const NAv1Decoder* d, int32_t txSz) {
  int32_t sqr = Av1::Tx_Size_Sqr[txSz];
  int32_t sqrUp = Av1::Tx_Size_Sqr_Up[txSz];
  if (sqrUp > Av1::TX_32X32) return 0;  // TX_SET_DCTONLY
  if (d->is_inter) {
    if (d->reduced_tx_set || sqrUp == Av1::TX_32X32) return Av1::TX_SET_INTER_3;
    if (sqr == Av1::TX_16X16) return Av1::TX_SET_INTER_2;
    return Av1::TX_SET_INTER_1;
  }
  if (sqrUp == Av1::TX_32X32) return 0;
  if (d->reduced_tx_set || sqr == Av1::TX_16X16) return Av1::TX_SET_INTRA_2;
  return Av1::TX_SET_INTRA_1;
}

// For luma this returns what ReadTxType or the all-zero path stored in d->TxTypes, so the type
// must be recorded before the call. Chroma has no type of its own in the bitstream: it is derived
// from the luma type or the chroma mode and falls back to DCT_DCT when the set lacks it.
int32_t ComputeTxType(const NAv1Decoder* d, int32_t plane, int32_t txSz, int32_t x4, int32_t y4) {
  if (d->Lossless || Av1::Tx_Size_Sqr_Up[txSz] > Av1::TX_32X32) return Av1::DCT_DCT;
  int32_t set = TxSet(d, txSz);
  if (plane == 0) return d->TxTypes[At(d, y4, x4)];
  if (d->is_inter) {
    // A block copy's chroma follows the luma type at the same place when that type is in the set.
    int32_t col = x4 << d->seq.subsampling_x, row = y4 << d->seq.subsampling_y;
    // Rounding down in the chroma position can point before the block, so it is held at the
    // block's own origin. With MiCol 5 and horizontal subsampling, x4 is 2 and col is 4, which
    // belongs to the left neighbour; the maximum gives 5.
    int32_t t = d->TxTypes[At(d, row > d->MiRow ? row : d->MiRow, col > d->MiCol ? col : d->MiCol)];
    return Av1::Tx_Type_In_Set_Inter[set][t] ? t : Av1::DCT_DCT;
  }
  int32_t t = Av1::Mode_To_Txfm[d->UVMode];
  return Av1::Tx_Type_In_Set_Intra[set][t] ? t : Av1::DCT_DCT;
}

// Every 4 x 4 unit gets the type, so a lookup at any position inside the transform block finds it.
void SetTxTypes(NAv1Decoder* d, int32_t x4, int32_t y4, int32_t w4, int32_t h4, int32_t type) {
  for (int32_t j = 0; j < h4; j++) {
    Av1FillUnits(d->TxTypes + At(d, y4 + j, x4), static_cast<uint8_t>(type), static_cast<size_t>(w4));
  }
}

// Reads the luma transform type when there is a choice, and records it for ComputeTxType. With set
// 0 or a quantizer index of 0 no symbol is present, and DCT_DCT is stored without touching the
// reader.
void ReadTxType(NAv1Decoder* d, NAv1BitReader* r, int32_t x4, int32_t y4, int32_t txSz) {
  int32_t set = TxSet(d, txSz);
  int32_t type = Av1::DCT_DCT;
  // The index here leaves out the running delta q, unlike the one used for dequantisation. Using
  // the current index instead could change whether a symbol is expected and put the reader out of
  // step.
  int32_t qidx = d->segmentation_enabled ? Av1GetQIndex(d, true, d->segment_id) : d->base_q_idx;
  if (set > 0 && qidx > 0 && d->is_inter) {
    NAv1CdfContext* c = d->cdfs.tile;
    int32_t sqr = Av1::Tx_Size_Sqr[txSz];
    if (set == Av1::TX_SET_INTER_1) {
      type = Av1::Tx_Type_Inter_Inv_Set1[Symbol(r, c->InterTxTypeSet1[sqr], 16)];
    } else if (set == Av1::TX_SET_INTER_2) {
      type = Av1::Tx_Type_Inter_Inv_Set2[Symbol(r, c->InterTxTypeSet2, 12)];
    } else {
      type = Av1::Tx_Type_Inter_Inv_Set3[Symbol(r, c->InterTxTypeSet3[sqr], 2)];
    }
  } else if (set > 0 && qidx > 0) {
    // A filter-intra block has no ordinary direction, so its filter mode is mapped to one to
    // select the CDF.
    int32_t dir = d->use_filter_intra ? Av1::Filter_Intra_Mode_To_Intra_Dir[d->filter_intra_mode] : d->YMode;
    int32_t sqr = Av1::Tx_Size_Sqr[txSz];
    if (set == Av1::TX_SET_INTRA_1) {
      type = Av1::Tx_Type_Intra_Inv_Set1[Symbol(r, d->cdfs.tile->IntraTxTypeSet1[sqr][dir], 7)];
    } else {
      type = Av1::Tx_Type_Intra_Inv_Set2[Symbol(r, d->cdfs.tile->IntraTxTypeSet2[sqr][dir], 5)];
    }
  }
  SetTxTypes(d, x4, y4, Av1::Tx_Width[txSz] >> 2, Av1::Tx_Height[txSz] >> 2, type);
}

// The class of each transform type, by table: it is looked up for every coded transform block.
constexpr uint8_t kTxClass[16] = {
    Av1::TX_CLASS_2D,   Av1::TX_CLASS_2D,   Av1::TX_CLASS_2D,    Av1::TX_CLASS_2D,    Av1::TX_CLASS_2D,
    Av1::TX_CLASS_2D,   Av1::TX_CLASS_2D,   Av1::TX_CLASS_2D,    Av1::TX_CLASS_2D,    Av1::TX_CLASS_2D,
    Av1::TX_CLASS_VERT, Av1::TX_CLASS_HORIZ, Av1::TX_CLASS_VERT, Av1::TX_CLASS_HORIZ, Av1::TX_CLASS_VERT,
    Av1::TX_CLASS_HORIZ};

int32_t TxClass(int32_t t) { return kTxClass[t & 15]; }

// The scan of a transform block as positions; 8- and 16-bit tables are read through one accessor.
struct Scan {
  // Exactly one of the two pointers is set; p8 being null is what selects p16.
  const uint8_t* p8;
  const uint16_t* p16;
  int32_t operator[](int32_t i) const { return p8 ? p8[i] : p16[i]; }
};

// Tables with up to 256 positions fit in bytes, so 8 x 32 is an 8-bit table while 16 x 32, with
// 512 positions, needs 16 bits. The 64-sample sizes are dealt with in ScanOfClass before this is
// reached.
constexpr Scan DefaultScan(int32_t txSz) {
  switch (txSz) {
    case Av1::TX_4X4: return {Av1::Default_Scan_4x4, nullptr};
    case Av1::TX_4X8: return {Av1::Default_Scan_4x8, nullptr};
    case Av1::TX_8X4: return {Av1::Default_Scan_8x4, nullptr};
    case Av1::TX_8X8: return {Av1::Default_Scan_8x8, nullptr};
    case Av1::TX_8X16: return {Av1::Default_Scan_8x16, nullptr};
    case Av1::TX_16X8: return {Av1::Default_Scan_16x8, nullptr};
    case Av1::TX_16X16: return {Av1::Default_Scan_16x16, nullptr};
    case Av1::TX_16X32: return {nullptr, Av1::Default_Scan_16x32};
    case Av1::TX_32X16: return {nullptr, Av1::Default_Scan_32x16};
    case Av1::TX_4X16: return {Av1::Default_Scan_4x16, nullptr};
    case Av1::TX_16X4: return {Av1::Default_Scan_16x4, nullptr};
    case Av1::TX_8X32: return {Av1::Default_Scan_8x32, nullptr};
    case Av1::TX_32X8: return {Av1::Default_Scan_32x8, nullptr};
    default: return {nullptr, Av1::Default_Scan_32x32};
  }
}

// BuildScanTable evaluates this for every size and class, so the default also supplies a value for
// sizes not listed, not just for 16 x 4.
constexpr Scan RowScan(int32_t txSz) {
  switch (txSz) {
    case Av1::TX_4X4: return {Av1::Mrow_Scan_4x4, nullptr};
    case Av1::TX_4X8: return {Av1::Mrow_Scan_4x8, nullptr};
    case Av1::TX_8X4: return {Av1::Mrow_Scan_8x4, nullptr};
    case Av1::TX_8X8: return {Av1::Mrow_Scan_8x8, nullptr};
    case Av1::TX_8X16: return {Av1::Mrow_Scan_8x16, nullptr};
    case Av1::TX_16X8: return {Av1::Mrow_Scan_16x8, nullptr};
    case Av1::TX_16X16: return {Av1::Mrow_Scan_16x16, nullptr};
    case Av1::TX_4X16: return {Av1::Mrow_Scan_4x16, nullptr};
    default: return {Av1::Mrow_Scan_16x4, nullptr};
  }
}

constexpr Scan ColumnScan(int32_t txSz) {
  switch (txSz) {
    case Av1::TX_4X4: return {Av1::Mcol_Scan_4x4, nullptr};
    case Av1::TX_4X8: return {Av1::Mcol_Scan_4x8, nullptr};
    case Av1::TX_8X4: return {Av1::Mcol_Scan_8x4, nullptr};
    case Av1::TX_8X8: return {Av1::Mcol_Scan_8x8, nullptr};
    case Av1::TX_8X16: return {Av1::Mcol_Scan_8x16, nullptr};
    case Av1::TX_16X8: return {Av1::Mcol_Scan_16x8, nullptr};
    case Av1::TX_16X16: return {Av1::Mcol_Scan_16x16, nullptr};
    case Av1::TX_4X16: return {Av1::Mcol_Scan_4x16, nullptr};
    default: return {Av1::Mcol_Scan_16x4, nullptr};
  }
}

// get_scan for a transform size and the class of its type (identity counts as 2-D).
constexpr Scan ScanOfClass(int32_t txSz, int32_t cls) {
  // A 64-sample side has coefficients only in its first 32 positions, so these sizes borrow the
  // scan of the clipped size. This has to come before the class tests, since the row and column
  // scans have no case for them.
  if (txSz == Av1::TX_16X64) return {nullptr, Av1::Default_Scan_16x32};
  if (txSz == Av1::TX_64X16) return {nullptr, Av1::Default_Scan_32x16};
  if (txSz == Av1::TX_64X64 || txSz == Av1::TX_32X64 || txSz == Av1::TX_64X32) {
    return {nullptr, Av1::Default_Scan_32x32};
  }
  // The pairing is crosswise: vertical types scan by rows and horizontal types by columns.
  if (cls == Av1::TX_CLASS_VERT) return RowScan(txSz);
  if (cls == Av1::TX_CLASS_HORIZ) return ColumnScan(txSz);
  return DefaultScan(txSz);
}

// Every scan picked once, at compile time, so that a transform block looks its scan up instead of
// walking the switches.
struct ScanTable {
  // The class is used directly as an index, so the three TX_CLASS values must stay within 0..2.
  Scan of[3][Av1::TX_SIZES_ALL];  // [class][txSz]
};

constexpr ScanTable BuildScanTable() {
  ScanTable t = {};
  for (int32_t cls = 0; cls < 3; cls++) {
    for (int32_t txSz = 0; txSz < Av1::TX_SIZES_ALL; txSz++) t.of[cls][txSz] = ScanOfClass(txSz, cls);
  }
  return t;
}

constexpr ScanTable kScans = BuildScanTable();

Scan GetScan(int32_t txSz, int32_t txType) {
  int32_t cls = txType == Av1::IDTX ? Av1::TX_CLASS_2D : TxClass(txType);
  return kScans.of[cls][txSz];
}

// Chooses the context of the all-zero flag from the levels left by the neighbours above and to the
// left. Luma yields 0..6 and chroma 7..12, so the two never share a context.
int32_t AllZeroContext(const NAv1Decoder* d, int32_t plane, int32_t txSz, int32_t x4, int32_t y4, int32_t w4, int32_t h4) {
  int32_t maxX4 = d->MiCols, maxY4 = d->MiRows;
  if (plane) {
    maxX4 >>= d->seq.subsampling_x;
    maxY4 >>= d->seq.subsampling_y;
  }
  int32_t w = Av1::Tx_Width[txSz], h = Av1::Tx_Height[txSz];
  int32_t bsize = PlaneResidualSize(d, d->MiSize, plane);
  int32_t bw = 4 * Av1::Num_4x4_Blocks_Wide[bsize], bh = 4 * Av1::Num_4x4_Blocks_High[bsize];
  // Only the units inside the frame count.
  int32_t across = maxX4 - x4 < w4 ? maxX4 - x4 : w4;
  int32_t down = maxY4 - y4 < h4 ? maxY4 - y4 : h4;
  const uint8_t* aboveLevel = d->AboveLevelContext[plane] + x4;
  const uint8_t* leftLevel = d->LeftLevelContext[plane] + y4;
  if (plane == 0) {
    // A transform that fills the whole luma block has its own context and ignores the neighbours.
    if (bw == w && bh == h) return 0;
    int32_t top = 0, left = 0;
    for (int32_t k = 0; k < across; k++) top = aboveLevel[k] > top ? aboveLevel[k] : top;
    for (int32_t k = 0; k < down; k++) left = leftLevel[k] > left ? leftLevel[k] : left;
    int32_t mx = top > left ? top : left, mn = top < left ? top : left;
    // For example, top 0 and left 5 give 3, top 2 and left 3 give 4, top 5 and left 2 give 5, and
    // top 5 and left 4 give 6.
    if (top == 0 && left == 0) return 1;
    if (top == 0 || left == 0) return 2 + (mx > 3);
    if (mx <= 3) return 4;
    if (mn <= 3) return 5;
    return 6;
  }
  const uint8_t* aboveDc = d->AboveDcContext[plane] + x4;
  const uint8_t* leftDc = d->LeftDcContext[plane] + y4;
  int32_t above = 0, left = 0;
  // Chroma only asks whether a side had anything coded, so levels and DC categories are merged
  // with OR. One coded side gives 8, or 11 when the transform is smaller than the block.
  for (int32_t i = 0; i < across; i++) above |= aboveLevel[i] | aboveDc[i];
  for (int32_t i = 0; i < down; i++) left |= leftLevel[i] | leftDc[i];
  int32_t ctx = 7 + (above != 0) + (left != 0);
  if (bw * bh > w * h) ctx += 3;
  return ctx;
}

// Lets the neighbours' DC signs vote: 0 for a tie, 1 for mostly negative, 2 for mostly positive.
// Stored categories 1, 1 and 2 add up to -1 and give context 1.
int32_t DcSignContext(const NAv1Decoder* d, int32_t plane, int32_t x4, int32_t y4, int32_t w4, int32_t h4) {
  int32_t maxX4 = d->MiCols, maxY4 = d->MiRows;
  if (plane) {
    maxX4 >>= d->seq.subsampling_x;
    maxY4 >>= d->seq.subsampling_y;
  }
  // The stored categories 0, 1 (negative) and 2 (positive) count as 0, -1 and +1; a table rather than
  // tests, since the signs follow the picture.
  static const int8_t kSign[4] = {0, -1, 1, 0};
  int32_t across = maxX4 - x4 < w4 ? maxX4 - x4 : w4;
  int32_t down = maxY4 - y4 < h4 ? maxY4 - y4 : h4;
  int32_t dcSign = 0;
  for (int32_t k = 0; k < across; k++) dcSign += kSign[d->AboveDcContext[plane][x4 + k] & 3];
  for (int32_t k = 0; k < down; k++) dcSign += kSign[d->LeftDcContext[plane][y4 + k] & 3];
  return (dcSign < 0) + 2 * (dcSign > 0);
}

// Reads how many scan positions are coded, as a size class followed by an offset within it. Class
// 1 means 1, class 2 means 2, class 3 covers 3 to 4, class 4 covers 5 to 8, and so on. The result
// is at least 1, which ReadLevels relies on when it starts at eob - 1.
int32_t ReadEob(NAv1Decoder* d, NAv1BitReader* r, int32_t txSz, int32_t txSzCtx, int32_t ptype, int32_t txClass) {
  NAv1CdfContext* c = d->cdfs.tile;
  // Log2 of the coded area less 4, each side capped at 32. An 8 x 8 block gives 3 + 3 - 4 = 2 and
  // so uses the 64-position alphabet.
  int32_t multi = (Av1::Tx_Width_Log2[txSz] < 5 ? Av1::Tx_Width_Log2[txSz] : 5) +
                  (Av1::Tx_Height_Log2[txSz] < 5 ? Av1::Tx_Height_Log2[txSz] : 5) - 4;
  int32_t ctx = txClass == Av1::TX_CLASS_2D ? 0 : 1;
  int32_t eobPt;
  switch (multi) {
    case 0: eobPt = Symbol(r, c->EobPt16[ptype][ctx], 5) + 1; break;
    case 1: eobPt = Symbol(r, c->EobPt32[ptype][ctx], 6) + 1; break;
    case 2: eobPt = Symbol(r, c->EobPt64[ptype][ctx], 7) + 1; break;
    case 3: eobPt = Symbol(r, c->EobPt128[ptype][ctx], 8) + 1; break;
    case 4: eobPt = Symbol(r, c->EobPt256[ptype][ctx], 9) + 1; break;
    case 5: eobPt = Symbol(r, c->EobPt512[ptype], 10) + 1; break;
    default: eobPt = Symbol(r, c->EobPt1024[ptype], 11) + 1; break;
  }
  int32_t eob = eobPt < 2 ? eobPt : (1 << (eobPt - 2)) + 1;
  int32_t eobShift = eobPt - 3;
  if (eobShift >= 0) {
    // The offset's top bit has an adaptive context and the lower bits are plain. Class 5 starts at
    // 9; a top bit of 1 adds 4, then bits 0 and 1 add 0 and 1, giving 14.
    if (Symbol(r, c->EobExtra[txSzCtx][ptype][eobPt - 3], 2)) eob += 1 << eobShift;
    for (int32_t i = 1; i < eobPt - 2; i++) {
      eobShift = eobPt - 2 - 1 - i;
      if (Av1ReadBool(r)) eob += 1 << eobShift;
    }
  }
  return eob;
}

// Inline, like AddBaseRange below, so that the reader ReadLevels keeps in a local copy never has its
// address taken by a call: the level buffer's byte stores could then alias it, and every symbol read
// would go back to memory.
#define AV1_READ_INLINE inline __attribute__((always_inline))

// Reads an Exp-Golomb code: zeros, a one, then as many bits as there were zeros. The bits 0 0 1 0
// 1 give length 3 and the value 5. The result is at least 1, and ReadLevels allows for that offset
// when it forms the level.
AV1_READ_INLINE int32_t ReadGolomb(NAv1BitReader* r) {
  int32_t length = 0;
  bool bit = false;
  while (!bit) {
    length++;
    if (length > 20) {  // twenty zero length bits: take the code as if the next bit were 1
      length = 21;
      break;
    }
    bit = Av1ReadBool(r) != 0;
  }
  int32_t x = 1;
  for (int32_t i = length - 2; i >= 0; i--) x = (x << 1) | Av1ReadBool(r);
  return x;
}

// What the coefficient loops of one transform block need.
struct CoeffBlock {
  // Positions and sizes are in 4-sample units of the plane, as the context arrays are indexed. The
  // reader is a pointer, so ReadLevels can hand its final state back to the caller.
  NAv1Decoder* d;
  NAv1BitReader* r;
  int32_t plane, txSz, txSzCtx, ptype, txClass, x4, y4, w4, h4;
};

// The level buffer's rows are as long for every transform width: with a constant row stride the
// neighbours' offsets below are constants that fold into the loads' addressing, and the coefficient loop
// keeps no stride multiples in registers (or, short of them, on the stack).
constexpr int32_t kLevelStride = 32 + kAv1LevelPad;

// The neighbours (below and right) whose levels the contexts of a position sum: the steps of
// Sig_Ref_Diff_Offset and Mag_Ref_Offset_With_Tx_Class for the class, written out.
int32_t UpTo3(int32_t level) { return level < 3 ? level : 3; }

// Each neighbour counts for at most 3, so the five of them sum to at most 15. The class is a
// template constant, so the choice between the three shapes costs nothing per coefficient.
template <int32_t kClass>
int32_t BaseNeighbourSum(const uint8_t* at) {
  constexpr int32_t stride = kLevelStride;
  int32_t sum = UpTo3(at[1]) + UpTo3(at[stride]);
  if (kClass == Av1::TX_CLASS_2D) return sum + UpTo3(at[stride + 1]) + UpTo3(at[2]) + UpTo3(at[2 * stride]);
  if (kClass == Av1::TX_CLASS_HORIZ) return sum + UpTo3(at[2]) + UpTo3(at[3]) + UpTo3(at[4]);
  return sum + UpTo3(at[2 * stride]) + UpTo3(at[3 * stride]) + UpTo3(at[4 * stride]);
}

template <int32_t kClass>
int32_t RangeNeighbourSum(const uint8_t* at) {
  constexpr int32_t stride = kLevelStride;
  int32_t sum = at[1] + at[stride];  // levels here are at most 15 still
  if (kClass == Av1::TX_CLASS_2D) return sum + at[stride + 1];
  if (kClass == Av1::TX_CLASS_HORIZ) return sum + at[2];
  return sum + at[2 * stride];
}

// The base-range part of a level above NUM_BASE_LEVELS, from the levels already read below and right.
template <int32_t kClass>
AV1_READ_INLINE int32_t AddBaseRange(NAv1BitReader* r, uint16_t (*brCdfs)[5], const uint8_t* at, int32_t pos,
                     int32_t row, int32_t col, int32_t level) {
  // The halved sum is capped at 6, giving seven magnitude steps. Position 0 uses contexts 0..6,
  // positions near the start 7..13 and the rest 14..20. Neighbours of 5, 4 and 2 give (11 + 1) >>
  // 1 = 6, which becomes 13 at row 1, column 1 of a 2-D block.
  int32_t mag = (RangeNeighbourSum<kClass>(at) + 1) >> 1;
  mag = mag > 6 ? 6 : mag;
  int32_t brCtx;
  if (pos == 0) {
    brCtx = mag;
  } else if (kClass == Av1::TX_CLASS_2D) {
    brCtx = (row < 2 && col < 2) ? mag + 7 : mag + 14;
  } else if (kClass == Av1::TX_CLASS_HORIZ) {
    brCtx = col == 0 ? mag + 7 : mag + 14;
  } else {
    brCtx = row == 0 ? mag + 7 : mag + 14;
  }
  // Up to four symbols of 0..3 are added, and one below 3 ends the run. A level of 3 followed by
  // 3, 3 and 1 becomes 10. Reaching 15 means all four were 3, which tells the second pass that a
  // Golomb code follows.
  for (int32_t idx = 0; idx < Av1::COEFF_BASE_RANGE / (Av1::BR_CDF_SIZE - 1); idx++) {
    int32_t br = Av1ReadSymbol(r, brCdfs[brCtx], Av1::BR_CDF_SIZE, true);
    level += br;
    if (br < Av1::BR_CDF_SIZE - 1) break;
  }
  return level;
}

// The levels of scan positions eob - 1 down to 0, then their signs, large levels and dequantised values.
// Levels go into d->Levels, whose rows (kLevelStride apart) have kAv1LevelPad or more zero entries past
// the block's width (and are followed by as many zero rows), so the neighbours the contexts look at need
// no bounds checks; the positions written are cleared again at the end. Returns the block's cumulative
// level (at most 63).
template <typename ScanT, int32_t kClass>
int32_t ReadLevels(const CoeffBlock& b, const ScanT* scan, int32_t eob, int32_t* dcCategory) {
  NAv1Decoder* d = b.d;
  // All reads below advance the copy, so *b.r is out of date until the copy is written back after
  // the second pass. Nothing in between may read through b.r, and an early return would lose the
  // reader's position.
  NAv1BitReader local = *b.r;
  NAv1BitReader* r = &local;
  NAv1CdfContext* c = d->cdfs.tile;
  // The adjusted size clips 64-sample sides to 32, so a position splits into row and column with
  // the clipped width. This must match the scan chosen in ScanOfClass.
  int32_t adj = Av1::Adjusted_Tx_Size[b.txSz];
  int32_t bwl = Av1::Tx_Width_Log2[adj];
  int32_t height = Av1::Tx_Height[adj];
  uint8_t* levels = d->Levels;
  uint16_t (*baseCdfs)[5] = c->CoeffBase[b.txSzCtx][b.ptype];
  // The base-range CDFs stop at the 32 x 32 size context, so larger transforms share that one.
  uint16_t (*brCdfs)[5] = c->CoeffBr[b.txSzCtx < Av1::TX_32X32 ? b.txSzCtx : Av1::TX_32X32][b.ptype];
  const uint8_t (*ctxOffsets)[5] = Av1::Coeff_Base_Ctx_Offset[b.txSz];
  int32_t mask = (1 << bwl) - 1;
  // The positions with a non-zero level, in the order read (falling scan index). The second pass walks
  // only these: in a sparse block a test per scan position would go either way as the picture says.
  uint16_t nonZero[1024];
  int32_t count = 0;
  {
    // The last position's level is at least 1 and has its own contexts.
    int32_t ci = eob - 1;
    int32_t pos = scan[ci];
    int32_t row = pos >> bwl, col = pos & mask;
    uint8_t* at = levels + row * kLevelStride + col;
    // The context reflects how far into the block the last coefficient lies. For 8 x 8 the limits
    // are 64 / 8 = 8 and 64 / 4 = 16, so index 5 gives 1, index 12 gives 2 and index 30 gives 3.
    int32_t ctx = ci == 0 ? 0 : ci <= (height << bwl) / 8 ? 1 : ci <= (height << bwl) / 4 ? 2 : 3;
    // The last coded position cannot be zero, so its symbol 0..2 stands for a level of 1..3.
    int32_t level = Av1ReadSymbol(r, c->CoeffBaseEob[b.txSzCtx][b.ptype][ctx], 3, true) + 1;
    if (level > Av1::NUM_BASE_LEVELS) level = AddBaseRange<kClass>(r, brCdfs, at, pos, row, col, level);
    *at = static_cast<uint8_t>(level);
    nonZero[count++] = static_cast<uint16_t>(pos);
  }
  // Walking the scan backwards means the neighbours below and to the right have their levels
  // before this position needs them. Each level must be stored before the next one is read, since
  // it may feed that context.
  for (int32_t ci = eob - 2; ci >= 0; ci--) {
    int32_t pos = scan[ci];
    int32_t row = pos >> bwl, col = pos & mask;
    uint8_t* at = levels + row * kLevelStride + col;
    // A neighbour sum of 5 gives 3, and sums of 7 or more stop at 4. The position then adds an
    // offset, so equal sums in different parts of the block use different contexts.
    int32_t ctx = (BaseNeighbourSum<kClass>(at) + 1) >> 1;
    ctx = ctx > 4 ? 4 : ctx;
    if (kClass == Av1::TX_CLASS_2D) {
      ctx = pos == 0 ? 0 : ctx + ctxOffsets[row < 4 ? row : 4][col < 4 ? col : 4];
    } else {
      int32_t idx = kClass == Av1::TX_CLASS_VERT ? row : col;
      ctx += Av1::Coeff_Base_Pos_Ctx_Offset[idx < 2 ? idx : 2];
    }
    int32_t level = Av1ReadSymbol(r, baseCdfs[ctx], 4, true);
    if (level > Av1::NUM_BASE_LEVELS) level = AddBaseRange<kClass>(r, brCdfs, at, pos, row, col, level);
    *at = static_cast<uint8_t>(level);
    // The position is written every time but the count moves on only for a non-zero level, so a
    // zero's entry is overwritten by the next. This avoids a hard-to-predict branch.
    nonZero[count] = static_cast<uint16_t>(pos);
    count += level != 0;
  }
  // Signs and large levels, then each coefficient's dequantised value, stored where the block's
  // inverse transform reads it.
  NAv1Dequantiser dq;
  // The quantizers depend on the transform type, so Av1ReadCoeffs sets d->PlaneTxType before it
  // gets here.
  Av1DequantiserInit(&dq, d, b.plane, b.txSz);
  NAv1CoefLayout layout = Av1CoefLayout(d);
  int32_t maxRow = -1, maxCol = -1, culLevel = 0;
  // Every scan begins at position 0, so scan index 0 is the block's DC position.
  for (int32_t k = count - 1; k >= 0; k--) {
    int32_t pos = nonZero[k];
    int32_t row = pos >> bwl, col = pos & mask;
    uint8_t* at = levels + row * kLevelStride + col;
    int32_t level = *at;
    *at = 0;
    int32_t sign;
    if (pos == 0) {
      sign = Av1ReadSymbol(r, c->DcSign[b.ptype][DcSignContext(d, b.plane, b.x4, b.y4, b.w4, b.h4)], 2, true);
    } else {
      sign = Av1ReadBool(r);
    }
    // A stored 15 is an escape, and the Golomb value replaces it on a base of 14. A value of 1
    // gives 15 and a value of 5 gives 19.
    if (level > Av1::NUM_BASE_LEVELS + Av1::COEFF_BASE_RANGE) {
      level = ReadGolomb(r) + Av1::COEFF_BASE_RANGE + Av1::NUM_BASE_LEVELS;
    }
    // When DC is zero its position is not in the list, and the category keeps the caller's 0.
    if (pos == 0) *dcCategory = sign ? 1 : 2;
    // Keeping 20 bits bounds the level, so adding it to a sum of at most 63 cannot overflow.
    level &= 0xFFFFF;
    culLevel += level;
    if (culLevel > 63) culLevel = 63;  // saturating keeps the sum in range; only Min(63, sum) is used
    Av1StoreCoefficient(d, layout, row, col, Av1Dequantise(&dq, pos, sign ? -level : level));
    maxRow = row > maxRow ? row : maxRow;
    maxCol = col > maxCol ? col : maxCol;
  }
  *b.r = local;
  // These extents enclose every non-zero coefficient. Av1Reconstruct passes them to the vector
  // transforms and clears by them on the portable path, so they must not be too small.
  d->coefRows = maxRow + 1;
  d->coefCols = maxCol + 1;
  return culLevel;
}

// The scan's element type and the class become template arguments here, so the per-coefficient
// loop tests neither.
template <int32_t kClass>
int32_t ReadLevelsOfScan(const CoeffBlock& b, const Scan& scan, int32_t eob, int32_t* dcCategory) {
  return scan.p8 ? ReadLevels<uint8_t, kClass>(b, scan.p8, eob, dcCategory)
                 : ReadLevels<uint16_t, kClass>(b, scan.p16, eob, dcCategory);
}

int32_t ReadLevelsOfClass(const CoeffBlock& b, const Scan& scan, int32_t eob, int32_t* dcCategory) {
  switch (b.txClass) {
    case Av1::TX_CLASS_2D: return ReadLevelsOfScan<Av1::TX_CLASS_2D>(b, scan, eob, dcCategory);
    case Av1::TX_CLASS_HORIZ: return ReadLevelsOfScan<Av1::TX_CLASS_HORIZ>(b, scan, eob, dcCategory);
    default: return ReadLevelsOfScan<Av1::TX_CLASS_VERT>(b, scan, eob, dcCategory);
  }
}

}  // namespace

// Reads one transform block in bitstream order: the all-zero flag, the type for luma, the end
// position, then the levels. The return value is the end position, with 0 for a block without
// coefficients, and TransformBlock skips reconstruction on 0.
int32_t Av1ReadCoeffs(NAv1Decoder* d, NAv1BitReader* r, int32_t plane, int32_t startX, int32_t startY, int32_t txSz) {
  NAv1CdfContext* c = d->cdfs.tile;
  int32_t x4 = startX >> 2, y4 = startY >> 2;
  int32_t w4 = Av1::Tx_Width[txSz] >> 2, h4 = Av1::Tx_Height[txSz] >> 2;
  // The size context averages the smaller and larger square sizes, rounding up. A 4 x 16 transform
  // has 0 and 2 and so gets 1, the same as 8 x 8.
  int32_t txSzCtx = (Av1::Tx_Size_Sqr[txSz] + Av1::Tx_Size_Sqr_Up[txSz] + 1) >> 1;
  int32_t ptype = plane > 0;
  int32_t area = Av1::Tx_Width[txSz] * Av1::Tx_Height[txSz];
  // Only coded positions count: 16 x 64 has 1024 samples but 512 coded ones, and 64 x 64 stops at
  // 1024. The limit also matches the size of the nonZero list in ReadLevels.
  int32_t segEob = (txSz == Av1::TX_16X64 || txSz == Av1::TX_64X16) ? 512 : (area < 1024 ? area : 1024);
  int32_t eob = 0, culLevel = 0, dcCategory = 0;
  d->coefRows = d->coefCols = 0;
  int32_t allZero = Symbol(r, c->TxbSkip[txSzCtx][AllZeroContext(d, plane, txSz, x4, y4, w4, h4)], 2);
  if (allZero) {
    // An all-zero block still records a type, because a block copy's chroma may look it up later.
    if (plane == 0) SetTxTypes(d, x4, y4, w4, h4, Av1::DCT_DCT);
  } else {
    if (plane == 0) ReadTxType(d, r, x4, y4, txSz);
    d->PlaneTxType = ComputeTxType(d, plane, txSz, x4, y4);
    int32_t txClass = TxClass(d->PlaneTxType);
    Scan scan = GetScan(txSz, d->PlaneTxType);
    eob = ReadEob(d, r, txSz, txSzCtx, ptype, txClass);
    if (eob > segEob) eob = segEob;
    CoeffBlock b = {d, r, plane, txSz, txSzCtx, ptype, txClass, x4, y4, w4, h4};
    culLevel = ReadLevelsOfClass(b, scan, eob, &dcCategory);
  }
  // The contexts are written for all-zero blocks as well, with zeros, so that values from an
  // earlier block do not influence the next neighbours.
  Av1FillUnits(d->AboveLevelContext[plane] + x4, static_cast<uint8_t>(culLevel), static_cast<size_t>(w4));
  Av1FillUnits(d->AboveDcContext[plane] + x4, static_cast<uint8_t>(dcCategory), static_cast<size_t>(w4));
  Av1FillUnits(d->LeftLevelContext[plane] + y4, static_cast<uint8_t>(culLevel), static_cast<size_t>(h4));
  Av1FillUnits(d->LeftDcContext[plane] + y4, static_cast<uint8_t>(dcCategory), static_cast<size_t>(h4));
  return eob;
}

// Adds the luma's variation around its mean, scaled by alpha, to the DC prediction already in out.
// The first pass gathers luma at chroma resolution into scratch, in rows 32 apart, and the second
// applies it, because the mean must be known before any sample changes.
void Av1CflPredictPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* luma, ptrdiff_t lumaStride, int32_t log2W,
                           int32_t log2H, int32_t wIn, int32_t hIn, int32_t subX, int32_t subY, int32_t alpha,
                           int32_t bitDepth, int32_t* scratch) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  int32_t* L = scratch;
  int32_t lumaAvg = 0;
  for (int32_t i = 0; i < h; i++) {
    const uint16_t* row = luma + static_cast<int64_t>((i < hIn ? i : hIn - 1) << subY) * lumaStride;
    for (int32_t j = 0; j < w; j++) {
      const uint16_t* at = row + ((j < wIn ? j : wIn - 1) << subX);
      int32_t t = 0;
      for (int32_t dy = 0; dy <= subY; dy++) {
        for (int32_t dx = 0; dx <= subX; dx++) t += at[dy * lumaStride + dx];
      }
      // The shift brings every subsampling to eight times the luma average. Four 4:2:0 samples of
      // 100 sum to 400 and give 800, and a single 4:4:4 sample of 100 gives 800 too.
      int32_t v = t << (3 - subX - subY);
      L[i * 32 + j] = v;
      lumaAvg += v;
    }
  }
  int32_t shift = log2W + log2H;
  lumaAvg = (lumaAvg + (1 << (shift - 1))) >> shift;
  int32_t maxValue = (1 << bitDepth) - 1;
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j++) {
      uint16_t* p = out + static_cast<int64_t>(i) * stride + j;
      int32_t scaled = alpha * (L[i * 32 + j] - lumaAvg);
      // Rounds halves away from zero on both sides: 32 gives 1 and -32 gives -1, where a plain
      // shift of the negative value would give 0. With alpha 4 and a difference of 80, 320 becomes
      // 5.
      int32_t rounded = scaled >= 0 ? (scaled + 32) >> 6 : -((-scaled + 32) >> 6);
      int32_t v = *p + rounded;
      *p = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
    }
  }
}

// The luma positions past MaxLumaW and MaxLumaH are clamped to the last ones inside: the kernel reads the
// block's luma from its first sample and repeats the last inside column and row (a block wholly past the
// limit reads the last inside one throughout).
void Av1PredictCfl(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t txSz) {
  int32_t alpha = plane == 1 ? d->CflAlphaU : d->CflAlphaV;
  // An alpha of zero would add nothing, so the DC prediction stands as it is.
  if (alpha == 0) return;
  int32_t subX = d->seq.subsampling_x, subY = d->seq.subsampling_y;
  int32_t w = Av1::Tx_Width[txSz], h = Av1::Tx_Height[txSz];
  // The last chroma column and row that have luma behind them. With 4:2:0 and MaxLumaW 40, lastX
  // is 19; an 8-wide block at startX 16 then has wIn 4 and repeats column 19 for the rest.
  int32_t lastX = (d->MaxLumaW >> subX) - 1, lastY = (d->MaxLumaH >> subY) - 1;
  lastX = lastX > 0 ? lastX : 0;
  lastY = lastY > 0 ? lastY : 0;
  int32_t x = startX < lastX ? startX : lastX, y = startY < lastY ? startY : lastY;
  int32_t wIn = lastX - x + 1 < w ? lastX - x + 1 : w;
  int32_t hIn = lastY - y + 1 < h ? lastY - y + 1 : h;
  int64_t lumaStride = d->planeStride[0];
  const uint16_t* luma = d->CurrFrame[0] + (static_cast<int64_t>(y) << subY) * lumaStride + (x << subX);
  uint16_t* out = d->CurrFrame[plane] + static_cast<int64_t>(startY) * d->planeStride[plane] + startX;
  d->dsp->cflPredict(out, d->planeStride[plane], luma, lumaStride, Av1::Tx_Width_Log2[txSz], Av1::Tx_Height_Log2[txSz],
                     wIn, hIn, subX, subY, alpha, d->seq.BitDepth, d->cflLuma);
}

namespace {

// Coordinates are 4-sample units relative to the superblock, where -1 is the row above or column
// to the left. The array is stored one entry further on to make room for them, and anything
// outside -1..34 counts as not decoded.
uint8_t BlockDecodedAt(const NAv1Decoder* d, int32_t plane, int32_t y, int32_t x) {
  if (y < -1 || x < -1 || y > 34 || x > 34) return 0;
  return d->BlockDecoded[plane][y + 1][x + 1];
}

// Handles one transform block from prediction to decoded marks. The offset (x, y) is counted from
// the start of the whole block, not of the chunk, because x > 0 or y > 0 means that the neighbour
// lies inside the same block.
void TransformBlock(NAv1Decoder* d, NAv1BitReader* r, int32_t plane, int32_t baseX, int32_t baseY, int32_t txSz,
                    int32_t x, int32_t y) {
  int32_t startX = baseX + 4 * x, startY = baseY + 4 * y;
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t row = (startY << subY) >> 2;
  int32_t col = (startX << subX) >> 2;
  int32_t sbMask = d->seq.use_128x128_superblock ? 31 : 15;
  int32_t subRow = row & sbMask, subCol = col & sbMask;
  int32_t stepX = Av1::Tx_Width[txSz] >> 2, stepY = Av1::Tx_Height[txSz] >> 2;
  int32_t maxX = (d->MiCols * 4) >> subX, maxY = (d->MiRows * 4) >> subY;
  // A block that starts outside the frame has no symbols in the stream, so it must return before
  // anything is read.
  if (startX >= maxX || startY >= maxY) return;
  bool isCfl = plane > 0 && d->UVMode == Av1::UV_CFL_PRED;
  int32_t mode = plane == 0 ? d->YMode : isCfl ? Av1::DC_PRED : d->UVMode;
  if (d->is_inter) {
    // A block copy was predicted whole before its residual.
  } else if ((plane == 0 && d->PaletteSizeY) || (plane != 0 && d->PaletteSizeUV)) {
    AV1_STAGE(kAv1StagePrediction);
    Av1PredictPalette(d, plane, startX, startY, x, y, txSz);
  } else {
    AV1_STAGE(kAv1StagePrediction);
    // The last two availability flags concern the units just past the top right and bottom left
    // corners. They come from the marks set at the end of earlier calls, so those marks must be up
    // to date.
    Av1PredictIntra(d, plane, startX, startY, (plane == 0 ? d->AvailL : d->AvailLChroma) || x > 0,
                  (plane == 0 ? d->AvailU : d->AvailUChroma) || y > 0,
                  BlockDecodedAt(d, plane, (subRow >> subY) - 1, (subCol >> subX) + stepX) != 0,
                  BlockDecodedAt(d, plane, (subRow >> subY) + stepY, (subCol >> subX) - 1) != 0, mode,
                  Av1::Tx_Width_Log2[txSz], Av1::Tx_Height_Log2[txSz]);
    if (isCfl) Av1PredictCfl(d, plane, startX, startY, txSz);
  }
  if (plane == 0) {
    // Records how far luma has been reconstructed, for Av1PredictCfl to clamp against. This works
    // because Av1Residual handles luma before chroma.
    d->MaxLumaW = startX + stepX * 4;
    d->MaxLumaH = startY + stepY * 4;
  }
  if (!d->skip) {
    int32_t eob;
    {
      AV1_STAGE(kAv1StageCoefficients);
      eob = Av1ReadCoeffs(d, r, plane, startX, startY, txSz);
    }
    AV1_STAGE(kAv1StageTransforms);
    if (eob > 0) Av1Reconstruct(d, plane, startX, startY, txSz);
  }
  // The transform size of every 4 x 4 unit of the block (those within the grid) and its decoded marks (those
  // within the superblock's area), a row of units at a time.
  int32_t unitRow = row >> subY, unitCol = col >> subX, markRow = subRow >> subY, markCol = subCol >> subX;
  // Both runs are cut at the edge of their array. A 16-unit transform at markCol 30 marks only 35
  // - 30 = 5 units, columns 30 to 34.
  int32_t sizes = d->miStride - unitCol < stepX ? d->miStride - unitCol : stepX;
  int32_t marks = 35 - markCol < stepX ? 35 - markCol : stepX;
  for (int32_t i = 0; i < stepY; i++) {
    if (unitRow + i < d->miRows && sizes > 0) {
      Av1FillUnits(d->LoopfilterTxSizes[plane] + At(d, unitRow + i, unitCol), static_cast<uint8_t>(txSz),
                   static_cast<size_t>(sizes));
    }
    if (markRow + i <= 34 && marks > 0) {
      Av1FillUnits(&d->BlockDecoded[plane][markRow + i + 1][markCol + 1], 1, static_cast<size_t>(marks));
    }
  }
}

int32_t FindTxSize(int32_t w, int32_t h) {
  for (int32_t t = 0; t < Av1::TX_SIZES_ALL; t++) {
    if (Av1::Tx_Width[t] == w && Av1::Tx_Height[t] == h) return t;
  }
  return Av1::TX_4X4;  // every node of the tree has a transform size
}

}  // namespace

// Splits a block copy's luma area until a node fits the transform size stored at its top left
// corner. The longer side is halved first, and a square splits into four. A 64 x 32 area with 16 x
// 16 transforms becomes two 32 x 32 nodes, then four 16 x 16 blocks in each. The order of the
// calls is the order of the symbols.
void Av1TransformTree(NAv1Decoder* d, NAv1BitReader* r, int32_t startX, int32_t startY, int32_t w, int32_t h) {
  // Nodes wholly outside the frame are dropped before InterTxSizes is consulted for them.
  if (startX >= d->MiCols * 4 || startY >= d->MiRows * 4) return;
  int32_t lumaTxSz = d->InterTxSizes[At(d, startY >> 2, startX >> 2)];
  if (w <= Av1::Tx_Width[lumaTxSz] && h <= Av1::Tx_Height[lumaTxSz]) {
    TransformBlock(d, r, 0, startX, startY, FindTxSize(w, h), 0, 0);
  } else if (w > h) {
    Av1TransformTree(d, r, startX, startY, w / 2, h);
    Av1TransformTree(d, r, startX + w / 2, startY, w / 2, h);
  } else if (w < h) {
    Av1TransformTree(d, r, startX, startY, w, h / 2);
    Av1TransformTree(d, r, startX, startY + h / 2, w, h / 2);
  } else {
    Av1TransformTree(d, r, startX, startY, w / 2, h / 2);
    Av1TransformTree(d, r, startX + w / 2, startY, w / 2, h / 2);
    Av1TransformTree(d, r, startX, startY + h / 2, w / 2, h / 2);
    Av1TransformTree(d, r, startX + w / 2, startY + h / 2, w / 2, h / 2);
  }
}

// Walks the planes within each 64 x 64 chunk, so a 128 x 128 block codes luma, U and V for the
// first chunk before any of the second. Changing the nesting of these loops would read the symbols
// in the wrong order.
void Av1Residual(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t bw = 4 * Av1::Num_4x4_Blocks_Wide[d->MiSize], bh = 4 * Av1::Num_4x4_Blocks_High[d->MiSize];
  // Blocks narrower than 64 would give 0 chunks, so the count is at least 1; such a block keeps
  // its own size as the chunk size.
  int32_t widthChunks = bw >> 6 > 1 ? bw >> 6 : 1;
  int32_t heightChunks = bh >> 6 > 1 ? bh >> 6 : 1;
  int32_t miSizeChunk = (widthChunks > 1 || heightChunks > 1) ? Av1::BLOCK_64X64 : d->MiSize;
  for (int32_t chunkY = 0; chunkY < heightChunks; chunkY++) {
    for (int32_t chunkX = 0; chunkX < widthChunks; chunkX++) {
      for (int32_t plane = 0; plane < 1 + d->HasChroma * 2; plane++) {
        int32_t txSz = d->Lossless ? Av1::TX_4X4 : plane == 0 ? d->TxSize : ChromaTxSize(d);
        int32_t stepX = Av1::Tx_Width[txSz] >> 2, stepY = Av1::Tx_Height[txSz] >> 2;
        int32_t planeSz = PlaneResidualSize(d, miSizeChunk, plane);
        int32_t num4x4W = Av1::Num_4x4_Blocks_Wide[planeSz], num4x4H = Av1::Num_4x4_Blocks_High[planeSz];
        int32_t subX = plane ? d->seq.subsampling_x : 0;
        int32_t subY = plane ? d->seq.subsampling_y : 0;
        if (d->is_inter && !d->Lossless && plane == 0) {
          // A chunk is 16 units of 4 samples, so chunkX 1 starts 64 luma samples to the right.
          Av1TransformTree(d, r, (d->MiCol + (chunkX << 4)) * 4, (d->MiRow + (chunkY << 4)) * 4, num4x4W * 4, num4x4H * 4);
          continue;
        }
        // Shifting before multiplying keeps the chroma origin on a 4-sample unit: MiCol 5 with
        // horizontal subsampling gives 8, not 10.
        int32_t baseXBlock = (d->MiCol >> subX) * 4, baseYBlock = (d->MiRow >> subY) * 4;
        for (int32_t y = 0; y < num4x4H; y += stepY) {
          for (int32_t x = 0; x < num4x4W; x += stepX) {
            // The chunk offset shrinks with the plane: at 4:2:0 the second chunk starts 8 units
            // into the chroma block, not 16.
            TransformBlock(d, r, plane, baseXBlock, baseYBlock, txSz, x + ((chunkX << 4) >> subX), y + ((chunkY << 4) >> subY));
          }
        }
      }
    }
  }
}
