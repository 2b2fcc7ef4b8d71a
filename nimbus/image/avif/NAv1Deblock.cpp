#include "image/avif/NAv1Deblock.h"

#include "image/avif/NAv1Tables.h"

namespace {

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }
int32_t Clip3(int32_t lo, int32_t hi, int32_t v) { return v < lo ? lo : v > hi ? hi : v; }

int64_t At(const NAv1Decoder* d, int32_t row, int32_t col) { return static_cast<int64_t>(row) * d->miStride + col; }

// The filter level of the block at (row, col) for plane and pass; every block of an intra frame is intra.
int32_t FilterLevel(const NAv1Decoder* d, int32_t row, int32_t col, int32_t plane, int32_t pass) {
  int32_t i = plane == 0 ? pass : plane + 1;
  int64_t at = At(d, row, col);
  int32_t deltaLF = d->DeltaLFs[at][d->delta_lf_multi ? i : 0];
  int32_t lvl = Clip3(0, Av1::MAX_LOOP_FILTER, deltaLF + d->loop_filter_level[i]);
  int32_t segment = d->SegmentIds[at];
  int32_t feature = Av1::SEG_LVL_ALT_LF_Y_V + i;
  if (d->segmentation_enabled && d->FeatureEnabled[segment][feature]) {
    lvl = Clip3(0, Av1::MAX_LOOP_FILTER, lvl + d->FeatureData[segment][feature]);
  }
  if (d->loop_filter_delta_enabled) {
    int32_t nShift = lvl >> 5;
    lvl = Clip3(0, Av1::MAX_LOOP_FILTER, lvl + d->loop_filter_ref_deltas[0] * (1 << nShift));
  }
  return lvl;
}

void NarrowFilter(NAv1Decoder* d, uint16_t* s, int64_t step, bool hevMask) {
  int32_t bd = d->seq.BitDepth;
  int32_t lo = -(1 << (bd - 1)), hi = (1 << (bd - 1)) - 1;
  int32_t offset = 0x80 << (bd - 8);
  int32_t ps1 = s[-2 * step] - offset, ps0 = s[-step] - offset, qs0 = s[0] - offset, qs1 = s[step] - offset;
  int32_t filter = hevMask ? Clip3(lo, hi, ps1 - qs1) : 0;
  filter = Clip3(lo, hi, filter + 3 * (qs0 - ps0));
  int32_t filter1 = Clip3(lo, hi, filter + 4) >> 3;
  int32_t filter2 = Clip3(lo, hi, filter + 3) >> 3;
  s[0] = static_cast<uint16_t>(Clip3(lo, hi, qs0 - filter1) + offset);
  s[-step] = static_cast<uint16_t>(Clip3(lo, hi, ps0 + filter2) + offset);
  if (!hevMask) {
    filter = (filter1 + 1) >> 1;
    s[step] = static_cast<uint16_t>(Clip3(lo, hi, qs1 - filter) + offset);
    s[-2 * step] = static_cast<uint16_t>(Clip3(lo, hi, ps1 + filter) + offset);
  }
}

// The wide filter for one (n, n2, log2Size) set: with them constant the taps and positions fold and the
// loops unroll.
template <int32_t n, int32_t n2, int32_t log2Size>
void WideFilterOf(uint16_t* s, int64_t step) {
  int32_t in[2 * n + 2];
  for (int32_t k = 0; k < 2 * n + 2; k++) in[k] = s[(k - n - 1) * step];
  int32_t F[2 * n];
  for (int32_t i = -n; i < n; i++) {
    int32_t t = 0;
    for (int32_t j = -n; j <= n; j++) {
      int32_t p = Clip3(-(n + 1), n, i + j);
      int32_t tap = Abs(j) <= n2 ? 2 : 1;
      t += in[p + n + 1] * tap;
    }
    F[i + n] = (t + (1 << (log2Size - 1))) >> log2Size;
  }
  for (int32_t i = -n; i < n; i++) s[i * step] = static_cast<uint16_t>(F[i + n]);
}

void WideFilter(uint16_t* s, int64_t step, int32_t plane, int32_t log2Size) {
  if (log2Size == 4) {
    WideFilterOf<6, 1, 4>(s, step);
  } else if (plane == 0) {
    WideFilterOf<3, 0, 3>(s, step);
  } else {
    WideFilterOf<2, 1, 3>(s, step);
  }
}

}  // namespace

void Av1DeblockSamples(NAv1Decoder* d, int32_t x, int32_t y, int32_t plane, int32_t limit, int32_t blimit,
                       int32_t thresh, int32_t dx, int32_t dy, int32_t filterSize) {
  int64_t stride = d->planeStride[plane];
  uint16_t* s = d->CurrFrame[plane] + y * stride + x;
  int64_t step = dy ? stride : 1;
  auto q = [&](int32_t k) { return static_cast<int32_t>(s[k * step]); };
  auto p = [&](int32_t k) { return static_cast<int32_t>(s[-(k + 1) * step]); };
  int32_t shift = d->seq.BitDepth - 8;
  bool hevMask = Abs(p(1) - p(0)) > (thresh << shift) || Abs(q(1) - q(0)) > (thresh << shift);
  int32_t filterLen = filterSize == 4 ? 4 : plane != 0 ? 6 : filterSize == 8 ? 8 : 16;
  int32_t limitBd = limit << shift, blimitBd = blimit << shift;
  bool mask = Abs(p(1) - p(0)) > limitBd || Abs(q(1) - q(0)) > limitBd ||
              Abs(p(0) - q(0)) * 2 + Abs(p(1) - q(1)) / 2 > blimitBd;
  if (filterLen >= 6) mask = mask || Abs(p(2) - p(1)) > limitBd || Abs(q(2) - q(1)) > limitBd;
  if (filterLen >= 8) mask = mask || Abs(p(3) - p(2)) > limitBd || Abs(q(3) - q(2)) > limitBd;
  if (mask) return;
  int32_t flatBd = 1 << shift;
  bool flat = false, flat2 = false;
  if (filterSize >= 8) {
    flat = !(Abs(p(1) - p(0)) > flatBd || Abs(q(1) - q(0)) > flatBd || Abs(p(2) - p(0)) > flatBd ||
             Abs(q(2) - q(0)) > flatBd);
    if (filterLen >= 8) flat = flat && !(Abs(p(3) - p(0)) > flatBd || Abs(q(3) - q(0)) > flatBd);
  }
  if (filterSize >= 16) {
    flat2 = !(Abs(p(6) - p(0)) > flatBd || Abs(q(6) - q(0)) > flatBd || Abs(p(5) - p(0)) > flatBd ||
              Abs(q(5) - q(0)) > flatBd || Abs(p(4) - p(0)) > flatBd || Abs(q(4) - q(0)) > flatBd);
  }
  if (filterSize == 4 || !flat) {
    NarrowFilter(d, s, step, hevMask);
  } else if (filterSize == 8 || !flat2) {
    WideFilter(s, step, plane, 3);
  } else {
    WideFilter(s, step, plane, 4);
  }
}

void Av1DeblockEdge(NAv1Decoder* d, int32_t plane, int32_t pass, int32_t row, int32_t col) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t dx = pass == 0 ? 1 : 0, dy = pass == 0 ? 0 : 1;
  int32_t x = col * 4, y = row * 4;
  row |= subY;
  col |= subX;
  if (x >= d->FrameWidth || y >= d->FrameHeight) return;
  if ((pass == 0 && x == 0) || (pass == 1 && y == 0)) return;
  int32_t xP = x >> subX, yP = y >> subY;
  int32_t prevRow = row - (dy << subY), prevCol = col - (dx << subX);
  int32_t miSize = d->MiSizes[At(d, row, col)];
  int32_t planeSize = Av1::Subsampled_Size[miSize][subX][subY];
  if (planeSize >= Av1::BLOCK_INVALID) return;
  int32_t txSz = d->LoopfilterTxSizes[plane][At(d, row >> subY, col >> subX)];
  int32_t prevTxSz = d->LoopfilterTxSizes[plane][At(d, prevRow >> subY, prevCol >> subX)];
  bool isTxEdge = pass == 0 ? xP % Av1::Tx_Width[txSz] == 0 : yP % Av1::Tx_Height[txSz] == 0;
  if (!isTxEdge) return;  // intra blocks filter every transform edge
  int32_t baseSize = pass == 0 ? (Av1::Tx_Width[prevTxSz] < Av1::Tx_Width[txSz] ? Av1::Tx_Width[prevTxSz] : Av1::Tx_Width[txSz])
                               : (Av1::Tx_Height[prevTxSz] < Av1::Tx_Height[txSz] ? Av1::Tx_Height[prevTxSz] : Av1::Tx_Height[txSz]);
  int32_t filterSize = plane == 0 ? (baseSize < 16 ? baseSize : 16) : (baseSize < 8 ? baseSize : 8);
  int32_t lvl = FilterLevel(d, row, col, plane, pass);
  if (lvl == 0) lvl = FilterLevel(d, prevRow, prevCol, plane, pass);
  if (lvl == 0) return;
  int32_t sharpness = d->loop_filter_sharpness;
  int32_t shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
  int32_t limit = sharpness > 0 ? Clip3(1, 9 - sharpness, lvl >> shift) : (lvl >> shift > 1 ? lvl >> shift : 1);
  int32_t blimit = 2 * (lvl + 2) + limit;
  int32_t thresh = lvl >> 4;
  for (int32_t i = 0; i < 4; i++) {
    Av1DeblockSamples(d, xP + dy * i, yP + dx * i, plane, limit, blimit, thresh, dx, dy, filterSize);
  }
}

void Av1Deblock(NAv1Decoder* d) {
  if (d->CodedLossless || d->allow_intrabc) return;
  if (!d->loop_filter_level[0] && !d->loop_filter_level[1]) return;
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    // Luma runs both passes even when one of its frame levels is 0: the intra reference delta (or a
    // block's delta or segment feature) can still lift that pass's level above 0.
    if (plane != 0 && d->loop_filter_level[plane + 1] == 0) continue;
    int32_t rowStep = plane == 0 ? 1 : 1 << d->seq.subsampling_y;
    int32_t colStep = plane == 0 ? 1 : 1 << d->seq.subsampling_x;
    for (int32_t pass = 0; pass < 2; pass++) {
      for (int32_t row = 0; row < d->MiRows; row += rowStep) {
        for (int32_t col = 0; col < d->MiCols; col += colStep) Av1DeblockEdge(d, plane, pass, row, col);
      }
    }
  }
}
