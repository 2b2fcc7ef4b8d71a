#include "image/avif/NAv1IntraPredict.h"

#include <string.h>

#include "image/avif/NAv1Tables.h"

namespace {

// Edge arrays start 16 entries into their buffers so that indices -2 and -1 exist.
constexpr int32_t kEdgeOrigin = 16;

int32_t Clip1(int32_t v, int32_t bitDepth) {
  int32_t hi = (1 << bitDepth) - 1;
  return v < 0 ? 0 : v > hi ? hi : v;
}

int32_t Round2(int32_t x, int32_t n) { return (x + (1 << (n - 1))) >> n; }

const uint8_t* SmoothWeights(int32_t log2Size) {
  switch (log2Size) {
    case 2: return Av1::Sm_Weights_Tx_4x4;
    case 3: return Av1::Sm_Weights_Tx_8x8;
    case 4: return Av1::Sm_Weights_Tx_16x16;
    case 5: return Av1::Sm_Weights_Tx_32x32;
    default: return Av1::Sm_Weights_Tx_64x64;
  }
}

bool IsSmoothMode(int32_t mode) {
  return mode == Av1::SMOOTH_PRED || mode == Av1::SMOOTH_V_PRED || mode == Av1::SMOOTH_H_PRED;
}

bool IsSmoothAt(const NAv1Decoder* d, int32_t row, int32_t col, int32_t plane) {
  if (row < 0 || col < 0 || row >= d->miRows || col >= d->miStride) return false;
  int64_t at = static_cast<int64_t>(row) * d->miStride + col;
  if (plane == 0) return IsSmoothMode(d->YModes[at]);
  return !d->IsInters[at] && IsSmoothMode(d->UVModes[at]);
}

// Copies n entries of a frame row or column (step apart) and repeats the last readable one after them.
void CopyEdge(int32_t* edge, const uint16_t* from, int64_t step, int32_t n, int32_t count, const uint16_t* last) {
  int32_t i = 0;
  for (; i < n; i++) edge[i] = from[i * step];
  int32_t rest = *last;
  for (; i < count; i++) edge[i] = rest;
}

void FillEdge(int32_t* edge, int32_t value, int32_t count) {
  for (int32_t i = 0; i < count; i++) edge[i] = value;
}

int32_t ReadableRun(int32_t start, int32_t limit, int32_t count) {
  int32_t n = limit - start;
  return n < 0 ? 0 : n > count ? count : n;
}

void PrepareEdges(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                  bool haveAboveRight, bool haveBelowLeft, int32_t w, int32_t h, int32_t maxX, int32_t maxY) {
  int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  int32_t* left = d->leftColBuf + kEdgeOrigin;
  const uint16_t* frame = d->CurrFrame[plane];
  int64_t stride = d->planeStride[plane];
  int32_t bitDepth = d->seq.BitDepth;
  const uint16_t* rowAbove = frame + (y - 1) * stride;
  const uint16_t* row = frame + y * stride;
  int32_t count = w + h;
  if (!haveAbove) {
    FillEdge(above, haveLeft ? row[x - 1] : (1 << (bitDepth - 1)) - 1, count);
  } else {
    int32_t limit = x + (haveAboveRight ? 2 * w : w) - 1;
    if (limit > maxX) limit = maxX;
    CopyEdge(above, rowAbove + x, 1, ReadableRun(x, limit, count), count, rowAbove + limit);
  }
  if (!haveLeft) {
    FillEdge(left, haveAbove ? rowAbove[x] : (1 << (bitDepth - 1)) + 1, count);
  } else {
    int32_t limit = y + (haveBelowLeft ? 2 * h : h) - 1;
    if (limit > maxY) limit = maxY;
    CopyEdge(left, row + x - 1, stride, ReadableRun(y, limit, count), count, frame + limit * stride + x - 1);
  }
  int32_t corner = 1 << (bitDepth - 1);
  if (haveAbove && haveLeft) {
    corner = rowAbove[x - 1];
  } else if (haveAbove) {
    corner = rowAbove[x];
  } else if (haveLeft) {
    corner = row[x - 1];
  }
  above[-1] = left[-1] = corner;
}

void PredictRecursive(NAv1Decoder* d, int32_t w, int32_t h) {
  const int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  const int32_t* left = d->leftColBuf + kEdgeOrigin;
  int32_t* pred = d->pred;
  for (int32_t i2 = 0; i2 < (h >> 1); i2++) {
    for (int32_t j4 = 0; j4 < (w >> 2); j4++) {
      int32_t p[7];
      for (int32_t i = 0; i < 7; i++) {
        if (i < 5) {
          if (i2 == 0) {
            p[i] = above[(j4 << 2) + i - 1];
          } else if (j4 == 0 && i == 0) {
            p[i] = left[(i2 << 1) - 1];
          } else {
            p[i] = pred[((i2 << 1) - 1) * 64 + (j4 << 2) + i - 1];
          }
        } else {
          p[i] = j4 == 0 ? left[(i2 << 1) + i - 5] : pred[((i2 << 1) + i - 5) * 64 + (j4 << 2) - 1];
        }
      }
      for (int32_t i1 = 0; i1 < 2; i1++) {
        for (int32_t j1 = 0; j1 < 4; j1++) {
          int32_t pr = 0;
          for (int32_t i = 0; i < 7; i++) pr += Av1::Intra_Filter_Taps[d->filter_intra_mode][(i1 << 2) + j1][i] * p[i];
          // Round2Signed by 4 without shifting a negative value left or right ambiguously.
          int32_t v = pr >= 0 ? Round2(pr, 4) : -Round2(-pr, 4);
          pred[((i2 << 1) + i1) * 64 + (j4 << 2) + j1] = Clip1(v, d->seq.BitDepth);
        }
      }
    }
  }
}

void FillRow(uint16_t* out, int32_t value, int32_t w) {
  uint16_t v = static_cast<uint16_t>(value);
  for (int32_t j = 0; j < w; j++) out[j] = v;
}

// The angles below 90 degrees read only the above edge; row i starts (i + 1) * dx / 64 samples along it.
void PredictZone1(const int32_t* above, int32_t dx, int32_t up, int32_t w, int32_t h, uint16_t* out,
                  int64_t stride) {
  int32_t maxBaseX = (w + h - 1) << up;
  int32_t last = above[maxBaseX];
  for (int32_t i = 0; i < h; i++, out += stride) {
    int32_t idx = (i + 1) * dx;
    int32_t base0 = idx >> (6 - up);
    int32_t shift = ((idx << up) >> 1) & 0x1F;
    for (int32_t j = 0; j < w; j++) {
      int32_t base = base0 + (j << up);
      int32_t v = base < maxBaseX ? Round2(above[base] * (32 - shift) + above[base + 1] * shift, 5) : last;
      out[j] = static_cast<uint16_t>(v);
    }
  }
}

// Between 90 and 180 degrees a sample projects onto the above edge while it lands right of its start,
// else onto the left edge.
void PredictZone2(const int32_t* above, const int32_t* left, int32_t dx, int32_t dy, int32_t upA, int32_t upL,
                  int32_t w, int32_t h, uint16_t* out, int64_t stride) {
  for (int32_t i = 0; i < h; i++, out += stride) {
    for (int32_t j = 0; j < w; j++) {
      int32_t idx = (j << 6) - (i + 1) * dx;
      int32_t base = idx >> (6 - upA);  // arithmetic shift of a possibly negative index
      int32_t v;
      if (base >= -(1 << upA)) {
        int32_t shift = ((idx * (1 << upA)) >> 1) & 0x1F;
        v = Round2(above[base] * (32 - shift) + above[base + 1] * shift, 5);
      } else {
        idx = (i << 6) - (j + 1) * dy;
        base = idx >> (6 - upL);
        int32_t shift = ((idx * (1 << upL)) >> 1) & 0x1F;
        v = Round2(left[base] * (32 - shift) + left[base + 1] * shift, 5);
      }
      out[j] = static_cast<uint16_t>(v);
    }
  }
}

// Above 180 degrees only the left edge is read; column j starts (j + 1) * dy / 64 samples down it.
void PredictZone3(const int32_t* left, int32_t dy, int32_t up, int32_t w, int32_t h, uint16_t* out,
                  int64_t stride) {
  int32_t maxBaseY = (w + h - 1) << up;
  int32_t last = left[maxBaseY];
  int32_t base0[64], shift[64];
  for (int32_t j = 0; j < w; j++) {
    int32_t idx = (j + 1) * dy;
    base0[j] = idx >> (6 - up);
    shift[j] = ((idx << up) >> 1) & 0x1F;
  }
  for (int32_t i = 0; i < h; i++, out += stride) {
    for (int32_t j = 0; j < w; j++) {
      int32_t base = base0[j] + (i << up);
      int32_t s = shift[j];
      int32_t v = base < maxBaseY ? Round2(left[base] * (32 - s) + left[base + 1] * s, 5) : last;
      out[j] = static_cast<uint16_t>(v);
    }
  }
}

void PredictVertical(const int32_t* above, int32_t w, int32_t h, uint16_t* out, int64_t stride) {
  for (int32_t j = 0; j < w; j++) out[j] = static_cast<uint16_t>(above[j]);
  for (int32_t i = 1; i < h; i++) memcpy(out + i * stride, out, static_cast<size_t>(w) * 2);
}

void PredictHorizontal(const int32_t* left, int32_t w, int32_t h, uint16_t* out, int64_t stride) {
  for (int32_t i = 0; i < h; i++, out += stride) FillRow(out, left[i], w);
}

void PredictDirectional(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                        int32_t mode, int32_t w, int32_t h, int32_t maxX, int32_t maxY, uint16_t* out,
                        int64_t stride) {
  int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  int32_t* left = d->leftColBuf + kEdgeOrigin;
  int32_t pAngle = Av1::Mode_To_Angle[mode] + (plane == 0 ? d->AngleDeltaY : d->AngleDeltaUV) * Av1::ANGLE_STEP;
  int32_t upsampleAbove = 0, upsampleLeft = 0;
  if (d->seq.enable_intra_edge_filter) {
    int32_t filterType = Av1IsSmoothNeighbour(d, plane) ? 1 : 0;
    if (pAngle != 90 && pAngle != 180) {
      if (pAngle > 90 && pAngle < 180 && w + h >= 24) {
        above[-1] = left[-1] = Round2(left[0] * 5 + above[-1] * 6 + above[0] * 5, 4);
      }
      if (haveAbove) {
        int32_t numPx = (w < maxX - x + 1 ? w : maxX - x + 1) + (pAngle < 90 ? h : 0) + 1;
        Av1FilterEdge(above, numPx, Av1EdgeFilterStrength(w, h, filterType, pAngle - 90));
      }
      if (haveLeft) {
        int32_t numPx = (h < maxY - y + 1 ? h : maxY - y + 1) + (pAngle > 180 ? w : 0) + 1;
        Av1FilterEdge(left, numPx, Av1EdgeFilterStrength(w, h, filterType, pAngle - 180));
      }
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
  int32_t dx = 0, dy = 0;
  if (pAngle < 90) dx = Av1::Dr_Intra_Derivative[pAngle];
  if (pAngle > 90 && pAngle < 180) dx = Av1::Dr_Intra_Derivative[180 - pAngle];
  if (pAngle > 90 && pAngle < 180) dy = Av1::Dr_Intra_Derivative[pAngle - 90];
  if (pAngle > 180) dy = Av1::Dr_Intra_Derivative[270 - pAngle];
  if (pAngle < 90) {
    PredictZone1(above, dx, upsampleAbove, w, h, out, stride);
  } else if (pAngle > 90 && pAngle < 180) {
    PredictZone2(above, left, dx, dy, upsampleAbove, upsampleLeft, w, h, out, stride);
  } else if (pAngle > 180) {
    PredictZone3(left, dy, upsampleLeft, w, h, out, stride);
  } else if (pAngle == 90) {
    PredictVertical(above, w, h, out, stride);
  } else {
    PredictHorizontal(left, w, h, out, stride);
  }
}

void PredictDc(NAv1Decoder* d, bool haveLeft, bool haveAbove, int32_t log2W, int32_t log2H, int32_t w, int32_t h,
               uint16_t* out, int64_t stride) {
  const int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  const int32_t* left = d->leftColBuf + kEdgeOrigin;
  int32_t avg = 1 << (d->seq.BitDepth - 1);
  int32_t sumLeft = 0, sumAbove = 0;
  for (int32_t k = 0; k < h; k++) sumLeft += left[k];
  for (int32_t k = 0; k < w; k++) sumAbove += above[k];
  if (haveLeft && haveAbove) {
    avg = (sumLeft + sumAbove + ((w + h) >> 1)) / (w + h);
  } else if (haveLeft) {
    avg = Clip1((sumLeft + (h >> 1)) >> log2H, d->seq.BitDepth);
  } else if (haveAbove) {
    avg = Clip1((sumAbove + (w >> 1)) >> log2W, d->seq.BitDepth);
  }
  for (int32_t i = 0; i < h; i++, out += stride) FillRow(out, avg, w);
}

void PredictSmooth(NAv1Decoder* d, int32_t mode, int32_t log2W, int32_t log2H, int32_t w, int32_t h, uint16_t* out,
                   int64_t stride) {
  const int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  const int32_t* left = d->leftColBuf + kEdgeOrigin;
  const uint8_t* wx = SmoothWeights(log2W);
  const uint8_t* wy = SmoothWeights(log2H);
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

void PredictPaeth(NAv1Decoder* d, int32_t w, int32_t h, uint16_t* out, int64_t stride) {
  const int32_t* above = d->aboveRowBuf + kEdgeOrigin;
  const int32_t* left = d->leftColBuf + kEdgeOrigin;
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

}  // namespace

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

void Av1FilterEdge(int32_t* edge, int32_t size, int32_t strength) {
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
    edge[i - 1] = (s + 8) >> 4;
  }
}

void Av1UpsampleEdge(int32_t* edge, int32_t numPx, int32_t bitDepth) {
  if (numPx > 128) numPx = 128;
  int32_t dup[131];
  dup[0] = edge[-1];
  for (int32_t i = -1; i < numPx; i++) dup[i + 2] = edge[i];
  dup[numPx + 2] = edge[numPx - 1];
  edge[-2] = dup[0];
  for (int32_t i = 0; i < numPx; i++) {
    int32_t s = -dup[i] + 9 * dup[i + 1] + 9 * dup[i + 2] - dup[i + 3];
    edge[2 * i - 1] = Clip1((s + 8) >> 4, bitDepth);  // Round2 of a possibly negative sum
    edge[2 * i] = dup[i + 2];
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
  PrepareEdges(d, plane, x, y, haveLeft, haveAbove, haveAboveRight, haveBelowLeft, w, h, maxX, maxY);
  int64_t stride = d->planeStride[plane];
  uint16_t* out = d->CurrFrame[plane] + static_cast<int64_t>(y) * stride + x;
  if (plane == 0 && d->use_filter_intra) {
    PredictRecursive(d, w, h);
    for (int32_t i = 0; i < h; i++) {
      for (int32_t j = 0; j < w; j++) out[i * stride + j] = static_cast<uint16_t>(d->pred[i * 64 + j]);
    }
  } else if (mode >= Av1::V_PRED && mode <= Av1::D67_PRED) {
    PredictDirectional(d, plane, x, y, haveLeft, haveAbove, mode, w, h, maxX, maxY, out, stride);
  } else if (IsSmoothMode(mode)) {
    PredictSmooth(d, mode, log2W, log2H, w, h, out, stride);
  } else if (mode == Av1::DC_PRED) {
    PredictDc(d, haveLeft, haveAbove, log2W, log2H, w, h, out, stride);
  } else {
    PredictPaeth(d, w, h, out, stride);
  }
}
