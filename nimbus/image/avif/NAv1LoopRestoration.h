#pragma once
// Loop restoration (Wiener and self-guided filters) of the second plane set, per restoration unit, in
// place, stripe by stripe.
#include <stddef.h>
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// False when its work area cannot be allocated (nothing is then left allocated).
bool Av1LoopRestoration(NAv1Decoder* d);

// The work area of one frame's restoration: a stripe's padded source, the Wiener intermediate rows and
// the self-guided filter's statistics.
struct NAv1RestorationWork {
  uint8_t* area;  // null when the frame is not restored
  uint16_t* source;
  int16_t* inter;
  int32_t* rings;  // per box-filter pass: three rows of A and three of B
  int32_t* flt[2];
  int32_t* scratch;  // two rows of window column sums
  int32_t width;     // samples per row of the widest plane, pads and slack included
};

// Av1LoopRestoration in pieces: Av1RestorationBegin (false when the work area cannot be allocated, with
// nothing left allocated), Av1RestoreStripe for stripes 0, 1, ... (stripe s: luma rows 64 s - 8 ..
// 64 s + 55) once the CDEF output of their rows and the deblocked frame 3 rows below them are final, and
// Av1RestorationEnd.
bool Av1RestorationBegin(NAv1Decoder* d, NAv1RestorationWork* work);
void Av1RestoreStripe(NAv1Decoder* d, int32_t stripe, NAv1RestorationWork* work);
void Av1RestorationEnd(NAv1RestorationWork* work);

// The self-guided filter's A for z = 0..255 (z above 255 gives 256, as 255 does): 1 at 0, else
// (256 z + z / 2) / (z + 1).
struct NAv1SgrTable {
  int32_t a[256];
};
constexpr NAv1SgrTable Av1MakeSgrTable() {
  NAv1SgrTable t = {};
  for (int32_t z = 0; z < 256; z++) t.a[z] = z == 0 ? 1 : z == 255 ? 256 : ((z << 8) + z / 2) / (z + 1);
  return t;
}
inline constexpr NAv1SgrTable kAv1SgrA = Av1MakeSgrTable();

// The filters' row kernels (NAv1Dsp holds each processor's). Source rows may be read up to 19 samples
// past the last one a window reaches (the stripe rows' pads have them); only the w outputs asked for are
// written, except by wienerRow, whose output row has room for 16 more.
//
// The Wiener filter's horizontal pass over one row: out[c] is the 7-tap filter f of in[c - 3 .. c + 3],
// rounded by InterRound0 and clamped to the intermediate range.
void Av1WienerRowPortable(int16_t* out, const uint16_t* in, int32_t w, const int16_t* f, int32_t bitDepth);
// Its vertical pass: out[c] is the 7-tap filter f of in[c], in[c + inStride], .. in[c + 6 inStride], rounded
// by InterRound1 and clipped to the samples' range.
void Av1WienerColumnPortable(uint16_t* out, const int16_t* in, ptrdiff_t inStride, int32_t w, const int16_t* f,
                             int32_t bitDepth);
// The self-guided filter's box statistics of w positions of a row: A[i] and B[i] of the (2r + 1)-square
// window whose top-left sample is src[i] (rows srcStride apart), with s and oneOverN of the pass.
void Av1SgrBoxRowPortable(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t r,
                          uint32_t s, int32_t oneOverN, int32_t bitDepth, int32_t* scratch);
// The self-guided filter's weighting of one output row: out[j] from the A and B statistics of the rows
// above, at and below it (a0, a1, a2, each readable at -1 .. w; B of each row bOffset entries after its
// A) around position j and the sample src[j]. The radius-2 pass weighs 5 6 5 from the row itself on odd
// rows and from the two rows beside on even rows; the radius-1 pass weighs 3 4 3 / 4 4 4 / 3 4 3.
constexpr int32_t kAv1SgrWeights565Odd = 0;
constexpr int32_t kAv1SgrWeights565Even = 1;
constexpr int32_t kAv1SgrWeights343 = 2;
void Av1SgrWeightRowPortable(int32_t* out, const int32_t* a0, const int32_t* a1, const int32_t* a2, ptrdiff_t bOffset,
                             const uint16_t* src, int32_t w, int32_t kind);
// The projection of one row: out[j] is the sample src[j] (shifted up by 4) weighed by own plus the two
// passes' outputs f0[j] and f1[j] weighed by k0 and k1, rounded by 11 bits and clipped to the samples'
// range.
void Av1SgrProjectRowPortable(uint16_t* out, const uint16_t* src, const int32_t* f0, const int32_t* f1, int32_t w,
                              int32_t own, int32_t k0, int32_t k1, int32_t bitDepth);
