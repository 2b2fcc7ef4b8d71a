#pragma once
// Decoding one still picture from an AV1 bitstream: the OBU walk, the decoder record and the output.
#include <stdint.h>

#include "image/avif/NAv1Decoder.h"
#include "image/avif/NAv1Image.h"

// Decodes the first picture that completes with show_frame set (or, when the data ends first, the last
// completed frame) into image. configObus (may be null) are the container's configuration OBUs, which
// may supply the sequence header. False on any malformed or unsupported input; image is then reset
// (left untouched only for unusable arguments).
bool Av1DecodeStill(const uint8_t* data, int32_t length, NAv1Image* image, const uint8_t* configObus,
                    int32_t configLength);

// The OBU walk over an initialised decoder: true when it ended on a completed frame.
bool Av1DecodeObus(NAv1Decoder* d, const uint8_t* data, int32_t length);
// Puts the completed frame into image (reset first); the decoder's frame storage may move into it.
bool Av1OutputImage(NAv1Decoder* d, NAv1Image* image);
// Takes the last sequence header that parses from configuration OBUs; anything malformed is ignored.
void Av1ReadConfigObus(NAv1Decoder* d, const uint8_t* data, int32_t length);
