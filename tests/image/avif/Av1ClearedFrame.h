// Frames built by hand for the decoder's stage tests. Decoding writes every sample of the mode-info grid
// before reading it, so the decoder clears only its planes' margins; a test that sets a few neighbours by
// hand and expects the rest at 0 allocates the buffers through this, which clears both plane sets whole.
#pragma once
#include <stddef.h>
#include <string.h>

#include "image/avif/NAv1Decoder.h"

inline bool Av1AllocClearedFrameBuffers(NAv1Decoder* d) {
  if (!Av1AllocFrameBuffers(d)) return false;
  for (int32_t p = 0; p < d->seq.NumPlanes; p++) {
    size_t bytes = sizeof(uint16_t) * static_cast<size_t>(d->planeStride[p]) * static_cast<size_t>(d->planeRows[p]);
    memset(d->CurrFrame[p], 0, bytes);
    if (d->FilteredFrame[p]) memset(d->FilteredFrame[p], 0, bytes);
  }
  return true;
}
