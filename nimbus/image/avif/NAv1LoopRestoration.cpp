#include "image/avif/NAv1LoopRestoration.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1Tables.h"

namespace {

// The block being restored and where its source samples may come from.
struct LrBlock {
  const NAv1Decoder* d;
  int32_t plane;
  int32_t planeEndX, planeEndY, stripeStartY, stripeEndY;
  int64_t stride;
  const uint16_t* deblocked;  // first set, upscaled
  const uint16_t* cdef;       // second set, upscaled
};

int32_t SourceSample(const LrBlock& b, int32_t x, int32_t y) {
  x = x > b.planeEndX ? b.planeEndX : x;
  x = x < 0 ? 0 : x;
  y = y > b.planeEndY ? b.planeEndY : y;
  y = y < 0 ? 0 : y;
  if (y < b.stripeStartY) {
    y = y > b.stripeStartY - 2 ? y : b.stripeStartY - 2;
    return b.deblocked[y * b.stride + x];
  }
  if (y > b.stripeEndY) {
    y = y < b.stripeEndY + 2 ? y : b.stripeEndY + 2;
    return b.deblocked[y * b.stride + x];
  }
  return b.cdef[y * b.stride + x];
}

int32_t Clip1(int32_t v, int32_t bitDepth) {
  int32_t hi = (1 << bitDepth) - 1;
  return v < 0 ? 0 : v > hi ? hi : v;
}

void Wiener(const LrBlock& b, int64_t unit, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  const NAv1Decoder* d = b.d;
  int32_t bitDepth = d->seq.BitDepth;
  int32_t round0 = bitDepth == 12 ? 5 : 3;
  int32_t round1 = bitDepth == 12 ? 9 : 11;
  int32_t vfilter[7], hfilter[7];
  for (int32_t pass = 0; pass < 2; pass++) {
    int32_t* f = pass == 0 ? vfilter : hfilter;
    f[3] = 128;
    for (int32_t i = 0; i < 3; i++) {
      int32_t c = d->LrWiener[b.plane][unit][pass][i];
      f[i] = f[6 - i] = c;
      f[3] -= 2 * c;
    }
  }
  int32_t offset = 1 << (bitDepth + Av1::FILTER_BITS - round0 - 1);
  int32_t limit = (1 << (bitDepth + 1 + Av1::FILTER_BITS - round0)) - 1;
  int32_t intermediate[10][4];
  for (int32_t r = 0; r < h + 6; r++) {
    for (int32_t c = 0; c < w; c++) {
      int32_t s = 0;
      for (int32_t t = 0; t < 7; t++) s += hfilter[t] * SourceSample(b, x + c + t - 3, y + r - 3);
      int32_t v = (s + (1 << (round0 - 1))) >> round0;
      intermediate[r][c] = v < -offset ? -offset : v > limit - offset ? limit - offset : v;
    }
  }
  for (int32_t r = 0; r < h; r++) {
    for (int32_t c = 0; c < w; c++) {
      int32_t s = 0;
      for (int32_t t = 0; t < 7; t++) s += vfilter[t] * intermediate[r + t][c];
      out[(y + r) * b.stride + x + c] = static_cast<uint16_t>(Clip1((s + (1 << (round1 - 1))) >> round1, bitDepth));
    }
  }
}

// One box-filter pass of the self-guided filter into F (4 x 4 at most); false when the pass is off.
bool BoxFilter(const LrBlock& b, int32_t x, int32_t y, int32_t w, int32_t h, int32_t set, int32_t pass, int32_t F[4][4]) {
  int32_t r = Av1::Sgr_Params[set][pass * 2];
  if (r == 0) return false;
  int64_t eps = Av1::Sgr_Params[set][pass * 2 + 1];
  int32_t bitDepth = b.d->seq.BitDepth;
  int64_t n = (2 * r + 1) * (2 * r + 1);
  int64_t n2e = n * n * eps;
  int64_t s = ((int64_t(1) << Av1::SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e;
  int64_t oneOverN = ((int64_t(1) << Av1::SGRPROJ_RECIP_BITS) + n / 2) / n;
  int32_t A[6][6], B[6][6];
  for (int32_t i = -1; i < h + 1; i++) {
    for (int32_t j = -1; j < w + 1; j++) {
      int64_t a = 0, bsum = 0;
      for (int32_t dy = -r; dy <= r; dy++) {
        for (int32_t dx = -r; dx <= r; dx++) {
          int64_t c = SourceSample(b, x + j + dx, y + i + dy);
          a += c * c;
          bsum += c;
        }
      }
      int32_t sh = 2 * (bitDepth - 8);
      a = sh ? (a + (int64_t(1) << (sh - 1))) >> sh : a;
      int64_t dd = bitDepth > 8 ? (bsum + (int64_t(1) << (bitDepth - 9))) >> (bitDepth - 8) : bsum;
      int64_t p = a * n - dd * dd;
      if (p < 0) p = 0;
      int64_t z = (p * s + (int64_t(1) << (Av1::SGRPROJ_MTABLE_BITS - 1))) >> Av1::SGRPROJ_MTABLE_BITS;
      int64_t a2 = z >= 255 ? 256 : z == 0 ? 1 : ((z << Av1::SGRPROJ_SGR_BITS) + z / 2) / (z + 1);
      int64_t b2 = ((int64_t(1) << Av1::SGRPROJ_SGR_BITS) - a2) * bsum * oneOverN;
      A[i + 1][j + 1] = static_cast<int32_t>(a2);
      B[i + 1][j + 1] = static_cast<int32_t>((b2 + (int64_t(1) << (Av1::SGRPROJ_RECIP_BITS - 1))) >> Av1::SGRPROJ_RECIP_BITS);
    }
  }
  for (int32_t i = 0; i < h; i++) {
    int32_t shift = (pass == 0 && (i & 1)) ? 4 : 5;
    for (int32_t j = 0; j < w; j++) {
      int64_t a = 0, bb = 0;
      for (int32_t dy = -1; dy <= 1; dy++) {
        for (int32_t dx = -1; dx <= 1; dx++) {
          int32_t weight;
          if (pass == 0) {
            weight = ((i + dy) & 1) ? (dx == 0 ? 6 : 5) : 0;
          } else {
            weight = (dx == 0 || dy == 0) ? 4 : 3;
          }
          a += weight * A[i + dy + 1][j + dx + 1];
          bb += weight * B[i + dy + 1][j + dx + 1];
        }
      }
      int64_t v = a * b.cdef[(y + i) * b.stride + x + j] + bb;
      int32_t bits = Av1::SGRPROJ_SGR_BITS + shift - Av1::SGRPROJ_RST_BITS;
      F[i][j] = static_cast<int32_t>((v + (int64_t(1) << (bits - 1))) >> bits);
    }
  }
  return true;
}

void SelfGuided(const LrBlock& b, int64_t unit, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t* out) {
  const NAv1Decoder* d = b.d;
  int32_t set = d->LrSgrSet[b.plane][unit];
  int32_t flt0[4][4], flt1[4][4];
  bool r0 = BoxFilter(b, x, y, w, h, set, 0, flt0);
  bool r1 = BoxFilter(b, x, y, w, h, set, 1, flt1);
  int32_t w0 = d->LrSgrXqd[b.plane][unit][0];
  int32_t w1 = d->LrSgrXqd[b.plane][unit][1];
  int32_t w2 = (1 << Av1::SGRPROJ_PRJ_BITS) - w0 - w1;
  int32_t bits = Av1::SGRPROJ_RST_BITS + Av1::SGRPROJ_PRJ_BITS;
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j++) {
      int64_t u = static_cast<int64_t>(b.cdef[(y + i) * b.stride + x + j]) << Av1::SGRPROJ_RST_BITS;
      int64_t v = w1 * u + (r0 ? w0 * static_cast<int64_t>(flt0[i][j]) : w0 * u) +
                  (r1 ? w2 * static_cast<int64_t>(flt1[i][j]) : w2 * u);
      int64_t s = (v + (int64_t(1) << (bits - 1))) >> bits;
      out[(y + i) * b.stride + x + j] = static_cast<uint16_t>(Clip1(static_cast<int32_t>(s), d->seq.BitDepth));
    }
  }
}

void RestoreBlock(const NAv1Decoder* d, int32_t plane, int32_t row, int32_t col, uint16_t* out) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  LrBlock b;
  b.d = d;
  b.plane = plane;
  int32_t lumaY = row * 4;
  int32_t stripeNum = (lumaY + 8) / 64;
  b.stripeStartY = (-8 + stripeNum * 64) >> subY;  // arithmetic: -8 for the first stripe
  b.stripeEndY = b.stripeStartY + (64 >> subY) - 1;
  int32_t unitSize = d->LoopRestorationSize[plane];
  int32_t unitRow = ((row * 4 + 8) >> subY) / unitSize;
  if (unitRow > d->lrUnitRows[plane] - 1) unitRow = d->lrUnitRows[plane] - 1;
  int32_t unitCol = ((col * 4) >> subX) / unitSize;
  if (unitCol > d->lrUnitCols[plane] - 1) unitCol = d->lrUnitCols[plane] - 1;
  b.planeEndX = ((d->UpscaledWidth + ((1 << subX) >> 1)) >> subX) - 1;
  b.planeEndY = ((d->FrameHeight + ((1 << subY) >> 1)) >> subY) - 1;
  int32_t x = (col * 4) >> subX, y = (row * 4) >> subY;
  if (x > b.planeEndX || y > b.planeEndY) return;
  int32_t w = (4 >> subX) < b.planeEndX - x + 1 ? 4 >> subX : b.planeEndX - x + 1;
  int32_t h = (4 >> subY) < b.planeEndY - y + 1 ? 4 >> subY : b.planeEndY - y + 1;
  b.stride = d->planeStride[plane];
  b.deblocked = d->CurrFrame[plane];
  b.cdef = d->FilteredFrame[plane];
  int64_t unit = static_cast<int64_t>(unitRow) * d->lrUnitCols[plane] + unitCol;
  int32_t type = d->LrType[plane][unit];
  if (type == Av1::RESTORE_WIENER) {
    Wiener(b, unit, x, y, w, h, out);
  } else if (type == Av1::RESTORE_SGRPROJ) {
    SelfGuided(b, unit, x, y, w, h, out);
  }
}

}  // namespace

bool Av1LoopRestoration(NAv1Decoder* d) {
  if (!d->UsesLr || !d->FilteredFrame[0]) return true;
  uint16_t* copies[3] = {};
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    if (d->FrameRestorationType[plane] == Av1::RESTORE_NONE || d->LoopRestorationSize[plane] <= 0 || !d->LrType[plane]) continue;
    size_t bytes = sizeof(uint16_t) * static_cast<size_t>(d->planeStride[plane]) * static_cast<size_t>(d->planeRows[plane]);
    copies[plane] = static_cast<uint16_t*>(MemAlloc(bytes));
    if (!copies[plane]) {
      for (uint16_t* c : copies) MemFree(c);
      return false;
    }
    memcpy(copies[plane], d->FilteredFrame[plane], bytes);
  }
  for (int32_t y = 0; y < d->FrameHeight; y += 4) {
    for (int32_t x = 0; x < d->UpscaledWidth; x += 4) {
      for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
        if (copies[plane]) RestoreBlock(d, plane, y >> 2, x >> 2, copies[plane]);
      }
    }
  }
  for (int32_t plane = 0; plane < 3; plane++) {
    if (!copies[plane]) continue;
    MemFree(d->FilteredFrame[plane]);
    d->FilteredFrame[plane] = copies[plane];
  }
  return true;
}
