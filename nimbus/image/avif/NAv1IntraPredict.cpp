#include "image/avif/NAv1IntraPredict.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

namespace {

// Edge arrays start kEdgeOrigin entries into their buffers: the negative indices the filters and the
// zone kernels' first vectors read lie inside.
constexpr int32_t kEdgeOrigin = 16;
// Runs in the edge buffers are filled in whole chunks of this many entries.
constexpr int32_t kEdgeChunk = 8;
static_assert(kEdgeOrigin + 3 * 64 + kAv1IntraEdgePad + kEdgeChunk - 1 <=
                  static_cast<int32_t>(sizeof(NAv1Decoder::aboveRowBuf) / 2),
              "an edge, its repeated end and a chunk's overshoot fit the buffer");

int32_t Clip1(int32_t v, int32_t bitDepth) {
  int32_t hi = (1 << bitDepth) - 1;
  return v < 0 ? 0 : v > hi ? hi : v;
}

int32_t Round2(int32_t x, int32_t n) { return (x + (1 << (n - 1))) >> n; }

bool IsSmoothMode(int32_t mode) {
  return mode == Av1::SMOOTH_PRED || mode == Av1::SMOOTH_V_PRED || mode == Av1::SMOOTH_H_PRED;
}

bool IsSmoothAt(const NAv1Decoder* d, int32_t row, int32_t col, int32_t plane) {
  if (row < 0 || col < 0 || row >= d->miRows || col >= d->miStride) return false;
  int64_t at = static_cast<int64_t>(row) * d->miStride + col;
  if (plane == 0) return IsSmoothMode(d->YModes[at]);
  return !d->IsInters[at] && IsSmoothMode(d->UVModes[at]);
}

void FillEdge(uint16_t* edge, int32_t value, int32_t count) {
  uint16_t v = static_cast<uint16_t>(value);
  for (int32_t i = 0; i < count; i++) edge[i] = v;
}

// An edge buffer's run, filled a chunk at a time: the entries past the run up to the chunk's end are
// never read before they are written again, and the buffers have room for them. Most runs are short,
// where a loop per entry cost more than the stores.
void FillEdgeRun(uint16_t* edge, int32_t value, int32_t count) {
  uint64_t four = static_cast<uint64_t>(static_cast<uint16_t>(value)) * 0x0001000100010001ull;
  for (int32_t i = 0; i < count; i += kEdgeChunk) {
    memcpy(edge + i, &four, 8);
    memcpy(edge + i + 4, &four, 8);
  }
}

// n samples of a frame row, none read past them: whole chunks, then a half chunk, then one at a time.
void CopyEdgeRun(uint16_t* edge, const uint16_t* from, int32_t n) {
  int32_t i = 0;
  for (; i + kEdgeChunk <= n; i += kEdgeChunk) memcpy(edge + i, from + i, 2 * kEdgeChunk);
  if (i + kEdgeChunk / 2 <= n) {
    memcpy(edge + i, from + i, kEdgeChunk);
    i += kEdgeChunk / 2;
  }
  for (; i < n; i++) edge[i] = from[i];
}

int32_t ReadableRun(int32_t start, int32_t limit, int32_t count) {
  int32_t n = limit - start;
  return n < 0 ? 0 : n > count ? count : n;
}

// The edges as the AV1 decoding process fills them, aboveCount entries of the above edge and leftCount of the
// left one (the modes other than the directional ones read no further than the block's own width and
// height), and the corner.
void PrepareEdges(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                  bool haveAboveRight, bool haveBelowLeft, int32_t w, int32_t h, int32_t maxX, int32_t maxY,
                  int32_t aboveCount, int32_t leftCount) {
  uint16_t* above = d->aboveRowBuf + kEdgeOrigin;
  uint16_t* left = d->leftColBuf + kEdgeOrigin;
  const uint16_t* frame = d->CurrFrame[plane];
  int64_t stride = d->planeStride[plane];
  int32_t bitDepth = d->seq.BitDepth;
  const uint16_t* rowAbove = frame + (y - 1) * stride;
  const uint16_t* row = frame + y * stride;
  // Each edge takes the samples up to its limit (the last one it may read) and repeats the one at the
  // limit; the block lies inside the frame, so the run holds at least that one.
  if (!haveAbove) {
    FillEdgeRun(above, haveLeft ? row[x - 1] : (1 << (bitDepth - 1)) - 1, aboveCount);
  } else {
    int32_t limit = x + (haveAboveRight ? 2 * w : w) - 1;
    if (limit > maxX) limit = maxX;
    int32_t n = ReadableRun(x, limit + 1, aboveCount);
    CopyEdgeRun(above, rowAbove + x, n);
    FillEdgeRun(above + n, above[n - 1], aboveCount - n);
  }
  if (!haveLeft) {
    FillEdgeRun(left, haveAbove ? rowAbove[x] : (1 << (bitDepth - 1)) + 1, leftCount);
  } else {
    int32_t limit = y + (haveBelowLeft ? 2 * h : h) - 1;
    if (limit > maxY) limit = maxY;
    int32_t n = ReadableRun(y, limit + 1, leftCount);
    // Four rows a step (runs are mostly whole multiples of four): the loads are independent, and the
    // column was mostly just written.
    const uint16_t* from = row + x - 1;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, from += 4 * stride) {
      left[i] = from[0];
      left[i + 1] = from[stride];
      left[i + 2] = from[2 * stride];
      left[i + 3] = from[3 * stride];
    }
    for (; i < n; i++, from += stride) left[i] = *from;
    FillEdgeRun(left + n, left[n - 1], leftCount - n);
  }
  int32_t corner = 1 << (bitDepth - 1);
  if (haveAbove && haveLeft) {
    corner = rowAbove[x - 1];
  } else if (haveAbove) {
    corner = rowAbove[x];
  } else if (haveLeft) {
    corner = row[x - 1];
  }
  above[-1] = left[-1] = static_cast<uint16_t>(corner);
}

// The interpolated run of one row (or, on the left edge, one column) of the angles that read a single
// edge: n outputs from edge[base + (k << up)] and the entry after it, Round2(... , 5) with shift; past
// maxBase the last entry (the edge is repeated past it, see kAv1IntraEdgePad, so this equals the
// interpolation there).
void EdgeRun(uint16_t* out, const uint16_t* edge, int32_t base, int32_t shift, int32_t up, int32_t n, int32_t maxBase) {
  for (int32_t k = 0; k < n; k++) {
    int32_t at = base + (k << up);
    out[k] = at < maxBase ? Av1IntraInterpolate(edge[at], edge[at + 1], shift) : edge[maxBase];
  }
}

void PredictDirectional(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                        int32_t mode, int32_t w, int32_t h, int32_t maxX, int32_t maxY, uint16_t* out,
                        int64_t stride) {
  uint16_t* above = d->aboveRowBuf + kEdgeOrigin;
  uint16_t* left = d->leftColBuf + kEdgeOrigin;
  const NAv1Dsp* dsp = d->dsp;
  int32_t pAngle = Av1::Mode_To_Angle[mode] + (plane == 0 ? d->AngleDeltaY : d->AngleDeltaUV) * Av1::ANGLE_STEP;
  if (pAngle == 90) {
    dsp->intraVertical(out, stride, above, w, h);
    return;
  }
  if (pAngle == 180) {
    dsp->intraHorizontal(out, stride, left, w, h);
    return;
  }
  int32_t upsampleAbove = 0, upsampleLeft = 0;
  if (d->seq.enable_intra_edge_filter) {
    int32_t filterType = Av1IsSmoothNeighbour(d, plane) ? 1 : 0;
    if (pAngle > 90 && pAngle < 180 && w + h >= 24) {
      above[-1] = left[-1] = static_cast<uint16_t>(Round2(left[0] * 5 + above[-1] * 6 + above[0] * 5, 4));
    }
    if (haveAbove) {
      int32_t numPx = (w < maxX - x + 1 ? w : maxX - x + 1) + (pAngle < 90 ? h : 0) + 1;
      int32_t strength = Av1EdgeFilterStrength(w, h, filterType, pAngle - 90);
      if (strength) dsp->intraFilterEdge(above, numPx, strength);
    }
    if (haveLeft) {
      int32_t numPx = (h < maxY - y + 1 ? h : maxY - y + 1) + (pAngle > 180 ? w : 0) + 1;
      int32_t strength = Av1EdgeFilterStrength(w, h, filterType, pAngle - 180);
      if (strength) dsp->intraFilterEdge(left, numPx, strength);
    }
    auto useUpsample = [&](int32_t delta) {
      int32_t dd = delta < 0 ? -delta : delta;
      if (dd <= 0 || dd >= 40) return 0;
      return (filterType == 0 ? w + h <= 16 : w + h <= 8) ? 1 : 0;
    };
    upsampleAbove = useUpsample(pAngle - 90);
    if (upsampleAbove) Av1UpsampleEdge(above, w + (pAngle < 90 ? h : 0), d->seq.BitDepth);
    upsampleLeft = useUpsample(pAngle - 180);
    if (upsampleLeft) Av1UpsampleEdge(left, h + (pAngle > 180 ? w : 0), d->seq.BitDepth);
  }
  if (pAngle < 90) {
    int32_t maxBase = (w + h - 1) << upsampleAbove;
    FillEdgeRun(above + maxBase + 1, above[maxBase], w + kAv1IntraEdgePad);
    dsp->intraZone1(out, stride, above, Av1::Dr_Intra_Derivative[pAngle], upsampleAbove, w, h);
  } else if (pAngle < 180) {
    dsp->intraZone2(out, stride, above, left, Av1::Dr_Intra_Derivative[180 - pAngle],
                    Av1::Dr_Intra_Derivative[pAngle - 90], upsampleAbove, upsampleLeft, w, h, d->intraTmp);
  } else {
    int32_t maxBase = (w + h - 1) << upsampleLeft;
    FillEdgeRun(left + maxBase + 1, left[maxBase], h + kAv1IntraEdgePad);
    dsp->intraZone3(out, stride, left, Av1::Dr_Intra_Derivative[270 - pAngle], upsampleLeft, w, h, d->intraTmp);
  }
}

}  // namespace

const uint8_t* Av1SmoothWeights(int32_t log2Size) {
  switch (log2Size) {
    case 2: return Av1::Sm_Weights_Tx_4x4;
    case 3: return Av1::Sm_Weights_Tx_8x8;
    case 4: return Av1::Sm_Weights_Tx_16x16;
    case 5: return Av1::Sm_Weights_Tx_32x32;
    default: return Av1::Sm_Weights_Tx_64x64;
  }
}

void Av1IntraDcPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                        int32_t log2H, int32_t edges, int32_t bitDepth) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  int32_t sumLeft = 0, sumAbove = 0;
  for (int32_t k = 0; k < h; k++) sumLeft += left[k];
  for (int32_t k = 0; k < w; k++) sumAbove += above[k];
  int32_t avg = 1 << (bitDepth - 1);
  if (edges == 3) {
    avg = (sumLeft + sumAbove + ((w + h) >> 1)) / (w + h);
  } else if (edges == 2) {
    avg = Clip1((sumLeft + (h >> 1)) >> log2H, bitDepth);
  } else if (edges == 1) {
    avg = Clip1((sumAbove + (w >> 1)) >> log2W, bitDepth);
  }
  for (int32_t i = 0; i < h; i++, out += stride) FillEdge(out, avg, w);
}

void Av1IntraVerticalPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h; i++) memcpy(out + i * stride, above, static_cast<size_t>(w) * 2);
}

void Av1IntraHorizontalPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t w, int32_t h) {
  for (int32_t i = 0; i < h; i++, out += stride) FillEdge(out, left[i], w);
}

void Av1IntraSmoothPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left,
                            int32_t log2W, int32_t log2H, int32_t mode) {
  int32_t w = 1 << log2W, h = 1 << log2H;
  const uint8_t* wx = Av1SmoothWeights(log2W);
  const uint8_t* wy = Av1SmoothWeights(log2H);
  int32_t bottom = left[h - 1];
  int32_t right = above[w - 1];
  for (int32_t i = 0; i < h; i++, out += stride) {
    int32_t vertical = (256 - wy[i]) * bottom;
    int32_t horizontal = left[i];
    if (mode == Av1::SMOOTH_PRED) {
      for (int32_t j = 0; j < w; j++) {
        out[j] = static_cast<uint16_t>(
            Round2(wy[i] * above[j] + vertical + wx[j] * horizontal + (256 - wx[j]) * right, 9));
      }
    } else if (mode == Av1::SMOOTH_V_PRED) {
      for (int32_t j = 0; j < w; j++) out[j] = static_cast<uint16_t>(Round2(wy[i] * above[j] + vertical, 8));
    } else {
      for (int32_t j = 0; j < w; j++) {
        out[j] = static_cast<uint16_t>(Round2(wx[j] * horizontal + (256 - wx[j]) * right, 8));
      }
    }
  }
}

void Av1IntraPaethPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                           int32_t h) {
  int32_t topLeft = above[-1];
  for (int32_t i = 0; i < h; i++, out += stride) {
    int32_t l = left[i];
    for (int32_t j = 0; j < w; j++) {
      int32_t t = above[j];
      int32_t base = t + l - topLeft;
      int32_t pLeft = base > l ? base - l : l - base;
      int32_t pTop = base > t ? base - t : t - base;
      int32_t pTopLeft = base > topLeft ? base - topLeft : topLeft - base;
      int32_t v = pLeft <= pTop && pLeft <= pTopLeft ? l : pTop <= pTopLeft ? t : topLeft;
      out[j] = static_cast<uint16_t>(v);
    }
  }
}

// Row i starts (i + 1) dx / 64 samples along the above edge.
void Av1IntraZone1Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t dx, int32_t up, int32_t w,
                           int32_t h) {
  int32_t maxBase = (w + h - 1) << up;
  for (int32_t i = 0; i < h; i++, out += stride) {
    int32_t idx = (i + 1) * dx;
    EdgeRun(out, above, idx >> (6 - up), ((idx << up) >> 1) & 0x1F, up, w, maxBase);
  }
}

// A sample projects onto the above edge while it lands right of its start, else onto the left edge.
void Av1IntraZone2Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t dx,
                           int32_t dy, int32_t upAbove, int32_t upLeft, int32_t w, int32_t h, uint16_t*) {
  for (int32_t i = 0; i < h; i++, out += stride) {
    for (int32_t j = 0; j < w; j++) {
      int32_t idx = (j << 6) - (i + 1) * dx;
      int32_t base = idx >> (6 - upAbove);  // arithmetic shift of a possibly negative index
      if (base >= -(1 << upAbove)) {
        out[j] = Av1IntraInterpolate(above[base], above[base + 1], ((idx * (1 << upAbove)) >> 1) & 0x1F);
      } else {
        idx = (i << 6) - (j + 1) * dy;
        base = idx >> (6 - upLeft);
        out[j] = Av1IntraInterpolate(left[base], left[base + 1], ((idx * (1 << upLeft)) >> 1) & 0x1F);
      }
    }
  }
}

// Column j starts (j + 1) dy / 64 samples down the left edge: each column is a run along the left edge,
// made as a row of tmp and transposed.
void Av1IntraZone3Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t dy, int32_t up, int32_t w,
                           int32_t h, uint16_t* tmp) {
  int32_t maxBase = (w + h - 1) << up;
  for (int32_t j = 0; j < w; j++) {
    int32_t idx = (j + 1) * dy;
    EdgeRun(tmp + j * 64, left, idx >> (6 - up), ((idx << up) >> 1) & 0x1F, up, h, maxBase);
  }
  for (int32_t i = 0; i < h; i++, out += stride) {
    for (int32_t j = 0; j < w; j++) out[j] = tmp[j * 64 + i];
  }
}

void Av1IntraRecursivePortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                               int32_t h, int32_t filterMode, int32_t bitDepth) {
  const int8_t (*taps)[7] = Av1::Intra_Filter_Taps[filterMode];
  for (int32_t i2 = 0; i2 < (h >> 1); i2++) {
    // The cell's row above: the above edge for the first cells, else the outputs above them.
    const uint16_t* up = i2 == 0 ? above : out + ((i2 << 1) - 1) * stride;
    for (int32_t j4 = 0; j4 < (w >> 2); j4++) {
      int32_t p[7];
      for (int32_t i = 0; i < 5; i++) p[i] = (j4 == 0 && i == 0 && i2 > 0) ? left[(i2 << 1) - 1] : up[(j4 << 2) + i - 1];
      for (int32_t i = 5; i < 7; i++) {
        p[i] = j4 == 0 ? left[(i2 << 1) + i - 5] : out[((i2 << 1) + i - 5) * stride + (j4 << 2) - 1];
      }
      for (int32_t k = 0; k < 8; k++) {
        int32_t pr = 0;
        for (int32_t i = 0; i < 7; i++) pr += taps[k][i] * p[i];
        // Round2Signed by 4 without shifting a negative value left or right ambiguously.
        int32_t v = pr >= 0 ? Round2(pr, 4) : -Round2(-pr, 4);
        out[((i2 << 1) + (k >> 2)) * stride + (j4 << 2) + (k & 3)] = static_cast<uint16_t>(Clip1(v, bitDepth));
      }
    }
  }
}

bool Av1IsSmoothNeighbour(const NAv1Decoder* d, int32_t plane) {
  bool ssx = plane > 0 && d->seq.subsampling_x;
  bool ssy = plane > 0 && d->seq.subsampling_y;
  bool aboveSmooth = false, leftSmooth = false;
  if (plane == 0 ? d->AvailU : d->AvailUChroma) {
    int32_t r = d->MiRow - 1, c = d->MiCol;
    if (ssx && !(d->MiCol & 1)) c++;
    if (ssy && (d->MiRow & 1)) r--;
    aboveSmooth = IsSmoothAt(d, r, c, plane);
  }
  if (plane == 0 ? d->AvailL : d->AvailLChroma) {
    int32_t r = d->MiRow, c = d->MiCol - 1;
    if (ssx && (d->MiCol & 1)) c--;
    if (ssy && !(d->MiRow & 1)) r++;
    leftSmooth = IsSmoothAt(d, r, c, plane);
  }
  return aboveSmooth || leftSmooth;
}

int32_t Av1EdgeFilterStrength(int32_t w, int32_t h, int32_t filterType, int32_t delta) {
  int32_t d = delta < 0 ? -delta : delta;
  int32_t blkWh = w + h;
  int32_t strength = 0;
  if (filterType == 0) {
    if (blkWh <= 8) {
      if (d >= 56) strength = 1;
    } else if (blkWh <= 16) {
      if (d >= 40) strength = 1;
    } else if (blkWh <= 24) {
      if (d >= 8) strength = 1;
      if (d >= 16) strength = 2;
      if (d >= 32) strength = 3;
    } else if (blkWh <= 32) {
      strength = 1;
      if (d >= 4) strength = 2;
      if (d >= 32) strength = 3;
    } else {
      strength = 3;
    }
  } else {
    if (blkWh <= 8) {
      if (d >= 40) strength = 1;
      if (d >= 64) strength = 2;
    } else if (blkWh <= 16) {
      if (d >= 20) strength = 1;
      if (d >= 48) strength = 2;
    } else if (blkWh <= 24) {
      if (d >= 4) strength = 3;
    } else {
      strength = 3;
    }
  }
  return strength;
}

void Av1FilterEdge(uint16_t* edge, int32_t size, int32_t strength) {
  if (strength == 0) return;
  if (size > 136) size = 136;
  int32_t copy[136];
  for (int32_t i = 0; i < size; i++) copy[i] = edge[i - 1];
  for (int32_t i = 1; i < size; i++) {
    int32_t s = 0;
    for (int32_t j = 0; j < Av1::INTRA_EDGE_TAPS; j++) {
      int32_t k = i - 2 + j;
      k = k < 0 ? 0 : k > size - 1 ? size - 1 : k;
      s += Av1::Intra_Edge_Kernel[strength - 1][j] * copy[k];
    }
    edge[i - 1] = static_cast<uint16_t>((s + 8) >> 4);
  }
}

void Av1UpsampleEdge(uint16_t* edge, int32_t numPx, int32_t bitDepth) {
  if (numPx > 128) numPx = 128;
  int32_t dup[131];
  dup[0] = edge[-1];
  for (int32_t i = -1; i < numPx; i++) dup[i + 2] = edge[i];
  dup[numPx + 2] = edge[numPx - 1];
  edge[-2] = static_cast<uint16_t>(dup[0]);
  for (int32_t i = 0; i < numPx; i++) {
    int32_t s = -dup[i] + 9 * dup[i + 1] + 9 * dup[i + 2] - dup[i + 3];
    edge[2 * i - 1] = static_cast<uint16_t>(Clip1((s + 8) >> 4, bitDepth));  // Round2 of a possibly negative sum
    edge[2 * i] = static_cast<uint16_t>(dup[i + 2]);
  }
}

void Av1PredictIntra(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                     bool haveAboveRight, bool haveBelowLeft, int32_t mode, int32_t log2W, int32_t log2H) {
  int32_t w = 1 << log2W;
  int32_t h = 1 << log2H;
  int32_t ssx = plane ? d->seq.subsampling_x : 0;
  int32_t ssy = plane ? d->seq.subsampling_y : 0;
  int32_t maxX = ((d->MiCols * 4) >> ssx) - 1;
  int32_t maxY = ((d->MiRows * 4) >> ssy) - 1;
  bool recursive = plane == 0 && d->use_filter_intra;
  bool directional = !recursive && mode >= Av1::V_PRED && mode <= Av1::D67_PRED;
  PrepareEdges(d, plane, x, y, haveLeft, haveAbove, haveAboveRight, haveBelowLeft, w, h, maxX, maxY,
               directional ? w + h : w, directional ? w + h : h);
  const uint16_t* above = d->aboveRowBuf + kEdgeOrigin;
  const uint16_t* left = d->leftColBuf + kEdgeOrigin;
  int64_t stride = d->planeStride[plane];
  uint16_t* out = d->CurrFrame[plane] + static_cast<int64_t>(y) * stride + x;
  const NAv1Dsp* dsp = d->dsp;
  if (recursive) {
    dsp->intraRecursive(out, stride, above, left, w, h, d->filter_intra_mode, d->seq.BitDepth);
  } else if (directional) {
    PredictDirectional(d, plane, x, y, haveLeft, haveAbove, mode, w, h, maxX, maxY, out, stride);
  } else if (IsSmoothMode(mode)) {
    dsp->intraSmooth(out, stride, above, left, log2W, log2H, mode);
  } else if (mode == Av1::DC_PRED) {
    dsp->intraDc(out, stride, above, left, log2W, log2H, (haveAbove ? 1 : 0) | (haveLeft ? 2 : 0), d->seq.BitDepth);
  } else {
    dsp->intraPaeth(out, stride, above, left, w, h);
  }
}
