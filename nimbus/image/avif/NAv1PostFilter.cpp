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

// Otherwise the filters run band by band of 64 luma rows, each stage right behind the one before it, so
// that it reads rows still in the cache. Deblocking of band k changes nothing below its own rows and
// nothing more than 6 rows above them (a chroma plane's 2), so after it every deblocked row but the
// band's last 6 (2) is final. CDEF of the 8 x 8 rows from 8 above the band's start to 8 above its end
// reads 2 rows around them, and restoration of stripe k (the same rows) reads their CDEF output and 2
// deblocked rows around them: both run at once. The last band takes the rows left.
bool Av1PostFilter(NAv1Decoder* d) {
  if (d->use_superres) return WholeFrames(d);
  NAv1RestorationWork work;
  if (!Av1RestorationBegin(d, &work)) return false;
  int32_t band = 0;
  for (;; band++) {
    int32_t top = 16 * band, bottom = top + 16 < d->MiRows ? top + 16 : d->MiRows;
    bool last = bottom == d->MiRows;
    {
      AV1_STAGE(kAv1StageDeblocking);
      Av1DeblockRows(d, top, bottom);
    }
    {
      AV1_STAGE(kAv1StageCdef);
      Av1CdefRows(d, top > 2 ? top - 2 : 0, last ? bottom : bottom - 2);
    }
    if (last) break;
    AV1_STAGE(kAv1StageRestoration);
    Av1RestoreStripe(d, band, &work);
  }
  {
    AV1_STAGE(kAv1StageRestoration);
    for (int32_t stripe = band; 64 * stripe - 8 < d->FrameHeight; stripe++) Av1RestoreStripe(d, stripe, &work);
  }
  Av1RestorationEnd(&work);
  return true;
}
