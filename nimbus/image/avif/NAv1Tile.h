#pragma once
// decode_tile: the superblocks of one tile, their partitions and the mode information of each block.
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// False for a frame that allows intra block copy, which this decoder does not reconstruct: such a frame
// is refused rather than decoded wrongly.
bool Av1DecodeTile(NAv1Decoder* d, NAv1BitReader* r);
