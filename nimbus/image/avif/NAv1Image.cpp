/*
 * Empties a decoded picture, either releasing only its planes or also restoring default fields.
 */
#include "image/avif/NAv1Image.h"

#include "image/avif/NAv1Tables.h"

void Av1ImageRelease(NAv1Image* image) {
  for (NByteArray& plane : image->planes) BytesRelease(&plane);
}

void Av1ImageReset(NAv1Image* image) {
  // Overwriting the record first would lose the plane references.
  Av1ImageRelease(image);
  *image = NAv1Image();
  image->bitDepth = 8;
  image->colorPrimaries = Av1::CP_UNSPECIFIED;
  image->transferCharacteristics = Av1::TC_UNSPECIFIED;
  image->matrixCoefficients = Av1::MC_UNSPECIFIED;
  for (NByteArray& plane : image->planes) BytesInit(&plane);
}
