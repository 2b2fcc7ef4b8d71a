#include "image/avif/NAv1Cdef.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1Tables.h"

namespace {

int32_t FloorLog2(uint32_t v) {
  int32_t n = -1;
  while (v) {
    v >>= 1;
    n++;
  }
  return n;
}

int32_t Constrain(int32_t diff, int32_t threshold, int32_t damping) {
  if (!threshold) return 0;
  int32_t dampingAdj = damping - FloorLog2(static_cast<uint32_t>(threshold));
  if (dampingAdj < 0) dampingAdj = 0;
  int32_t absDiff = diff < 0 ? -diff : diff;
  int32_t v = threshold - (absDiff >> dampingAdj);
  v = v < 0 ? 0 : v > absDiff ? absDiff : v;
  return diff < 0 ? -v : v;
}

void CopyBlock(NAv1Decoder* d, int32_t row, int32_t col) {
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    int32_t subX = plane ? d->seq.subsampling_x : 0;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    int32_t startY = (row * 4) >> subY, endY = (row * 4 + 8) >> subY;
    int32_t startX = (col * 4) >> subX, endX = (col * 4 + 8) >> subX;
    int64_t stride = d->planeStride[plane];
    for (int32_t y = startY; y < endY; y++) {
      memcpy(d->FilteredFrame[plane] + y * stride + startX, d->CurrFrame[plane] + y * stride + startX,
             sizeof(uint16_t) * static_cast<size_t>(endX - startX));
    }
  }
}

bool AllSkipped(const NAv1Decoder* d, int32_t row, int32_t col) {
  int64_t at = static_cast<int64_t>(row) * d->miStride + col;
  return d->Skips[at] && d->Skips[at + d->miStride] && d->Skips[at + 1] && d->Skips[at + d->miStride + 1];
}

}  // namespace

int32_t Av1CdefDirection(const NAv1Decoder* d, int32_t row, int32_t col, int32_t* variance) {
  int32_t cost[8] = {};
  int32_t partial[8][15] = {};
  int32_t x0 = col * 4, y0 = row * 4;
  int64_t stride = d->planeStride[0];
  for (int32_t i = 0; i < 8; i++) {
    for (int32_t j = 0; j < 8; j++) {
      int32_t x = (d->CurrFrame[0][(y0 + i) * stride + x0 + j] >> (d->seq.BitDepth - 8)) - 128;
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

void Av1CdefFilter(NAv1Decoder* d, int32_t plane, int32_t row, int32_t col, int32_t priStr, int32_t secStr,
                   int32_t damping, int32_t dir) {
  int32_t coeffShift = d->seq.BitDepth - 8;
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t x0 = (col * 4) >> subX, y0 = (row * 4) >> subY;
  int32_t w = 8 >> subX, h = 8 >> subY;
  int64_t stride = d->planeStride[plane];
  const uint16_t* src = d->CurrFrame[plane];
  int32_t taps = (priStr >> coeffShift) & 1;
  auto sample = [&](int32_t i, int32_t j, int32_t dd, int32_t k, int32_t sign, bool* available) {
    int32_t y = y0 + i + sign * Av1::Cdef_Directions[dd][k][0];
    int32_t x = x0 + j + sign * Av1::Cdef_Directions[dd][k][1];
    int32_t candR = (y * (1 << subY)) >> 2;  // y may be negative: multiply, then shift arithmetically
    int32_t candC = (x * (1 << subX)) >> 2;
    *available = candC >= 0 && candC < d->MiCols && candR >= 0 && candR < d->MiRows;
    return *available ? static_cast<int32_t>(src[y * stride + x]) : 0;
  };
  for (int32_t i = 0; i < h; i++) {
    for (int32_t j = 0; j < w; j++) {
      int32_t sum = 0;
      int32_t x = src[(y0 + i) * stride + x0 + j];
      int32_t mx = x, mn = x;
      for (int32_t k = 0; k < 2; k++) {
        for (int32_t sign = -1; sign <= 1; sign += 2) {
          bool ok = false;
          int32_t p = sample(i, j, dir, k, sign, &ok);
          if (ok) {
            sum += Av1::Cdef_Pri_Taps[taps][k] * Constrain(p - x, priStr, damping);
            mx = p > mx ? p : mx;
            mn = p < mn ? p : mn;
          }
          for (int32_t dirOff = -2; dirOff <= 2; dirOff += 4) {
            int32_t s = sample(i, j, (dir + dirOff) & 7, k, sign, &ok);
            if (ok) {
              sum += Av1::Cdef_Sec_Taps[taps][k] * Constrain(s - x, secStr, damping);
              mx = s > mx ? s : mx;
              mn = s < mn ? s : mn;
            }
          }
        }
      }
      int32_t v = x + ((8 + sum - (sum < 0)) >> 4);
      d->FilteredFrame[plane][(y0 + i) * stride + x0 + j] = static_cast<uint16_t>(v < mn ? mn : v > mx ? mx : v);
    }
  }
}

void Av1Cdef(NAv1Decoder* d) {
  if (!d->FilteredFrame[0]) return;
  if (d->CodedLossless || d->allow_intrabc || !d->seq.enable_cdef) {
    if (!d->UsesLr && !d->use_superres) {
      // Nothing after CDEF reads a second frame: the picture is the deblocked one, with no copy.
      for (int32_t plane = 0; plane < 3; plane++) {
        MemFree(d->FilteredFrame[plane]);
        d->FilteredFrame[plane] = nullptr;
      }
      return;
    }
    for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
      memcpy(d->FilteredFrame[plane], d->CurrFrame[plane],
             sizeof(uint16_t) * static_cast<size_t>(d->planeStride[plane]) * static_cast<size_t>(d->planeRows[plane]));
    }
    return;
  }
  int32_t coeffShift = d->seq.BitDepth - 8;
  for (int32_t row = 0; row < d->MiRows; row += 2) {
    for (int32_t col = 0; col < d->MiCols; col += 2) {
      CopyBlock(d, row, col);
      int32_t idx = d->cdef_idx[static_cast<int64_t>(row & ~15) * d->miStride + (col & ~15)];
      if (idx == 255 || AllSkipped(d, row, col)) continue;
      int32_t var = 0;
      int32_t yDir = Av1CdefDirection(d, row, col, &var);
      int32_t priStr = d->cdef_y_pri_strength[idx] << coeffShift;
      int32_t secStr = d->cdef_y_sec_strength[idx] << coeffShift;
      int32_t dir = priStr == 0 ? 0 : yDir;
      int32_t varStr = (var >> 6) ? (FloorLog2(static_cast<uint32_t>(var >> 6)) < 12 ? FloorLog2(static_cast<uint32_t>(var >> 6)) : 12) : 0;
      priStr = var ? (priStr * (4 + varStr) + 8) >> 4 : 0;
      int32_t damping = d->CdefDamping + coeffShift;
      Av1CdefFilter(d, 0, row, col, priStr, secStr, damping, dir);
      if (d->seq.NumPlanes == 1) continue;
      priStr = d->cdef_uv_pri_strength[idx] << coeffShift;
      secStr = d->cdef_uv_sec_strength[idx] << coeffShift;
      dir = priStr == 0 ? 0 : Av1::Cdef_Uv_Dir[d->seq.subsampling_x][d->seq.subsampling_y][yDir];
      Av1CdefFilter(d, 1, row, col, priStr, secStr, damping - 1, dir);
      Av1CdefFilter(d, 2, row, col, priStr, secStr, damping - 1, dir);
    }
  }
}
