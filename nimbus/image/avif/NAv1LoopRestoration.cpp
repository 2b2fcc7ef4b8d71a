#include "image/avif/NAv1LoopRestoration.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1Dsp.h"
#include "image/avif/NAv1Tables.h"

// The frame is restored stripe by stripe (64 luma rows, the first 8 fewer), and in each stripe unit by
// unit: within a stripe every 4 x 4 block of a unit reads its source samples by the same rules, so a
// unit's part of the stripe is filtered as one rectangle. Each unit's source is copied first into the
// stripe's padded buffer (its rows and 3 more above and below as the stripe rules give them, columns
// clamped to the plane; units left as they are are not copied): the filters then read nothing of the
// second plane set outside the stripe's own rows, so they write their results over it in place, row band
// by row band, and the frame is touched once.

namespace {

constexpr int32_t kPad = 3;          // taps each side: 3 for Wiener, 2 + 1 for the self-guided boxes
constexpr int32_t kMaxStripe = 64;   // plane rows of a stripe at most
constexpr int32_t kSlack = 16;       // samples past each row end, so vector loads may run over

// The padded source of one stripe of a plane.
struct Stripe {
  int32_t top, bottom;  // the plane rows filtered: top .. bottom - 1
  int32_t planeEndX, planeEndY;
  int32_t stride;
  uint16_t* rows;       // row y (top - 3 .. bottom + 2), column x (-3 .. planeEndX + 3) at At(y, x)
  const uint16_t* At(int32_t y, int32_t x) const { return rows + (y - top + kPad) * stride + x + kPad; }
};

using Work = NAv1RestorationWork;

int32_t Clip1(int32_t v, int32_t bitDepth) {
  int32_t hi = (1 << bitDepth) - 1;
  return v < 0 ? 0 : v > hi ? hi : v;
}

// The source row of plane row y in the stripe that starts at stripeStartY, as the restoration reads it:
// the stripe's own rows from the CDEF output, rows above and below it from the deblocked frame, no more
// than two rows beyond the stripe.
const uint16_t* SourceRow(const NAv1Decoder* d, int32_t plane, int32_t y, int32_t stripeStartY, int32_t stripeEndY,
                          int32_t planeEndY) {
  int64_t stride = d->planeStride[plane];
  y = y < 0 ? 0 : y > planeEndY ? planeEndY : y;
  if (y < stripeStartY) {
    y = y > stripeStartY - 2 ? y : stripeStartY - 2;
    return d->CurrFrame[plane] + y * stride;
  }
  if (y > stripeEndY) {
    y = y < stripeEndY + 2 ? y : stripeEndY + 2;
    return d->CurrFrame[plane] + y * stride;
  }
  return d->FilteredFrame[plane] + y * stride;
}

// Copies the stripe's source columns begin .. end - 1 (past the plane's edges its first and last samples
// repeated). Only the columns around restored units are taken: a unit reads kPad columns each side of it
// and its vector loads run up to kSlack more.
void FillStripe(const NAv1Decoder* d, int32_t plane, int32_t stripeStartY, int32_t stripeEndY, Stripe* s,
                int32_t begin, int32_t end) {
  // The plane's own columns among them: inBegin .. inEnd - 1 (none where the span lies past the plane's
  // end, as the last one of a narrow last unit can).
  int32_t inBegin = begin > 0 ? begin : 0;
  int32_t inEnd = end < s->planeEndX + 1 ? end : s->planeEndX + 1;
  if (inEnd < inBegin) inEnd = inBegin;
  for (int32_t y = s->top - kPad; y < s->bottom + kPad; y++) {
    const uint16_t* from = SourceRow(d, plane, y, stripeStartY, stripeEndY, s->planeEndY);
    uint16_t* to = const_cast<uint16_t*>(s->At(y, 0));
    for (int32_t x = begin; x < inBegin; x++) to[x] = from[0];
    memcpy(to + inBegin, from + inBegin, sizeof(uint16_t) * static_cast<size_t>(inEnd - inBegin));
    for (int32_t x = inEnd; x < end; x++) to[x] = from[s->planeEndX];
  }
}

// Wiener: the horizontal 7-tap pass over the rectangle's rows and 3 more above and below, then the
// vertical one.
void Wiener(const NAv1Decoder* d, int32_t plane, int64_t unit, const Stripe& s, int32_t x0, int32_t x1, Work* work) {
  int32_t bitDepth = d->seq.BitDepth;
  int16_t filter[2][7];
  for (int32_t pass = 0; pass < 2; pass++) {
    int16_t* f = filter[pass];
    f[3] = 128;
    for (int32_t i = 0; i < 3; i++) {
      int8_t c = d->LrWiener[plane][unit][pass][i];
      f[i] = f[6 - i] = c;
      f[3] = static_cast<int16_t>(f[3] - 2 * c);
    }
  }
  int32_t w = x1 - x0;
  for (int32_t y = s.top - kPad; y < s.bottom + kPad; y++) {
    d->dsp->wienerRow(work->inter + (y - s.top + kPad) * work->width, s.At(y, x0), w, filter[1], bitDepth);
  }
  int64_t stride = d->planeStride[plane];
  for (int32_t y = s.top; y < s.bottom; y++) {
    d->dsp->wienerColumn(d->FilteredFrame[plane] + y * stride + x0, work->inter + (y - s.top) * work->width, work->width,
                         w, filter[0], bitDepth);
  }
}

// One box-filter pass of the self-guided filter over the rectangle [x0, x1) x [top, bottom) into flt
// (rows of the work area's width): the box statistics A and B of each position around it, kept for three rows at a
// time, then each output's weighted sum of its neighbours' A and B. The radius-2 pass keeps A and B of
// odd rows only, the only ones its weights read.
struct BoxPass {
  int32_t r;
  uint32_t s;
  int32_t oneOverN;
};

void BoxFilter(const NAv1Decoder* d, const Stripe& s, int32_t x0, int32_t x1, int32_t set, int32_t pass, Work* work,
               int32_t* ring, int32_t* flt) {
  int32_t ringStride = work->width;
  BoxPass p;
  p.r = Av1::Sgr_Params[set][pass * 2];
  int64_t eps = Av1::Sgr_Params[set][pass * 2 + 1];
  int64_t n = (2 * p.r + 1) * (2 * p.r + 1);
  int64_t n2e = n * n * eps;
  p.s = static_cast<uint32_t>(((int64_t(1) << Av1::SGRPROJ_MTABLE_BITS) + n2e / 2) / n2e);
  p.oneOverN = static_cast<int32_t>(((int64_t(1) << Av1::SGRPROJ_RECIP_BITS) + n / 2) / n);
  int32_t bitDepth = d->seq.BitDepth;
  int32_t w = x1 - x0;
  // Ring slot of row y: A at ring + slot * 2 * ringStride, B one row after it.
  auto slotA = [&](int32_t y) { return ring + ((y + 3) % 3) * 2 * ringStride; };
  auto wanted = [&](int32_t y) { return pass == 1 || (y & 1); };
  // A and B of row y for the columns x0 - 1 .. x1, from the (2r + 1)-square windows around them.
  auto boxRow = [&](int32_t y) {
    d->dsp->sgrBoxRow(slotA(y), slotA(y) + ringStride, s.At(y - p.r, x0 - 1 - p.r), s.stride, w + 2, p.r, p.s, p.oneOverN,
                      bitDepth, work->scratch);
  };
  for (int32_t y = s.top - 1; y < s.top + 1; y++) {
    if (wanted(y)) boxRow(y);
  }
  for (int32_t y = s.top; y < s.bottom; y++) {
    if (wanted(y + 1)) boxRow(y + 1);
    // The pass-0 weights read only the odd rows' statistics: the odd rows their own row, the even rows
    // the rows above and below.
    int32_t kind = pass == 1 ? kAv1SgrWeights343 : (y & 1) ? kAv1SgrWeights565Odd : kAv1SgrWeights565Even;
    d->dsp->sgrWeightRow(flt + (y - s.top) * ringStride, slotA(y - 1) + 1, slotA(y) + 1, slotA(y + 1) + 1, ringStride,
                         s.At(y, x0), w, kind);
  }
}

void SelfGuided(const NAv1Decoder* d, int32_t plane, int64_t unit, const Stripe& s, int32_t x0, int32_t x1, Work* work) {
  int32_t set = d->LrSgrSet[plane][unit];
  int32_t w = x1 - x0;
  int32_t ringStride = work->width;
  bool r0 = Av1::Sgr_Params[set][0] != 0, r1 = Av1::Sgr_Params[set][2] != 0;
  if (r0) BoxFilter(d, s, x0, x1, set, 0, work, work->rings, work->flt[0]);
  if (r1) BoxFilter(d, s, x0, x1, set, 1, work, work->rings + 6 * ringStride, work->flt[1]);
  int32_t w0 = d->LrSgrXqd[plane][unit][0];
  int32_t w1 = d->LrSgrXqd[plane][unit][1];
  int32_t w2 = (1 << Av1::SGRPROJ_PRJ_BITS) - w0 - w1;
  // A pass that is off contributes the sample itself (its rows are not read).
  int32_t own = w1 + (r0 ? 0 : w0) + (r1 ? 0 : w2);
  const int32_t* f0 = work->flt[r0 ? 0 : 1];
  const int32_t* f1 = work->flt[r1 ? 1 : 0];
  int64_t stride = d->planeStride[plane];
  for (int32_t y = s.top; y < s.bottom; y++) {
    d->dsp->sgrProjectRow(d->FilteredFrame[plane] + y * stride + x0, s.At(y, x0), f0 + (y - s.top) * ringStride,
                          f1 + (y - s.top) * ringStride, w, own, r0 ? w0 : 0, r1 ? w2 : 0, d->seq.BitDepth);
  }
}

void RestorePlaneStripe(NAv1Decoder* d, int32_t plane, int32_t stripe, Work* work) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t unitSize = d->LoopRestorationSize[plane];
  Stripe s;
  s.planeEndX = ((d->UpscaledWidth + ((1 << subX) >> 1)) >> subX) - 1;
  s.planeEndY = ((d->FrameHeight + ((1 << subY) >> 1)) >> subY) - 1;
  s.stride = work->width;
  s.rows = work->source;
  int32_t stripeStartY = (-8 + stripe * 64) >> subY;  // arithmetic: -8 for the first stripe
  int32_t stripeEndY = stripeStartY + (64 >> subY) - 1;
  if (stripeStartY > s.planeEndY) return;
  s.top = stripeStartY < 0 ? 0 : stripeStartY;
  s.bottom = (stripeEndY < s.planeEndY ? stripeEndY : s.planeEndY) + 1;
  int32_t unitRow = ((stripe * 64) >> subY) / unitSize;
  if (unitRow > d->lrUnitRows[plane] - 1) unitRow = d->lrUnitRows[plane] - 1;
  int32_t filledEnd = -kPad;  // the stripe's columns before it are copied
  for (int32_t unitCol = 0; unitCol < d->lrUnitCols[plane]; unitCol++) {
    int64_t unit = static_cast<int64_t>(unitRow) * d->lrUnitCols[plane] + unitCol;
    int32_t type = d->LrType[plane][unit];
    if (type != Av1::RESTORE_WIENER && type != Av1::RESTORE_SGRPROJ) continue;
    int32_t x0 = unitCol * unitSize;
    int32_t x1 = unitCol == d->lrUnitCols[plane] - 1 ? s.planeEndX + 1 : x0 + unitSize;
    if (x1 > s.planeEndX + 1) x1 = s.planeEndX + 1;
    if (x0 >= x1) continue;
    int32_t begin = x0 - kPad > filledEnd ? x0 - kPad : filledEnd;
    filledEnd = x1 + kPad + kSlack;
    FillStripe(d, plane, stripeStartY, stripeEndY, &s, begin, filledEnd);
    if (type == Av1::RESTORE_WIENER) {
      Wiener(d, plane, unit, s, x0, x1, work);
    } else {
      SelfGuided(d, plane, unit, s, x0, x1, work);
    }
  }
}

bool Restores(const NAv1Decoder* d, int32_t plane) {
  return d->FrameRestorationType[plane] != Av1::RESTORE_NONE && d->LoopRestorationSize[plane] > 0 && d->LrType[plane];
}

}  // namespace

void Av1WienerRowPortable(int16_t* out, const uint16_t* in, int32_t w, const int16_t* f, int32_t bitDepth) {
  int32_t round0 = bitDepth == 12 ? 5 : 3;
  int32_t offset = 1 << (bitDepth + Av1::FILTER_BITS - round0 - 1);
  int32_t limit = (1 << (bitDepth + 1 + Av1::FILTER_BITS - round0)) - 1;
  for (int32_t c = 0; c < w; c++) {
    int32_t sum = 0;
    for (int32_t t = 0; t < 7; t++) sum += f[t] * in[c + t - 3];
    int32_t v = (sum + (1 << (round0 - 1))) >> round0;
    out[c] = static_cast<int16_t>(v < -offset ? -offset : v > limit - offset ? limit - offset : v);
  }
}

void Av1WienerColumnPortable(uint16_t* out, const int16_t* in, ptrdiff_t inStride, int32_t w, const int16_t* f,
                             int32_t bitDepth) {
  int32_t round1 = bitDepth == 12 ? 9 : 11;
  for (int32_t c = 0; c < w; c++) {
    int32_t sum = 0;
    for (int32_t t = 0; t < 7; t++) sum += f[t] * in[t * inStride + c];
    out[c] = static_cast<uint16_t>(Clip1((sum + (1 << (round1 - 1))) >> round1, bitDepth));
  }
}

// Column sums of the window's rows first, then each window as a sum of 2r + 1 column sums.
void Av1SgrBoxRowPortable(int32_t* A, int32_t* B, const uint16_t* src, ptrdiff_t srcStride, int32_t w, int32_t r,
                          uint32_t s, int32_t oneOverN, int32_t bitDepth, int32_t* scratch) {
  int32_t size = 2 * r + 1, n = size * size;
  int32_t* sums = scratch;
  int32_t* squares = scratch + w + 2 * r;
  for (int32_t c = 0; c < w + 2 * r; c++) {
    int32_t sum = 0, square = 0;
    for (int32_t dy = 0; dy < size; dy++) {
      int32_t v = src[dy * srcStride + c];
      sum += v;
      square += v * v;
    }
    sums[c] = sum;
    squares[c] = square;
  }
  int32_t sh = 2 * (bitDepth - 8);
  for (int32_t i = 0; i < w; i++) {
    int64_t a = 0, bsum = 0;
    for (int32_t dx = 0; dx < size; dx++) {
      a += squares[i + dx];
      bsum += sums[i + dx];
    }
    a = sh ? (a + (int64_t(1) << (sh - 1))) >> sh : a;
    int64_t dd = bitDepth > 8 ? (bsum + (int64_t(1) << (bitDepth - 9))) >> (bitDepth - 8) : bsum;
    int64_t q = a * n - dd * dd;
    if (q < 0) q = 0;
    int64_t z = (q * s + (int64_t(1) << (Av1::SGRPROJ_MTABLE_BITS - 1))) >> Av1::SGRPROJ_MTABLE_BITS;
    int64_t a2 = kAv1SgrA.a[z < 255 ? z : 255];
    int64_t b2 = ((int64_t(1) << Av1::SGRPROJ_SGR_BITS) - a2) * bsum * oneOverN;
    A[i] = static_cast<int32_t>(a2);
    B[i] = static_cast<int32_t>((b2 + (int64_t(1) << (Av1::SGRPROJ_RECIP_BITS - 1))) >> Av1::SGRPROJ_RECIP_BITS);
  }
}

// 32 bits suffice: the weights add up to 32, A is at most 256 and B below 2^20, so the sums stay below
// 2^27.
void Av1SgrWeightRowPortable(int32_t* out, const int32_t* a0, const int32_t* a1, const int32_t* a2, ptrdiff_t bOffset,
                             const uint16_t* src, int32_t w, int32_t kind) {
  const int32_t* b0 = a0 + bOffset;
  const int32_t* b1 = a1 + bOffset;
  const int32_t* b2 = a2 + bOffset;
  if (kind == kAv1SgrWeights565Odd) {
    for (int32_t j = 0; j < w; j++) {
      int32_t sa = 6 * a1[j] + 5 * (a1[j - 1] + a1[j + 1]);
      int32_t sb = 6 * b1[j] + 5 * (b1[j - 1] + b1[j + 1]);
      out[j] = (sa * src[j] + sb + (1 << 7)) >> 8;
    }
  } else if (kind == kAv1SgrWeights565Even) {
    for (int32_t j = 0; j < w; j++) {
      int32_t sa = 6 * (a0[j] + a2[j]) + 5 * (a0[j - 1] + a0[j + 1] + a2[j - 1] + a2[j + 1]);
      int32_t sb = 6 * (b0[j] + b2[j]) + 5 * (b0[j - 1] + b0[j + 1] + b2[j - 1] + b2[j + 1]);
      out[j] = (sa * src[j] + sb + (1 << 8)) >> 9;
    }
  } else {
    for (int32_t j = 0; j < w; j++) {
      int32_t sa = 4 * (a1[j - 1] + a1[j] + a1[j + 1] + a0[j] + a2[j]) + 3 * (a0[j - 1] + a0[j + 1] + a2[j - 1] + a2[j + 1]);
      int32_t sb = 4 * (b1[j - 1] + b1[j] + b1[j + 1] + b0[j] + b2[j]) + 3 * (b0[j - 1] + b0[j + 1] + b2[j - 1] + b2[j + 1]);
      out[j] = (sa * src[j] + sb + (1 << 8)) >> 9;
    }
  }
}

// The sum stays below 2^27 in magnitude.
void Av1SgrProjectRowPortable(uint16_t* out, const uint16_t* src, const int32_t* f0, const int32_t* f1, int32_t w,
                              int32_t own, int32_t k0, int32_t k1, int32_t bitDepth) {
  constexpr int32_t kBits = Av1::SGRPROJ_RST_BITS + Av1::SGRPROJ_PRJ_BITS;
  int32_t peak = (1 << bitDepth) - 1;
  for (int32_t j = 0; j < w; j++) {
    int32_t v = own * (src[j] << Av1::SGRPROJ_RST_BITS) + k0 * f0[j] + k1 * f1[j];
    v = (v + (1 << (kBits - 1))) >> kBits;
    out[j] = static_cast<uint16_t>(v < 0 ? 0 : v > peak ? peak : v);
  }
}

bool Av1RestorationBegin(NAv1Decoder* d, NAv1RestorationWork* work) {
  work->area = nullptr;
  if (!d->UsesLr || !d->FilteredFrame[0]) return true;
  // The widest plane is luma: its row with the pads and slack fits every plane's.
  int64_t width = ((static_cast<int64_t>(d->UpscaledWidth) + 2 * kPad + kSlack) + 15) & ~int64_t(15);
  int64_t rows = kMaxStripe + 2 * kPad;
  size_t sourceBytes = sizeof(uint16_t) * static_cast<size_t>(width * rows);
  size_t interBytes = sizeof(int16_t) * static_cast<size_t>(width * rows);
  size_t ringBytes = sizeof(int32_t) * static_cast<size_t>(12 * width);
  size_t fltBytes = sizeof(int32_t) * static_cast<size_t>(width * kMaxStripe);
  size_t scratchBytes = sizeof(int32_t) * static_cast<size_t>(2 * width);
  uint8_t* area = static_cast<uint8_t*>(MemAlloc(sourceBytes + interBytes + ringBytes + 2 * fltBytes + scratchBytes));
  if (!area) return false;
  work->area = area;
  work->width = static_cast<int32_t>(width);
  work->source = reinterpret_cast<uint16_t*>(area);
  work->inter = reinterpret_cast<int16_t*>(area + sourceBytes);
  work->rings = reinterpret_cast<int32_t*>(area + sourceBytes + interBytes);
  work->flt[0] = reinterpret_cast<int32_t*>(area + sourceBytes + interBytes + ringBytes);
  work->flt[1] = reinterpret_cast<int32_t*>(area + sourceBytes + interBytes + ringBytes + fltBytes);
  work->scratch = reinterpret_cast<int32_t*>(area + sourceBytes + interBytes + ringBytes + 2 * fltBytes);
  return true;
}

void Av1RestoreStripe(NAv1Decoder* d, int32_t stripe, NAv1RestorationWork* work) {
  if (!work->area) return;
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    if (Restores(d, plane)) RestorePlaneStripe(d, plane, stripe, work);
  }
}

void Av1RestorationEnd(NAv1RestorationWork* work) {
  MemFree(work->area);
  work->area = nullptr;
}

bool Av1LoopRestoration(NAv1Decoder* d) {
  NAv1RestorationWork work;
  if (!Av1RestorationBegin(d, &work)) return false;
  for (int32_t stripe = 0; 64 * stripe - 8 < d->FrameHeight; stripe++) Av1RestoreStripe(d, stripe, &work);
  Av1RestorationEnd(&work);
  return true;
}
