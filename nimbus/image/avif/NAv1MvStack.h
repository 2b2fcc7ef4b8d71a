#pragma once
// The vector of an intra-block-copy block: the candidate stack built from the vectors of neighbouring
// block-copy blocks, the predicted vector chosen from it and the coded difference added to it.
#include <stdint.h>

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// Candidate vectors (row, column in 1/8 samples) with their weights, at most 8.
struct NAv1MvStack {
  int32_t NumMvFound;
  int32_t RefStackMv[8][2];
  int32_t WeightStack[8];
};

// Adds the vector of the block at (row, column) when that block is a block copy: an equal vector gains
// the weight, a new one is appended while there is room.
void Av1AddRefMvCandidate(NAv1MvStack* stack, const NAv1Decoder* d, int32_t row, int32_t column, int32_t weight);
// The row deltaRow units above the block, in steps of the neighbouring block widths.
void Av1ScanRow(NAv1MvStack* stack, const NAv1Decoder* d, int32_t deltaRow);
// The column deltaCol units left of the block, in steps of the neighbouring block heights.
void Av1ScanCol(NAv1MvStack* stack, const NAv1Decoder* d, int32_t deltaCol);
// One coded vector component (0 row, 1 column) with the CDFs of vector context mvCtx; whole samples only,
// as intra frames always force integer vectors.
int32_t Av1ReadMvComponent(NAv1Decoder* d, NAv1BitReader* r, int32_t mvCtx, int32_t comp);
// Sets d->Mv for the current block: the stack's predicted vector plus the coded difference.
void Av1FindMvStackIntrabc(NAv1Decoder* d, NAv1BitReader* r);
