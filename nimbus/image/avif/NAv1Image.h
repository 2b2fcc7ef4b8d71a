#pragma once
// A decoded AV1 picture: 16-bit samples at every bit depth, one plane per colour plane.
#include <stdint.h>

#include "NClasses/NByteArray.h"

struct NAv1Image {
  int32_t width;   // UpscaledWidth
  int32_t height;  // FrameHeight
  int32_t renderWidth;
  int32_t renderHeight;
  uint8_t bitDepth;
  uint8_t monochrome;
  uint8_t subsamplingX;  // both 0 for a monochrome picture
  uint8_t subsamplingY;
  uint8_t chromaSamplePosition;
  uint8_t colorPrimaries;
  uint8_t transferCharacteristics;
  uint8_t matrixCoefficients;
  uint8_t fullRange;
  int32_t planeWidth[3];
  int32_t planeHeight[3];
  int32_t planeStride[3];  // in samples between rows; at least the width
  NByteArray planes[3];    // planes 1 and 2 stay empty for a monochrome picture
};

// A zeroed record is a valid empty image; Av1ImageReset also releases the planes it holds.
void Av1ImageReset(NAv1Image* image);
void Av1ImageRelease(NAv1Image* image);
