#pragma once
// Super-resolution: the horizontal upscaling of a plane from the coded width to the upscaled width.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"

// Upscales one plane of samples (with the plane's stride) in place; false when the row buffer cannot be
// allocated. A plane whose coded width is not below its upscaled width is left as it is.
bool Av1SuperresUpscale(NAv1Decoder* d, int32_t plane, uint16_t* samples);
