#include "image/avif/NAv1IntrabcPredict.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

namespace {

int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

int32_t PlaneResidualSize(const NAv1Decoder* d, int32_t plane) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t size = Av1::Subsampled_Size[d->MiSize][subX][subY];
  return size < Av1::BLOCK_INVALID ? size : Av1::BLOCK_4X4;  // invalid only in non-conforming streams
}

// Rows of w samples (4, 8 or a multiple of 16); fixed-size copies, since a general copy's start-up outweighs
// the rows of small blocks.
void CopyRows(uint16_t* dst, const uint16_t* src, int64_t stride, int32_t w, int32_t h) {
  for (int32_t r = 0; r < h; r++, dst += stride, src += stride) {
    if (w == 4) {
      memcpy(dst, src, 8);
    } else if (w == 8) {
      memcpy(dst, src, 16);
    } else {
      for (int32_t c = 0; c < w; c += 16) memcpy(dst + c, src + c, 32);
    }
  }
}

}  // namespace

void Av1IntrabcCopy(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, int32_t w, int32_t h) {
  if (w <= 0 || h <= 0 || w > 128 || h > 128) return;
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t lastX = ((d->MiCols * 4 + subX) >> subX) - 1;
  int32_t lastY = ((d->MiRows * 4 + subY) >> subY) - 1;
  // Positions in 1/16 samples; whole-sample luma vectors give chroma positions on half samples at most.
  int32_t posX = x * 16 + ((2 * d->Mv[1]) >> subX);
  int32_t posY = y * 16 + ((2 * d->Mv[0]) >> subY);
  int32_t x0 = posX >> 4, y0 = posY >> 4;
  // The bilinear filter's only non-zero taps (positions 3 and 4 of its 8) for each fraction.
  int32_t fx1 = 8 * (posX & 15), fx0 = 128 - fx1;
  int32_t fy1 = 8 * (posY & 15), fy0 = 128 - fy1;
  int32_t round0 = d->seq.BitDepth == 12 ? 5 : 3;
  int32_t round1 = d->seq.BitDepth == 12 ? 9 : 11;
  const uint16_t* ref = d->CurrFrame[plane];
  int64_t stride = d->planeStride[plane];
  uint16_t* dst = d->CurrFrame[plane] + y * stride + x;
  // The filter reads columns x0 .. x0 + w (rows y0 .. y0 + h); a zero fraction's second tap adds
  // nothing, so its column (row) may lie outside.
  bool inside = x0 >= 0 && y0 >= 0 && x0 + w - (fx1 == 0) <= lastX && y0 + h - (fy1 == 0) <= lastY;
  // Every read precedes every write: a (non-conforming) vector whose source overlaps its own block
  // must still see the frame as it was, so such blocks take the two-pass path.
  bool overlaps = x0 <= x + w && x <= x0 + w && y0 <= y + h && y <= y0 + h;
  bool blockWidth = w == 4 || w == 8 || (w & 15) == 0;
  if (inside && !overlaps && fx1 == 0 && fy1 == 0 && blockWidth) {
    // Whole-sample vectors (every luma vector) copy the samples unchanged.
    CopyRows(dst, ref + y0 * stride + x0, stride, w, h);
    return;
  }
  for (int32_t r = 0; r <= h; r++) {
    const uint16_t* row = ref + Clip3(0, lastY, y0 + r) * stride;
    int32_t* out = d->intrabcRows + r * 128;
    if (inside) {
      const uint16_t* s = row + x0;
      for (int32_t c = 0; c < w; c++) out[c] = (fx0 * s[c] + fx1 * s[c + 1] + (1 << (round0 - 1))) >> round0;
      continue;
    }
    for (int32_t c = 0; c < w; c++) {
      int32_t s = fx0 * row[Clip3(0, lastX, x0 + c)] + fx1 * row[Clip3(0, lastX, x0 + c + 1)];
      out[c] = (s + (1 << (round0 - 1))) >> round0;
    }
  }
  int32_t maxValue = (1 << d->seq.BitDepth) - 1;
  for (int32_t r = 0; r < h; r++) {
    const int32_t* a = d->intrabcRows + r * 128;
    const int32_t* b = a + 128;
    uint16_t* out = dst + r * stride;
    for (int32_t c = 0; c < w; c++) {
      int32_t v = (fy0 * a[c] + fy1 * b[c] + (1 << (round1 - 1))) >> round1;
      out[c] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
    }
  }
}

void Av1PredictIntrabc(NAv1Decoder* d) {
  for (int32_t plane = 0; plane < 1 + d->HasChroma * 2; plane++) {
    int32_t planeSz = PlaneResidualSize(d, plane);
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    // Every piece of the plane block uses the block's one vector, so the block is copied whole.
    Av1IntrabcCopy(d, plane, (d->MiCol >> subX) * 4, (d->MiRow >> subY) * 4, 4 * Av1::Num_4x4_Blocks_Wide[planeSz],
                   4 * Av1::Num_4x4_Blocks_High[planeSz]);
  }
}
