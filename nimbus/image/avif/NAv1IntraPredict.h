#pragma once
// Intra prediction of one transform block from the already reconstructed samples around it.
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
// Filters edge[-1 .. size - 2] in place (edge points at index 0 of an array with room before it).
void Av1FilterEdge(int32_t* edge, int32_t size, int32_t strength);
// Doubles the resolution of edge[-1 .. numPx - 1] into edge[-2 .. 2 numPx - 2].
void Av1UpsampleEdge(int32_t* edge, int32_t numPx, int32_t bitDepth);
