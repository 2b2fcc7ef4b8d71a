#include "image/avif/NAv1Deblock.h"

#include <string.h>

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

void NarrowFilter(int32_t bd, uint16_t* s, int64_t step, bool hevMask) {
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


// One line across an edge: s is the first sample past the edge, step the distance between taps.
void FilterLine(uint16_t* s, int64_t step, int32_t plane, int32_t bitDepth, int32_t limit, int32_t blimit,
                int32_t thresh, int32_t filterSize) {
  auto q = [&](int32_t k) { return static_cast<int32_t>(s[k * step]); };
  auto p = [&](int32_t k) { return static_cast<int32_t>(s[-(k + 1) * step]); };
  int32_t shift = bitDepth - 8;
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
    NarrowFilter(bitDepth, s, step, hevMask);
  } else if (filterSize == 8 || !flat2) {
    WideFilter(s, step, plane, 3);
  } else {
    WideFilter(s, step, plane, 4);
  }
}

// The limits of a filter level.
NAv1EdgeFilter LevelFilter(int32_t lvl, int32_t sharpness, int32_t filterSize) {
  int32_t shift = sharpness > 4 ? 2 : sharpness > 0 ? 1 : 0;
  int32_t limit = sharpness > 0 ? Clip3(1, 9 - sharpness, lvl >> shift) : (lvl >> shift > 1 ? lvl >> shift : 1);
  NAv1EdgeFilter f;
  f.size = static_cast<uint8_t>(filterSize);
  f.limit = static_cast<uint8_t>(limit);
  f.blimit = static_cast<uint8_t>(2 * (lvl + 2) + limit);
  f.thresh = static_cast<uint8_t>(lvl >> 4);
  return f;
}

// The edges of one plane and pass, walked by 4 x 4 units of the plane.
struct EdgeWalk {
  const NAv1Decoder* d;
  int32_t plane, pass, subX, subY;
  int32_t unitRows, unitCols;
  // Without block deltas or segment features every block of the plane and pass has one level.
  bool uniform;
  int32_t uniformLevel;
};

EdgeWalk StartWalk(const NAv1Decoder* d, int32_t plane, int32_t pass) {
  EdgeWalk w;
  w.d = d;
  w.plane = plane;
  w.pass = pass;
  w.subX = plane ? d->seq.subsampling_x : 0;
  w.subY = plane ? d->seq.subsampling_y : 0;
  w.unitRows = (d->MiRows + (1 << w.subY) - 1) >> w.subY;
  w.unitCols = (d->MiCols + (1 << w.subX) - 1) >> w.subX;
  w.uniform = !d->delta_lf_present && !d->segmentation_enabled;
  w.uniformLevel = w.uniform ? FilterLevel(d, 0, 0, plane, pass) : 0;
  return w;
}

// The filter size of an edge between transform blocks of these sizes across it (extent: their widths
// for a vertical edge, heights for a horizontal one).
int32_t EdgeSize(const EdgeWalk& w, const uint8_t* extent, int32_t txSz, int32_t prevTxSz) {
  int32_t baseSize = extent[prevTxSz] < extent[txSz] ? extent[prevTxSz] : extent[txSz];
  int32_t maxSize = w.plane == 0 ? 16 : 8;
  return baseSize < maxSize ? baseSize : maxSize;
}

// Whether the block whose last luma unit is (row, col) has a part in this plane (a chroma unit's block
// information comes from the last luma unit it covers), and its level.
bool BlockLevel(const EdgeWalk& w, int32_t row, int32_t col, int32_t* lvl) {
  const NAv1Decoder* d = w.d;
  if (Av1::Subsampled_Size[d->MiSizes[At(d, row, col)]][w.subX][w.subY] >= Av1::BLOCK_INVALID) return false;
  *lvl = w.uniform ? w.uniformLevel : FilterLevel(d, row, col, w.plane, w.pass);
  return true;
}

// The filter of the unit's edge on its left side (pass 0).
NAv1EdgeFilter LeftEdge(const EdgeWalk& w, int32_t ur, int32_t uc) {
  NAv1EdgeFilter none = {0, 0, 0, 0};
  const NAv1Decoder* d = w.d;
  if (uc == 0 || ((uc << w.subX) << 2) >= d->FrameWidth || ((ur << w.subY) << 2) >= d->FrameHeight) return none;
  int32_t row = (ur << w.subY) | w.subY, col = (uc << w.subX) | w.subX;
  int32_t lvl = 0;
  if (!BlockLevel(w, row, col, &lvl)) return none;
  const uint8_t* txSizes = d->LoopfilterTxSizes[w.plane];
  int32_t txSz = txSizes[At(d, ur, uc)];
  if ((uc * 4) & (Av1::Tx_Width[txSz] - 1)) return none;  // inside a transform block
  // A block of level 0 takes the level of the block on its left.
  if (lvl == 0 && !w.uniform) lvl = FilterLevel(d, row, col - (1 << w.subX), w.plane, w.pass);
  if (lvl == 0) return none;
  return LevelFilter(lvl, d->loop_filter_sharpness, EdgeSize(w, Av1::Tx_Width, txSz, txSizes[At(d, ur, uc - 1)]));
}

// The filters of the top edges of units begin .. end - 1 of row ur (pass 1), which start one transform
// block of size txSz. They share its block, so its level is found once, and a filter is worked out again
// only where the size of the transform block above changes it.
void TopEdges(const EdgeWalk& w, int32_t ur, int32_t begin, int32_t end, int32_t txSz, NAv1EdgeFilter* f) {
  const NAv1Decoder* d = w.d;
  if (((ur << w.subY) << 2) >= d->FrameHeight) return;
  int32_t unitsInside = (d->FrameWidth + (4 << w.subX) - 1) / (4 << w.subX);  // units that start inside the frame
  if (end > unitsInside) end = unitsInside;
  if (begin >= end) return;
  int32_t row = (ur << w.subY) | w.subY;
  int32_t lvl = 0;
  if (!BlockLevel(w, row, (begin << w.subX) | w.subX, &lvl) || (lvl == 0 && w.uniform)) return;
  const uint8_t* above = d->LoopfilterTxSizes[w.plane] + At(d, ur - 1, 0);
  NAv1EdgeFilter filter = {0, 0, 0, 0};
  for (int32_t k = begin; k < end; k++) {
    int32_t size = EdgeSize(w, Av1::Tx_Height, txSz, above[k]);
    if (lvl == 0) {
      // A block of level 0 takes, unit by unit, the level of the block above.
      int32_t upper = FilterLevel(d, row - (1 << w.subY), (k << w.subX) | w.subX, w.plane, w.pass);
      if (upper) f[k] = LevelFilter(upper, d->loop_filter_sharpness, size);
      continue;
    }
    if (size != filter.size) filter = LevelFilter(lvl, d->loop_filter_sharpness, size);
    f[k] = filter;
  }
}

// The filters of the edges of one unit row into f[0 .. unitCols - 1] (size 0 where there is none, and
// in the 3 entries after them). Transform blocks are aligned to their size, so the walk steps from one
// transform block to the next: the vertical edges are their left sides, the horizontal ones their tops
// where they start on this row.
void RowEdges(const EdgeWalk& w, int32_t ur, NAv1EdgeFilter* f) {
  memset(f, 0, sizeof(NAv1EdgeFilter) * static_cast<size_t>(w.unitCols + 3));
  if (w.pass == 1 && ur == 0) return;
  const uint8_t* txSizes = w.d->LoopfilterTxSizes[w.plane] + At(w.d, ur, 0);
  for (int32_t uc = w.pass == 0 ? 1 : 0; uc < w.unitCols;) {
    int32_t txSz = txSizes[uc];
    int32_t span = Av1::Tx_Width[txSz] >> 2;
    int32_t next = (uc | (span - 1)) + 1;
    if (w.pass == 0) {
      if ((uc & (span - 1)) == 0) f[uc] = LeftEdge(w, ur, uc);
    } else if ((ur & ((Av1::Tx_Height[txSz] >> 2) - 1)) == 0) {
      TopEdges(w, ur, uc, next < w.unitCols ? next : w.unitCols, txSz, f);
    }
    uc = next;
  }
}

bool AnyEdge(const NAv1EdgeFilter* f) { return (f[0].size | f[1].size | f[2].size | f[3].size) != 0; }

// The edges of the plane's 4 x 4 unit rows first .. end - 1 (first a multiple of 4).
void DeblockPlanePass(NAv1Decoder* d, int32_t plane, int32_t pass, int32_t first, int32_t end) {
  EdgeWalk w = StartWalk(d, plane, pass);
  if (end > w.unitRows) end = w.unitRows;
  int64_t stride = d->planeStride[plane];
  uint16_t* frame = d->CurrFrame[plane];
  auto filter = d->dsp->deblockLines;
  int32_t chroma = plane != 0, bitDepth = d->seq.BitDepth;
  // Edges of one pass never reach each other's samples, so they may be filtered in any order: here in
  // runs of four units along each edge.
  int32_t rowLength = w.unitCols + 3;
  NAv1EdgeFilter* rows = d->deblockEdges;
  if (pass == 0) {
    for (int32_t ur = first; ur < end; ur += 4) {
      for (int32_t k = 0; k < 4; k++) {
        if (ur + k < end) {
          RowEdges(w, ur + k, rows + k * rowLength);
        } else {
          memset(rows + k * rowLength, 0, sizeof(NAv1EdgeFilter) * static_cast<size_t>(rowLength));
        }
      }
      for (int32_t uc = 1; uc < w.unitCols; uc++) {
        NAv1EdgeFilter f[4] = {rows[uc], rows[rowLength + uc], rows[2 * rowLength + uc], rows[3 * rowLength + uc]};
        if (AnyEdge(f)) filter(frame + ur * 4 * stride + uc * 4, stride, 1, f, chroma, bitDepth);
      }
    }
    return;
  }
  for (int32_t ur = first > 1 ? first : 1; ur < end; ur++) {
    RowEdges(w, ur, rows);
    for (int32_t uc = 0; uc < w.unitCols; uc += 4) {
      if (AnyEdge(rows + uc)) filter(frame + ur * 4 * stride + uc * 4, stride, 0, rows + uc, chroma, bitDepth);
    }
  }
}

}  // namespace

void Av1DeblockLinesPortable(uint16_t* s, ptrdiff_t stride, int32_t vertical, const NAv1EdgeFilter* f,
                             int32_t chroma, int32_t bitDepth) {
  int64_t lineStep = vertical ? stride : 1, tapStep = vertical ? 1 : stride;
  for (int32_t k = 0; k < 4; k++) {
    if (!f[k].size) continue;
    for (int32_t i = 0; i < 4; i++) {
      FilterLine(s + (4 * k + i) * lineStep, tapStep, chroma, bitDepth, f[k].limit, f[k].blimit, f[k].thresh, f[k].size);
    }
  }
}

void Av1Deblock(NAv1Decoder* d) { Av1DeblockRows(d, 0, d->MiRows); }

void Av1DeblockRows(NAv1Decoder* d, int32_t miRow, int32_t miRowEnd) {
  if (d->CodedLossless || d->allow_intrabc) return;
  if (!d->loop_filter_level[0] && !d->loop_filter_level[1]) return;
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    // Luma runs both passes even when one of its frame levels is 0: the intra reference delta (or a
    // block's delta or segment feature) can still lift that pass's level above 0.
    if (plane != 0 && d->loop_filter_level[plane + 1] == 0) continue;
    int32_t subY = plane ? d->seq.subsampling_y : 0;
    int32_t first = miRow >> subY, end = (miRowEnd + subY) >> subY;
    for (int32_t pass = 0; pass < 2; pass++) DeblockPlanePass(d, plane, pass, first, end);
  }
}
