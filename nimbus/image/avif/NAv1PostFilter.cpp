#include "image/avif/NAv1PostFilter.h"

#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1LoopRestoration.h"
#include "image/avif/NAv1Superres.h"
#include "image/avif/NAv1StageProfile.h"

bool Av1PostFilter(NAv1Decoder* d) {
  {
    AV1_STAGE(kAv1StageDeblocking);
    Av1Deblock(d);
  }
  {
    AV1_STAGE(kAv1StageCdef);
    Av1Cdef(d);
  }
  if (d->use_superres) {
    for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
      if (!Av1SuperresUpscale(d, plane, d->CurrFrame[plane])) return false;
      if (d->FilteredFrame[plane] && !Av1SuperresUpscale(d, plane, d->FilteredFrame[plane])) return false;
    }
  }
  AV1_STAGE(kAv1StageRestoration);
  return Av1LoopRestoration(d);
}
