#include "image/avif/NAv1Dsp.h"

#include "NClasses/NCpuFeatures.h"
#include "image/avif/NAv1Cdef.h"
#include "image/avif/NAv1Deblock.h"
#include "image/avif/NAv1LoopRestoration.h"

namespace {

const NAv1Dsp kPortable = {nullptr,
                           nullptr,
                           Av1DeblockLinesPortable,
                           Av1CdefBlockPortable,
                           Av1WienerRowPortable,
                           Av1WienerColumnPortable,
                           Av1SgrBoxRowPortable};
const NAv1Dsp kSse41 = {nullptr,
                        nullptr,
                        Av1DeblockLinesPortable,
                        Av1CdefBlockSse41,
                        Av1WienerRowPortable,
                        Av1WienerColumnPortable,
                        Av1SgrBoxRowPortable};
const NAv1Dsp kAvx2 = {Av1InverseTransformAdd8Avx2,
                       Av1InverseTransformAdd10Avx2,
                       Av1DeblockLinesAvx2,
                       Av1CdefBlockAvx2,
                       Av1WienerRowAvx2,
                       Av1WienerColumnAvx2,
                       Av1SgrBoxRowAvx2};

}  // namespace

const NAv1Dsp* Av1DspPortable() { return &kPortable; }
const NAv1Dsp* Av1DspSse41() { return &kSse41; }
const NAv1Dsp* Av1DspAvx2() { return &kAvx2; }
const NAv1Dsp* Av1DspSelect() {
  if (HasCpuFeature(kCpuAvx2)) return &kAvx2;
  return HasCpuFeature(kCpuSse41) ? &kSse41 : &kPortable;
}
