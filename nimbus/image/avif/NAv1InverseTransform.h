#pragma once
// The inverse transforms: 1-D kernels on a 64-entry working array and the 2-D process from the
// decoder's Dequant into its Residual.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// n is log2 of the length, r the clamp range in bits of the butterfly and Hadamard stages.
void Av1InverseDct(int32_t* T, int32_t n, int32_t r);       // n = 2..6
void Av1InverseAdst(int32_t* T, int32_t n, int32_t r);      // n = 2..4
void Av1InverseIdentity(int32_t* T, int32_t n);             // n = 2..5
void Av1InverseWht(int32_t* T, int32_t shift);

// The 2-D inverse transform of d->Dequant (its first d->coefRows rows) into d->Residual for txSz, using
// d->PlaneTxType and d->Lossless.
void Av1InverseTransform(NAv1Decoder* d, int32_t txSz);
