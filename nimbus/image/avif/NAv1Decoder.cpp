/*
 * Sets up a decoder record and tears it down; initialising overwrites the buffer pointers without
 * freeing them, so a used record is released first.
 */
#include <string.h>

#include "image/avif/NAv1Decoder.h"
#include "image/avif/NAv1Tile.h"

void Av1DecoderInit(NAv1Decoder* d) {
  memset(d, 0, sizeof(*d));
  d->decodeTile = Av1DecodeTile;
  d->dsp = Av1DspSelect();
}

void Av1DecoderRelease(NAv1Decoder* d) { Av1FreeFrameBuffers(d); }
