// Context modelling of the Brotli decoder: the context lookup tables of the four context modes, and the
// context maps that send each (block type, context) pair to a prefix code.
#pragma once
#include "NBrotliHuffman.h"

// Per context mode (LSB6, MSB6, UTF8, signed) 512 bytes: the table for the last byte, then the table for
// the byte before it; a literal's context is the two entries or-ed.
extern const u8 kBrotliContextLookup[4][512];

// Reads a context map of `size` entries naming trees below `trees` (already read as NTREES).
bool BrotliReadContextMap(BrotliBitReader* br, u32 trees, u8* map, u32 size, BrotliTableArena* scratch);
// The RFC's variable-length code for 0 to 255.
u32 BrotliReadVarLen8(BrotliBitReader* br);
