#include "image/avif/NAv1Cdef.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

namespace {

// -1 for 0. Runs for every filtered block of every plane, hence the bit scan.
int32_t FloorLog2(uint32_t v) { return v ? 31 - __builtin_clz(v) : -1; }

// Constrain with the damping already turned into the shift Max(0, damping - FloorLog2(threshold)).
int32_t Constrain(int32_t diff, int32_t threshold, int32_t shift) {
  int32_t absDiff = diff < 0 ? -diff : diff;
  int32_t v = threshold - (absDiff >> shift);
  v = v < 0 ? 0 : v > absDiff ? absDiff : v;
  return diff < 0 ? -v : v;
}

bool AllSkipped(const NAv1Decoder* d, int32_t row, int32_t col) {
  int64_t at = static_cast<int64_t>(row) * d->miStride + col;
  return d->Skips[at] && d->Skips[at + d->miStride] && d->Skips[at + 1] && d->Skips[at + d->miStride + 1];
}

// One plane's part of a 64 x 64 filter block and, once a block near the frame's edge needs it, its
// padded source.
struct FilterBlock {
  int32_t x0, y0, w, h;  // in plane samples; w x h may reach into the plane's margin
  uint16_t* src;         // the sample at (x0, y0) in the padded copy; null until filled
};

// Copies the block's samples with their taps around them from the deblocked plane, marking taps outside
// the frame's mode-info grid.
void FillSource(const NAv1Decoder* d, int32_t plane, FilterBlock* b, uint16_t* buffer) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t limitX = (d->MiCols * 4) >> subX, limitY = (d->MiRows * 4) >> subY;
  int64_t stride = d->planeStride[plane];
  const uint16_t* frame = d->CurrFrame[plane];
  b->src = buffer + kAv1CdefBorder * kAv1CdefStride + kAv1CdefBorder;
  int32_t left = b->x0 - kAv1CdefBorder, right = b->x0 + b->w + kAv1CdefBorder;
  int32_t inLeft = left < 0 ? 0 : left, inRight = right < limitX ? right : limitX;
  for (int32_t y = b->y0 - kAv1CdefBorder; y < b->y0 + b->h + kAv1CdefBorder; y++) {
    uint16_t* out = b->src + (y - b->y0) * kAv1CdefStride - kAv1CdefBorder;
    if (y < 0 || y >= limitY || inLeft >= inRight) {
      for (int32_t x = left; x < right; x++) out[x - left] = kAv1CdefOutside;
      continue;
    }
    for (int32_t x = left; x < inLeft; x++) out[x - left] = kAv1CdefOutside;
    memcpy(out + (inLeft - left), frame + y * stride + inLeft, sizeof(uint16_t) * static_cast<size_t>(inRight - inLeft));
    for (int32_t x = inRight; x < right; x++) out[x - left] = kAv1CdefOutside;
  }
}

void CopyRows(NAv1Decoder* d, int32_t plane, int32_t x0, int32_t y0, int32_t w, int32_t h) {
  int64_t stride = d->planeStride[plane];
  for (int32_t y = y0; y < y0 + h; y++) {
    memcpy(d->FilteredFrame[plane] + y * stride + x0, d->CurrFrame[plane] + y * stride + x0,
           sizeof(uint16_t) * static_cast<size_t>(w));
  }
}

// The plane's part of the 8 x 8 luma block at (row, col), copied unfiltered into the second set. Most
// blocks of a picture are copied, 8 or 4 samples a row: copies of a fixed size, which the compiler does
// in place, rather than a call per row.
void CopyBlock(NAv1Decoder* d, int32_t plane, int32_t row, int32_t col) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int64_t stride = d->planeStride[plane];
  int64_t at = ((static_cast<int64_t>(row) * 4) >> subY) * stride + ((col * 4) >> subX);
  uint16_t* dst = d->FilteredFrame[plane] + at;
  const uint16_t* src = d->CurrFrame[plane] + at;
  for (int32_t y = 0; y < (8 >> subY); y++, dst += stride, src += stride) {
    if (subX) {
      memcpy(dst, src, 4 * sizeof(uint16_t));
    } else {
      memcpy(dst, src, 8 * sizeof(uint16_t));
    }
  }
}

// Where the taps of the plane's part of `blocks` 8 x 8 luma blocks side by side from (row, col) are read:
// the deblocked plane itself when every tap lies inside the mode-info grid (nothing to mark), else the
// filter block's padded source, filled the first time a block needs it.
const uint16_t* BlockSource(NAv1Decoder* d, int32_t plane, int32_t row, int32_t col, int32_t blocks, FilterBlock* b,
                            ptrdiff_t* srcStride, bool* padded) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t x = (col * 4) >> subX, y = (row * 4) >> subY;
  int32_t limitX = (d->MiCols * 4) >> subX, limitY = (d->MiRows * 4) >> subY;
  if (x >= kAv1CdefBorder && y >= kAv1CdefBorder && x + blocks * (8 >> subX) + kAv1CdefBorder <= limitX &&
      y + (8 >> subY) + kAv1CdefBorder <= limitY) {
    *srcStride = d->planeStride[plane];
    *padded = false;
    return d->CurrFrame[plane] + static_cast<int64_t>(y) * d->planeStride[plane] + x;
  }
  if (!b->src) FillSource(d, plane, b, d->cdefSource[plane]);
  *srcStride = kAv1CdefStride;
  *padded = true;
  return b->src + (y - b->y0) * kAv1CdefStride + (x - b->x0);
}

// Filters the plane's part of `blocks` (1 or 2) 8x8 luma blocks side by side from (row, col) (two only
// for chroma) into the second plane set, their taps read around src, the
// first sample (rows srcStride apart): in the deblocked plane, or in a padded source (padded set) where a
// tap lies outside the frame. With both strengths 0 the blocks are copied and src is not read. Inlined
// into the filter block's loops: it runs for every block of every plane.
inline __attribute__((always_inline)) void FilterBlocks(NAv1Decoder* d, int32_t plane, int32_t row, int32_t col,
                                                        int32_t blocks, int32_t priStr, int32_t secStr,
                                                        int32_t damping, int32_t dir, const uint16_t* src,
                                                        ptrdiff_t srcStride, bool padded) {
  if (!priStr && !secStr) {
    for (int32_t k = 0; k < blocks; k++) CopyBlock(d, plane, row, col + 2 * k);
    return;
  }
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t x = (col * 4) >> subX, y = (row * 4) >> subY;
  int64_t stride = d->planeStride[plane];
  // Only a padded source marks taps outside the frame.
  auto block = padded ? d->dsp->cdefBlock : d->dsp->cdefBlockInside;
  block(d->FilteredFrame[plane] + y * stride + x, stride, src, srcStride, blocks * (8 >> subX), 8 >> subY, priStr,
        secStr, damping, dir, d->seq.BitDepth - 8);
}

// The chroma of one row of 8 x 8 blocks of a filter block, after its luma: filtered[k] and dir[k] tell
// whether the k-th block from fbCol is filtered and in which direction. Two neighbours filtered in the
// same direction (all of them when only the secondary taps filter) go through the kernel as one block
// twice as wide: whole rows per vector, 8 samples wide in place of four scattered short loads per tap
// with horizontal subsampling, 16 in place of two 8-sample halves without. Every sample is the same as
// filtered alone, since neighbouring blocks read the same source and chroma strengths are the filter
// block's.
void FilterChromaRow(NAv1Decoder* d, int32_t row, int32_t fbCol, int32_t colEnd, const bool* filtered,
                     const int32_t* dir, int32_t priStr, int32_t secStr, int32_t damping, FilterBlock* blocks) {
  bool strong = priStr || secStr;
  for (int32_t col = fbCol; col < colEnd;) {
    int32_t k = (col - fbCol) >> 1;
    if (!filtered[k] || !strong) {
      for (int32_t plane = 1; plane < 3; plane++) CopyBlock(d, plane, row, col);
      col += 2;
      continue;
    }
    int32_t span = col + 2 < colEnd && filtered[k + 1] && dir[k + 1] == dir[k] ? 2 : 1;
    for (int32_t plane = 1; plane < 3; plane++) {
      ptrdiff_t srcStride = 0;
      bool padded = false;
      const uint16_t* src = BlockSource(d, plane, row, col, span, &blocks[plane], &srcStride, &padded);
      FilterBlocks(d, plane, row, col, span, priStr, secStr, damping, dir[k], src, srcStride, padded);
    }
    col += 2 * span;
  }
}

// The mode-info rows rowBegin .. rowEnd - 1 (even, inside the grid) of the 64 x 64 filter block at
// (fbRow, fbCol): every 8 x 8 block that is neither switched off nor wholly skipped is filtered into the
// second set, every other one copied there.
void FilterBlockOf(NAv1Decoder* d, int32_t fbRow, int32_t fbCol, int32_t rowBegin, int32_t rowEnd) {
  int32_t colEnd = fbCol + 16 < d->MiCols ? fbCol + 16 : d->MiCols;
  FilterBlock blocks[3];
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    FilterBlock& b = blocks[plane];
    // Whole 8 x 8 luma blocks: the last may cover a mode-info row or column past the grid.
    b.x0 = (fbCol * 4) >> subX;
    b.y0 = (rowBegin * 4) >> subY;
    b.w = (((colEnd - fbCol + 1) & ~1) * 4) >> subX;
    b.h = (((rowEnd - rowBegin + 1) & ~1) * 4) >> subY;
    b.src = nullptr;
  }
  int32_t idx = d->cdef_idx[static_cast<int64_t>(fbRow) * d->miStride + fbCol];
  if (idx == 255) {
    for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
      CopyRows(d, plane, blocks[plane].x0, blocks[plane].y0, blocks[plane].w, blocks[plane].h);
    }
    return;
  }
  int32_t coeffShift = d->seq.BitDepth - 8;
  int32_t damping = d->CdefDamping + coeffShift;
  // The direction and variance steer only the primary taps: with no primary strength in any plane (only
  // secondary filtering, direction 0) they are not searched.
  bool steered = d->cdef_y_pri_strength[idx] || (d->seq.NumPlanes > 1 && d->cdef_uv_pri_strength[idx]);
  int32_t uvPriStr = d->cdef_uv_pri_strength[idx] << coeffShift;
  int32_t uvSecStr = d->cdef_uv_sec_strength[idx] << coeffShift;
  for (int32_t row = rowBegin; row < rowEnd; row += 2) {
    bool filtered[8];
    int32_t uvDir[8];
    for (int32_t col = fbCol; col < colEnd; col += 2) {
      int32_t k = (col - fbCol) >> 1;
      filtered[k] = !AllSkipped(d, row, col);
      if (!filtered[k]) {
        CopyBlock(d, 0, row, col);
        continue;
      }
      int32_t var = 0;
      int32_t yDir = steered ? Av1CdefDirection(d, row, col, &var) : 0;
      int32_t priStr = d->cdef_y_pri_strength[idx] << coeffShift;
      int32_t secStr = d->cdef_y_sec_strength[idx] << coeffShift;
      int32_t dir = priStr == 0 ? 0 : yDir;
      int32_t varStr = (var >> 6) ? (FloorLog2(static_cast<uint32_t>(var >> 6)) < 12 ? FloorLog2(static_cast<uint32_t>(var >> 6)) : 12) : 0;
      priStr = var ? (priStr * (4 + varStr) + 8) >> 4 : 0;
      ptrdiff_t srcStride = 0;
      bool padded = false;
      const uint16_t* src = priStr || secStr ? BlockSource(d, 0, row, col, 1, &blocks[0], &srcStride, &padded) : nullptr;
      FilterBlocks(d, 0, row, col, 1, priStr, secStr, damping, dir, src, srcStride, padded);
      uvDir[k] = uvPriStr == 0 ? 0 : Av1::Cdef_Uv_Dir[d->seq.subsampling_x][d->seq.subsampling_y][yDir];
    }
    if (d->seq.NumPlanes > 1) FilterChromaRow(d, row, fbCol, colEnd, filtered, uvDir, uvPriStr, uvSecStr, damping - 1, blocks);
  }
}

}  // namespace

void Av1CdefBlockPortable(uint16_t* dst, ptrdiff_t dstStride, const uint16_t* src, ptrdiff_t srcStride, int32_t w,
                          int32_t h, int32_t priStr, int32_t secStr, int32_t damping, int32_t dir, int32_t coeffShift) {
  int32_t taps = (priStr >> coeffShift) & 1;
  int32_t priShift = priStr ? Av1CdefDampingShift(damping, priStr) : 0;
  int32_t secShift = secStr ? Av1CdefDampingShift(damping, secStr) : 0;
  ptrdiff_t pri[2], sec[2][2];
  Av1CdefTapOffsets(dir, srcStride, pri, sec);
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j++) {
      const uint16_t* at = src + i * srcStride + j;
      int32_t x = at[0];
      int32_t sum = 0, mx = x, mn = x;
      for (int32_t k = 0; k < 2; k++) {
        for (int32_t sign = -1; sign <= 1; sign += 2) {
          int32_t p = at[sign * pri[k]];
          if (p != kAv1CdefOutside) {
            sum += Av1::Cdef_Pri_Taps[taps][k] * Constrain(p - x, priStr, priShift);
            mx = p > mx ? p : mx;
            mn = p < mn ? p : mn;
          }
          for (int32_t s = 0; s < 2; s++) {
            int32_t q = at[sign * sec[k][s]];
            if (q == kAv1CdefOutside) continue;
            sum += Av1::Cdef_Sec_Taps[taps][k] * Constrain(q - x, secStr, secShift);
            mx = q > mx ? q : mx;
            mn = q < mn ? q : mn;
          }
        }
      }
      int32_t v = x + ((8 + sum - (sum < 0)) >> 4);
      dst[i * dstStride + j] = static_cast<uint16_t>(v < mn ? mn : v > mx ? mx : v);
    }
  }
}

int32_t Av1CdefDirectionPortable(const uint16_t* src, ptrdiff_t stride, int32_t coeffShift, int32_t* variance) {
  int32_t cost[8] = {};
  int32_t partial[8][15] = {};
  for (int32_t i = 0; i < 8; i++) {
    for (int32_t j = 0; j < 8; j++) {
      int32_t x = (src[i * stride + j] >> coeffShift) - 128;
      partial[0][i + j] += x;
      partial[1][i + j / 2] += x;
      partial[2][i] += x;
      partial[3][3 + i - j / 2] += x;
      partial[4][7 + i - j] += x;
      partial[5][3 - i / 2 + j] += x;
      partial[6][j] += x;
      partial[7][i / 2 + j] += x;
    }
  }
  const uint16_t* div = Av1::Div_Table;
  for (int32_t i = 0; i < 8; i++) {
    cost[2] += partial[2][i] * partial[2][i];
    cost[6] += partial[6][i] * partial[6][i];
  }
  cost[2] *= div[8];
  cost[6] *= div[8];
  for (int32_t i = 0; i < 7; i++) {
    cost[0] += (partial[0][i] * partial[0][i] + partial[0][14 - i] * partial[0][14 - i]) * div[i + 1];
    cost[4] += (partial[4][i] * partial[4][i] + partial[4][14 - i] * partial[4][14 - i]) * div[i + 1];
  }
  cost[0] += partial[0][7] * partial[0][7] * div[8];
  cost[4] += partial[4][7] * partial[4][7] * div[8];
  for (int32_t i = 1; i < 8; i += 2) {
    for (int32_t j = 0; j < 5; j++) cost[i] += partial[i][3 + j] * partial[i][3 + j];
    cost[i] *= div[8];
    for (int32_t j = 0; j < 3; j++) {
      cost[i] += (partial[i][j] * partial[i][j] + partial[i][10 - j] * partial[i][10 - j]) * div[2 * j + 2];
    }
  }
  int32_t bestCost = 0, yDir = 0;
  for (int32_t i = 0; i < 8; i++) {
    if (cost[i] > bestCost) {
      bestCost = cost[i];
      yDir = i;
    }
  }
  *variance = (bestCost - cost[(yDir + 4) & 7]) >> 10;
  return yDir;
}

int32_t Av1CdefDirection(const NAv1Decoder* d, int32_t row, int32_t col, int32_t* variance) {
  return d->dsp->cdefDirection(d->CurrFrame[0] + static_cast<int64_t>(row) * 4 * d->planeStride[0] + col * 4,
                               d->planeStride[0], d->seq.BitDepth - 8, variance);
}

bool Av1CdefApplies(const NAv1Decoder* d) { return !d->CodedLossless && !d->allow_intrabc && d->seq.enable_cdef; }

void Av1CdefRows(NAv1Decoder* d, int32_t miRow, int32_t miRowEnd) {
  if (!d->FilteredFrame[0]) return;
  if (!Av1CdefApplies(d)) {
    // The second set starts as the deblocked frame; the last band takes the planes' margin rows too.
    for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
      int32_t subY = plane ? d->seq.subsampling_y : 0;
      int64_t first = (static_cast<int64_t>(miRow) * 4) >> subY;
      int64_t end = miRowEnd >= d->MiRows ? d->planeRows[plane] : (static_cast<int64_t>(miRowEnd) * 4) >> subY;
      int64_t stride = d->planeStride[plane];
      memcpy(d->FilteredFrame[plane] + first * stride, d->CurrFrame[plane] + first * stride,
             sizeof(uint16_t) * static_cast<size_t>((end - first) * stride));
    }
    return;
  }
  if (miRowEnd > d->MiRows) miRowEnd = d->MiRows;
  // Row by row of filter blocks, each one's part of the span at a time.
  for (int32_t row = miRow; row < miRowEnd;) {
    int32_t fbRow = row & ~15;
    int32_t end = fbRow + 16 < miRowEnd ? fbRow + 16 : miRowEnd;
    for (int32_t fbCol = 0; fbCol < d->MiCols; fbCol += 16) FilterBlockOf(d, fbRow, fbCol, row, end);
    row = end;
  }
}

void Av1Cdef(NAv1Decoder* d) {
  Av1CdefRows(d, 0, d->MiRows);
}
