#pragma once
// Intra prediction of one transform block from the already reconstructed samples around it.
//
// The edges are kept as 16-bit samples: every step on them (the edge filter, a convex average; the
// corner filter; the upsampling, clipped to the sample range) stays inside the samples' range. The mode
// kernels (NAv1Dsp) read them from these arrays:
// - above[-1] is the corner, above[0 .. n - 1] the row above; left[-1] the corner, left[0 .. n - 1] the
//   column on the left; upsampling also writes index -2.
// - For the angles below 90 degrees the above edge is repeated past its last entry (the entry a
//   prediction that reaches past the edge takes) for the block's width and kAv1IntraEdgePad entries more,
//   and likewise the left edge for the angles above 180 degrees (the block's height and
//   kAv1IntraEdgePad more), so the kernels read whole vectors from any start before the last entry.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// Predicts the (1 << log2W) x (1 << log2H) samples at (x, y) of the plane with mode (filter intra for
// luma when d->use_filter_intra is set), writing them into d->CurrFrame.
void Av1PredictIntra(NAv1Decoder* d, int32_t plane, int32_t x, int32_t y, bool haveLeft, bool haveAbove,
                     bool haveAboveRight, bool haveBelowLeft, int32_t mode, int32_t log2W, int32_t log2H);

// Whether the above or left neighbour of the current block uses a smooth mode (get_filter_type).
bool Av1IsSmoothNeighbour(const NAv1Decoder* d, int32_t plane);
// The edge filter strength 0..3 for a w x h block, filterType and the angle's distance delta.
int32_t Av1EdgeFilterStrength(int32_t w, int32_t h, int32_t filterType, int32_t delta);
// Filters edge[-1 .. size - 2] in place (edge points at index 0 of an array with room before it); the
// portable kernel of NAv1Dsp's intraFilterEdge.
void Av1FilterEdge(uint16_t* edge, int32_t size, int32_t strength);
// Doubles the resolution of edge[-1 .. numPx - 1] into edge[-2 .. 2 numPx - 2].
void Av1UpsampleEdge(uint16_t* edge, int32_t numPx, int32_t bitDepth);

// The portable mode kernels (NAv1Dsp). out is the block's first sample, rows stride apart; w and h are
// the block's size (4 .. 64).
//
// DC: edges has bit 0 set when the above edge exists and bit 1 when the left one does.
void Av1IntraDcPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t log2W,
                        int32_t log2H, int32_t edges, int32_t bitDepth);
void Av1IntraVerticalPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t w, int32_t h);
void Av1IntraHorizontalPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t w, int32_t h);
// SMOOTH_PRED, SMOOTH_V_PRED or SMOOTH_H_PRED.
void Av1IntraSmoothPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left,
                            int32_t log2W, int32_t log2H, int32_t mode);
void Av1IntraPaethPortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                           int32_t h);
// The directional zones: below 90 degrees from the above edge (dx, upsampled when up is 1), between 90
// and 180 from both, above 180 from the left edge.
void Av1IntraZone1Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, int32_t dx, int32_t up, int32_t w,
                           int32_t h);
// The zone 2 and 3 kernels may work in tmp (64 x 64 samples).
void Av1IntraZone2Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t dx,
                           int32_t dy, int32_t upAbove, int32_t upLeft, int32_t w, int32_t h, uint16_t* tmp);
void Av1IntraZone3Portable(uint16_t* out, ptrdiff_t stride, const uint16_t* left, int32_t dy, int32_t up, int32_t w,
                           int32_t h, uint16_t* tmp);
// Filter intra with the mode's taps, 4 x 2 cells in raster order.
void Av1IntraRecursivePortable(uint16_t* out, ptrdiff_t stride, const uint16_t* above, const uint16_t* left, int32_t w,
                               int32_t h, int32_t filterMode, int32_t bitDepth);

// The smooth modes' weights for a block side of 1 << log2Size samples (4 .. 64).
const uint8_t* Av1SmoothWeights(int32_t log2Size);
// The directional modes' interpolation of two edge entries: Round2(a (32 - shift) + b shift, 5).
inline uint16_t Av1IntraInterpolate(int32_t a, int32_t b, int32_t shift) {
  return static_cast<uint16_t>((a * (32 - shift) + b * shift + 16) >> 5);
}

// Entries repeated past an edge's end, beyond the block's size, for the zone kernels' whole-vector reads.
constexpr int32_t kAv1IntraEdgePad = 16;
