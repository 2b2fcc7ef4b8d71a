#include "image/avif/NAv1Dsp.h"

#include "NClasses/NCpuFeatures.h"
#include "image/avif/NAv1Deblock.h"

namespace {

const NAv1Dsp kPortable = {nullptr, Av1DeblockLinesPortable};
const NAv1Dsp kAvx2 = {Av1InverseTransformAdd8Avx2, Av1DeblockLinesAvx2};

}  // namespace

const NAv1Dsp* Av1DspPortable() { return &kPortable; }
const NAv1Dsp* Av1DspAvx2() { return &kAvx2; }
const NAv1Dsp* Av1DspSelect() { return HasCpuFeature(kCpuAvx2) ? &kAvx2 : &kPortable; }
