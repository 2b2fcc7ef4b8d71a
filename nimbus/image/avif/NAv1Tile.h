#pragma once
// decode_tile: the superblocks of one tile.
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

bool Av1DecodeTile(NAv1Decoder* d, NAv1BitReader* r);
