// A decoded AV1 picture to 8-bit RGBA with the framework's fixed-point arithmetic: 14-bit matrix
// coefficients from the matrix code's luma weights (BT.709, BT.2020, BT.601 and the other fixed sets, or
// derived from the colour primaries for the chromaticity-derived non-constant luminance code), limited or
// full range at 8, 10 and 12 bits, chroma upsampled bilinearly following the chroma sample position,
// monochrome and identity (GBR) pictures; alpha 255.
#pragma once
#include "NAv1Image.h"
#include "NClasses/NByteArray.h"

// matrix: a matrix-coefficients code, or negative for the picture's; primaries: the colour-primaries code
// that goes with it (read only for code 12, unspecified taken as BT.709), or negative for the picture's;
// fullRange: 0 limited, positive full, negative for the picture's. False, with the output untouched, for
// an empty or oversized picture, an unsupported bit depth, or a colour picture whose matrix
// Av1CanConvertMatrix refuses; false for a failed allocation or a colour picture without chroma planes
// (the output then holds the new, unfilled buffer).
bool Av1ImageToRgba(const NAv1Image* image, NByteArray* output, i32 matrix, i32 primaries, i32 fullRange);

// Whether colour pictures with this matrix code convert: false for the codes that are not one linear
// matrix over Y'CbCr, YCgCo (8) and its reversible forms (15, 16), SMPTE ST 2085 (11), chromaticity-derived
// constant luminance (13) and ICtCp (14).
bool Av1CanConvertMatrix(i32 matrix);

// The chroma value at a luma position, clamped to the plane.
u32 Av1ChromaSample(const u16* plane, i32 chromaWidth, i32 chromaHeight, i32 chromaStride, i32 x, i32 y,
                    i32 lumaWidth, i32 lumaHeight, u8 subsamplingX, u8 subsamplingY, u8 chromaSamplePosition);
