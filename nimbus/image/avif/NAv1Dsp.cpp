/*
 * Builds three constant kernel tables, one per instruction set, and picks one by processor
 * features. Av1DecoderInit stores the pick in the decoder record, so the decode calls its kernels
 * through that one pointer. The tables are static and immutable, so decoders share them and none
 * is ever freed. A slot without a vector form of its own holds a kernel from a lower set, or null
 * for the inverse transforms.
 */
#include "image/avif/NAv1Dsp.h"

#include "NClasses/NCpuFeatures.h"
#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1IntraPredict.h"
#include "image/avif/NAv1LoopRestoration.h"
#include "image/avif/NAv1Residual.h"

namespace {

// Entries are matched to NAv1Dsp's fields by position alone. Some neighbours share a signature,
// such as cdefBlock and cdefBlockInside or intraVertical and intraHorizontal, so a swap would
// still compile. One CDEF kernel fills both block slots here: a source without outside taps is
// just a simpler case for it. The null transforms must be tested before a call.
const NAv1Dsp kPortable = {nullptr,
                           nullptr,
                           Av1DeblockLinesPortable,
                           Av1CdefBlockPortable,
                           Av1CdefBlockPortable,
                           Av1CdefDirectionPortable,
                           Av1WienerRowPortable,
                           Av1WienerColumnPortable,
                           Av1SgrBoxRowPortable,
                           Av1SgrWeightRowPortable,
                           Av1SgrProjectRowPortable,
                           Av1IntraDcPortable,
                           Av1IntraVerticalPortable,
                           Av1IntraHorizontalPortable,
                           Av1IntraSmoothPortable,
                           Av1IntraPaethPortable,
                           Av1IntraZone1Portable,
                           Av1IntraZone2Portable,
                           Av1IntraZone3Portable,
                           Av1IntraRecursivePortable,
                           Av1FilterEdge,
                           Av1CflPredictPortable};
// Only CDEF block filtering and intra prediction are vectorised here; deblocking, CDEF direction,
// loop restoration and chroma from luma stay portable, and the transforms stay null.
const NAv1Dsp kSse41 = {nullptr,
                        nullptr,
                        Av1DeblockLinesPortable,
                        Av1CdefBlockSse41,
                        Av1CdefBlockInsideSse41,
                        Av1CdefDirectionPortable,
                        Av1WienerRowPortable,
                        Av1WienerColumnPortable,
                        Av1SgrBoxRowPortable,
                        Av1SgrWeightRowPortable,
                        Av1SgrProjectRowPortable,
                        Av1IntraDcSse41,
                        Av1IntraVerticalSse41,
                        Av1IntraHorizontalSse41,
                        Av1IntraSmoothSse41,
                        Av1IntraPaethSse41,
                        Av1IntraZone1Sse41,
                        Av1IntraZone2Sse41,
                        Av1IntraZone3Sse41,
                        Av1IntraRecursiveSse41,
                        Av1FilterEdgeSse41,
                        Av1CflPredictPortable};
// The only table with both inverse transforms. Its intra kernels, apart from chroma from luma, are
// the SSE4.1 ones, which AVX2 processors also run.
const NAv1Dsp kAvx2 = {Av1InverseTransformAdd8Avx2,
                       Av1InverseTransformAdd10Avx2,
                       Av1DeblockLinesAvx2,
                       Av1CdefBlockAvx2,
                       Av1CdefBlockInsideAvx2,
                       Av1CdefDirectionAvx2,
                       Av1WienerRowAvx2,
                       Av1WienerColumnAvx2,
                       Av1SgrBoxRowAvx2,
                       Av1SgrWeightRowAvx2,
                       Av1SgrProjectRowAvx2,
                       Av1IntraDcSse41,
                       Av1IntraVerticalSse41,
                       Av1IntraHorizontalSse41,
                       Av1IntraSmoothSse41,
                       Av1IntraPaethSse41,
                       Av1IntraZone1Sse41,
                       Av1IntraZone2Sse41,
                       Av1IntraZone3Sse41,
                       Av1IntraRecursiveSse41,
                       Av1FilterEdgeSse41,
                       Av1CflPredictAvx2};

}  // namespace

const NAv1Dsp* Av1DspPortable() { return &kPortable; }
// This and the AVX2 getter do not check the processor; the caller must know it has the
// instructions.
const NAv1Dsp* Av1DspSse41() { return &kSse41; }
const NAv1Dsp* Av1DspAvx2() { return &kAvx2; }
const NAv1Dsp* Av1DspSelect() {
  // AVX2 is tested first because such processors normally report SSE4.1 too, and the reverse order
  // would never reach kAvx2 on them.
  if (HasCpuFeature(kCpuAvx2)) return &kAvx2;
  return HasCpuFeature(kCpuSse41) ? &kSse41 : &kPortable;
}
