// A decoded AV1 picture to 8-bit RGBA with the framework's fixed-point arithmetic: 14-bit matrix
// coefficients (BT.709, BT.2020, BT.601), limited or full range at 8, 10 and 12 bits, chroma upsampled
// bilinearly following the chroma sample position, monochrome and identity (GBR) pictures; alpha 255.
#pragma once
#include "NAv1Image.h"
#include "NClasses/NByteArray.h"

// matrix: a matrix-coefficients code, or negative for the picture's; fullRange: 0 limited, positive full,
// negative for the picture's. False for an empty or oversized picture, an unsupported bit depth, a failed
// allocation or a colour picture without chroma planes (the output then holds the new, unfilled buffer
// once it was made).
bool Av1ImageToRgba(const NAv1Image* image, NByteArray* output, i32 matrix, i32 fullRange);

// The chroma value at a luma position, clamped to the plane.
u32 Av1ChromaSample(const u16* plane, i32 chromaWidth, i32 chromaHeight, i32 chromaStride, i32 x, i32 y,
                    i32 lumaWidth, i32 lumaHeight, u8 subsamplingX, u8 subsamplingY, u8 chromaSamplePosition);
