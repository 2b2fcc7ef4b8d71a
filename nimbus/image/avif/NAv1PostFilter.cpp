#include "image/avif/NAv1PostFilter.h"

#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1LoopRestoration.h"
#include "image/avif/NAv1Superres.h"
#include "image/avif/NAv1StageProfile.h"

namespace {

// With super-resolution every filter runs over the whole frame in turn: upscaling works on whole planes
// between CDEF and restoration.
bool WholeFrames(NAv1Decoder* d) {
  {
    AV1_STAGE(kAv1StageDeblocking);
    Av1Deblock(d);
  }
  {
    AV1_STAGE(kAv1StageCdef);
    Av1Cdef(d);
  }
  for (int32_t plane = 0; plane < d->seq.NumPlanes; plane++) {
    if (!Av1SuperresUpscale(d, plane, d->CurrFrame[plane])) return false;
    if (d->FilteredFrame[plane] && !Av1SuperresUpscale(d, plane, d->FilteredFrame[plane])) return false;
  }
  AV1_STAGE(kAv1StageRestoration);
  return Av1LoopRestoration(d);
}

}  // namespace

// Otherwise the filters run band by band of 64 luma rows, each band while the rows it needs are still
// in the cache: deblocking of band k makes the deblocked rows above its last 8 final (its horizontal
// edges change up to 7 rows above it and nothing lower), which is all that CDEF of band k - 1 (2 rows
// below it) and restoration of stripe k - 1 (its rows, 8 above band k - 1's end, and 3 below) read.
bool Av1PostFilter(NAv1Decoder* d) {
  if (d->use_superres) return WholeFrames(d);
  NAv1RestorationWork work;
  if (!Av1RestorationBegin(d, &work)) return false;
  int32_t bands = (d->MiRows + 15) / 16;
  for (int32_t band = 0; band <= bands; band++) {
    if (band < bands) {
      AV1_STAGE(kAv1StageDeblocking);
      Av1DeblockRows(d, 16 * band, 16 * band + 16 < d->MiRows ? 16 * band + 16 : d->MiRows);
    }
    if (band == 0) continue;
    {
      AV1_STAGE(kAv1StageCdef);
      Av1CdefRows(d, 16 * (band - 1), 16 * band < d->MiRows ? 16 * band : d->MiRows);
    }
    AV1_STAGE(kAv1StageRestoration);
    Av1RestoreStripe(d, band - 1, &work);
  }
  {
    AV1_STAGE(kAv1StageRestoration);
    for (int32_t stripe = bands; 64 * stripe - 8 < d->FrameHeight; stripe++) Av1RestoreStripe(d, stripe, &work);
  }
  Av1RestorationEnd(&work);
  return true;
}
