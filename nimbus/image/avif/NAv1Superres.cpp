/*
 * Widens each row of a plane with an interpolation filter picked by the fractional source
 * position. Positions are fixed point with SUPERRES_SCALE_BITS fraction bits, and columns outside
 * the source range repeat the edge sample. The stride must have room for the upscaled width, since
 * rows grow in place.
 */
#include "image/avif/NAv1Superres.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "image/avif/NAv1Tables.h"

bool Av1SuperresUpscale(NAv1Decoder* d, int32_t plane, uint16_t* samples) {
  int32_t subX = plane ? d->seq.subsampling_x : 0;
  int32_t subY = plane ? d->seq.subsampling_y : 0;
  int32_t down = (d->FrameWidth + ((1 << subX) >> 1)) >> subX;
  int32_t up = (d->UpscaledWidth + ((1 << subX) >> 1)) >> subX;
  int32_t planeH = (d->FrameHeight + ((1 << subY) >> 1)) >> subY;
  if (down < 1 || down >= up) return true;
  // Output goes through a spare row because later columns still read source samples that writing
  // in place would already have replaced.
  uint16_t* row = static_cast<uint16_t*>(MemAlloc(sizeof(uint16_t) * static_cast<uint64_t>(up)));
  if (!row) return false;
  const int32_t scaleBits = Av1::SUPERRES_SCALE_BITS;
  int32_t stepX = static_cast<int32_t>(((static_cast<int64_t>(down) << scaleBits) + up / 2) / up);
  int32_t err = up * stepX - (down << scaleBits);
  // Centres the two sample grids on each other and spreads the step's rounding error over both
  // ends. From 8 to 16 wide this is -3967, about a quarter sample left; the mask wraps it to
  // 12417, and the -(1 << scaleBits) in srcX undoes the wrap.
  int32_t initialSubpelX = (-((up - down) << (scaleBits - 1)) + up / 2) / up + (1 << (Av1::SUPERRES_EXTRA_BITS - 1)) - err / 2;
  initialSubpelX &= Av1::SUPERRES_SCALE_MASK;
  int32_t maxX = (d->MiCols >> subX) * 4 - 1;
  int32_t maxValue = (1 << d->seq.BitDepth) - 1;
  int64_t stride = d->planeStride[plane];
  for (int32_t y = 0; y < planeH; y++) {
    const uint16_t* src = samples + y * stride;
    for (int32_t x = 0; x < up; x++) {
      int32_t srcX = -(1 << scaleBits) + initialSubpelX + x * stepX;
      int32_t srcXPx = srcX >> scaleBits;  // arithmetic: srcX may be negative
      int32_t subpel = (srcX & Av1::SUPERRES_SCALE_MASK) >> Av1::SUPERRES_EXTRA_BITS;
      int32_t sum = 0;
      for (int32_t k = 0; k < Av1::SUPERRES_FILTER_TAPS; k++) {
        int32_t sx = srcXPx + k - Av1::SUPERRES_FILTER_OFFSET;
        sx = sx < 0 ? 0 : sx > maxX ? maxX : sx;
        sum += src[sx] * Av1::Upscale_Filter[subpel][k];
      }
      // The taps sum to 128, hence the shift by 7. Negative taps can overshoot, so the result is
      // clipped to the bit depth.
      int32_t v = (sum + 64) >> 7;
      row[x] = static_cast<uint16_t>(v < 0 ? 0 : v > maxValue ? maxValue : v);
    }
    memcpy(samples + y * stride, row, sizeof(uint16_t) * static_cast<size_t>(up));
  }
  MemFree(row);
  return true;
}
