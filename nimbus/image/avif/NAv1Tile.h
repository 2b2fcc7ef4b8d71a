#pragma once
// decode_tile: the superblocks of one tile, their partitions and the mode information of each block.
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// False for a frame that uses a tool this decoder does not reconstruct (palette, intra block copy, loop
// restoration, or any post filter); the tile is then left undecoded rather than decoded wrongly.
bool Av1DecodeTile(NAv1Decoder* d, NAv1BitReader* r);
