// The per-frame buffers of the decoder record: grids with one entry per 4x4 block, the entropy
// contexts, the sample planes and the loop-restoration unit arrays.
#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1Decoder.h"
#include "image/avif/NAv1Tables.h"

namespace {

constexpr int64_t kMaxGridEntries = int64_t(1) << 25;
constexpr int64_t kMaxPlaneSamples = int64_t(1) << 29;

template <typename T>
bool Grid(T*& p, int64_t count) {
  p = static_cast<T*>(MemCalloc(static_cast<int32_t>(count), sizeof(T)));
  return p != nullptr;
}

template <typename T>
void Drop(T*& p) {
  MemFree(p);
  p = nullptr;
}

// A plane's byte array, rows of `stride` samples. Decoding writes every sample of the mode-info grid
// (gridW x gridH) before any is read, so only the margin past it is cleared: memory the heap hands back
// from earlier use would otherwise be cleared in a pass over every page of the plane, only to be written
// again. The margin holds zeros and what the decoder wrote there, as before. With `whole` the plane is
// cleared whole, by the heap's zeroing allocation (which skips memory fresh from the system): a frame
// with intra block copy, whose vectors in a non-conforming stream may read grid samples not decoded yet
// (they must not show memory of earlier use), and an upscaled frame, which is written past the grid.
bool PlaneBytes(NByteArray* a, int64_t stride, int64_t rows, int64_t gridW, int64_t gridH, bool whole) {
  size_t n = sizeof(uint16_t) * static_cast<size_t>(stride * rows);
  void* block = whole ? MemCalloc(1, sizeof(NByteArrayHeader) + n) : MemAlloc(sizeof(NByteArrayHeader) + n);
  NByteArrayHeader* h = static_cast<NByteArrayHeader*>(block);
  if (!h) return false;
  h->count = 1;
  h->size = static_cast<int32_t>(n);
  uint16_t* samples = reinterpret_cast<uint16_t*>(h + 1);
  if (!whole) {
    for (int64_t y = 0; y < gridH; y++) {
      memset(samples + y * stride + gridW, 0, sizeof(uint16_t) * static_cast<size_t>(stride - gridW));
    }
    memset(samples + gridH * stride, 0, sizeof(uint16_t) * static_cast<size_t>((rows - gridH) * stride));
  }
  BytesAdoptRep(a, reinterpret_cast<uint8_t*>(samples));
  return true;
}

int32_t RoundUp32(int32_t v) { return (v + 31) & ~31; }

int32_t CountUnits(int32_t unitSize, int32_t frameSize) {
  int32_t n = (frameSize + (unitSize >> 1)) / unitSize;
  return n < 1 ? 1 : n;
}

bool AllocPlanes(NAv1Decoder* d, bool second) {
  int32_t planes = d->seq.NumPlanes;
  for (int32_t p = 0; p < planes; p++) {
    int32_t subX = p ? d->seq.subsampling_x : 0;
    int32_t subY = p ? d->seq.subsampling_y : 0;
    int64_t width = 4 * static_cast<int64_t>(d->miStride);
    if (width < d->UpscaledWidth) width = d->UpscaledWidth;
    int64_t stride = (width >> subX) + 64;
    int64_t rows = ((4 * static_cast<int64_t>(d->miRows)) >> subY) + 64;
    if (stride * rows > kMaxPlaneSamples) return false;
    d->planeStride[p] = static_cast<int32_t>(stride);
    d->planeRows[p] = static_cast<int32_t>(rows);
    int64_t gridW = (4 * static_cast<int64_t>(d->MiCols)) >> subX;
    int64_t gridH = (4 * static_cast<int64_t>(d->MiRows)) >> subY;
    bool whole = d->allow_intrabc || d->use_superres;
    if (!PlaneBytes(&d->frameBytes[p], stride, rows, gridW, gridH, whole)) return false;
    d->CurrFrame[p] = reinterpret_cast<uint16_t*>(BytesChars(&d->frameBytes[p]));
    if (!second) continue;
    if (!PlaneBytes(&d->filteredBytes[p], stride, rows, gridW, gridH, whole)) return false;
    d->FilteredFrame[p] = reinterpret_cast<uint16_t*>(BytesChars(&d->filteredBytes[p]));
  }
  return true;
}

bool AllocRestorationUnits(NAv1Decoder* d) {
  if (!d->UsesLr) return true;
  for (int32_t p = 0; p < d->seq.NumPlanes; p++) {
    if (d->FrameRestorationType[p] == Av1::RESTORE_NONE) continue;
    int32_t subX = p ? d->seq.subsampling_x : 0;
    int32_t subY = p ? d->seq.subsampling_y : 0;
    int32_t size = d->LoopRestorationSize[p];
    d->lrUnitRows[p] = CountUnits(size, (d->FrameHeight + ((1 << subY) >> 1)) >> subY);
    d->lrUnitCols[p] = CountUnits(size, (d->UpscaledWidth + ((1 << subX) >> 1)) >> subX);
    int64_t units = static_cast<int64_t>(d->lrUnitRows[p]) * d->lrUnitCols[p];
    if (!Grid(d->LrType[p], units) || !Grid(d->LrWiener[p], units) || !Grid(d->LrSgrSet[p], units) ||
        !Grid(d->LrSgrXqd[p], units)) {
      return false;
    }
  }
  return true;
}

bool AllocGrids(NAv1Decoder* d, int64_t n) {
  if (!Grid(d->MiSizes, n) || !Grid(d->Skips, n) || !Grid(d->SegmentIds, n) || !Grid(d->IsInters, n) ||
      !Grid(d->YModes, n) || !Grid(d->UVModes, n) || !Grid(d->InterTxSizes, n) || !Grid(d->TxTypes, n) ||
      !Grid(d->cdef_idx, n) || !Grid(d->DeltaLFs, n) || !Grid(d->Mvs, n)) {
    return false;
  }
  memset(d->cdef_idx, 255, static_cast<size_t>(n));
  if (!Grid(d->deblockEdges, 4 * (static_cast<int64_t>(d->miStride) + 3))) return false;
  if (d->allow_screen_content_tools) {
    for (int32_t i = 0; i < 2; i++) {
      if (!Grid(d->AbovePaletteSizes[i], d->miStride) || !Grid(d->AbovePaletteColors[i], d->miStride) ||
          !Grid(d->LeftPaletteSizes[i], d->miRows) || !Grid(d->LeftPaletteColors[i], d->miRows)) {
        return false;
      }
    }
  }
  for (int32_t p = 0; p < d->seq.NumPlanes; p++) {
    if (!Grid(d->LoopfilterTxSizes[p], n) || !Grid(d->AboveLevelContext[p], d->miStride) ||
        !Grid(d->AboveDcContext[p], d->miStride) || !Grid(d->LeftLevelContext[p], d->miRows) ||
        !Grid(d->LeftDcContext[p], d->miRows)) {
      return false;
    }
  }
  return true;
}

}  // namespace

void Av1FreeFrameBuffers(NAv1Decoder* d) {
  Drop(d->cdfs.frame);
  Drop(d->cdfs.tile);
  Drop(d->cdfs.saved);
  d->cdfs.savedValid = false;
  Drop(d->MiSizes);
  Drop(d->Skips);
  Drop(d->SegmentIds);
  Drop(d->IsInters);
  Drop(d->YModes);
  Drop(d->UVModes);
  Drop(d->InterTxSizes);
  Drop(d->TxTypes);
  Drop(d->cdef_idx);
  Drop(d->DeltaLFs);
  Drop(d->Mvs);
  Drop(d->deblockEdges);
  for (int32_t i = 0; i < 2; i++) {
    Drop(d->AbovePaletteSizes[i]);
    Drop(d->AbovePaletteColors[i]);
    Drop(d->LeftPaletteSizes[i]);
    Drop(d->LeftPaletteColors[i]);
  }
  for (int32_t p = 0; p < 3; p++) {
    Drop(d->LoopfilterTxSizes[p]);
    Drop(d->AboveLevelContext[p]);
    Drop(d->AboveDcContext[p]);
    Drop(d->LeftLevelContext[p]);
    Drop(d->LeftDcContext[p]);
    BytesRelease(&d->frameBytes[p]);
    d->CurrFrame[p] = nullptr;
    BytesRelease(&d->filteredBytes[p]);
    d->FilteredFrame[p] = nullptr;
    Drop(d->LrType[p]);
    Drop(d->LrWiener[p]);
    Drop(d->LrSgrSet[p]);
    Drop(d->LrSgrXqd[p]);
    d->planeStride[p] = d->planeRows[p] = 0;
    d->lrUnitRows[p] = d->lrUnitCols[p] = 0;
  }
}

bool Av1AllocFrameBuffers(NAv1Decoder* d) {
  Av1FreeFrameBuffers(d);
  d->miStride = RoundUp32(d->MiCols) + 8;
  d->miRows = RoundUp32(d->MiRows) + 8;
  int64_t n = static_cast<int64_t>(d->miStride) * d->miRows;
  if (d->MiCols <= 0 || d->MiRows <= 0 || n > kMaxGridEntries) return false;
  d->cdfs.frame = static_cast<NAv1CdfContext*>(MemAlloc(sizeof(NAv1CdfContext)));
  d->cdfs.tile = static_cast<NAv1CdfContext*>(MemAlloc(sizeof(NAv1CdfContext)));
  d->cdfs.saved = static_cast<NAv1CdfContext*>(MemAlloc(sizeof(NAv1CdfContext)));
  if (!d->cdfs.frame || !d->cdfs.tile || !d->cdfs.saved) return false;
  // A second set only for a filter that writes one: without them the picture is the deblocked frame.
  bool second = Av1CdefApplies(d) || d->UsesLr || d->use_superres;
  return AllocGrids(d, n) && AllocPlanes(d, second) && AllocRestorationUnits(d);
}
