#pragma once
// decode_tile: the superblocks of one tile, their partitions and the mode information of each block.
#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// Decodes the tile set up in d; a tile whose data runs out is caught by the caller through the reader.
bool Av1DecodeTile(NAv1Decoder* d, NAv1BitReader* r);
// read_var_tx_size: the transform-size tree of a block copy from (row, col) at txSz, writing InterTxSizes
// of each leaf's area and TxSize.
void Av1ReadVarTxSize(NAv1Decoder* d, NAv1BitReader* r, int32_t row, int32_t col, int32_t txSz, int32_t depth);
