#pragma once
// Palette mode: the colours of a block (with the cache of its neighbours' colours), its colour-index
// maps and the prediction from them.
#include <stdint.h>

#include "image/avif/NAv1BitReader.h"
#include "image/avif/NAv1Decoder.h"

// palette_mode_info for the current block (its modes already read).
void Av1PaletteModeInfo(NAv1Decoder* d, NAv1BitReader* r);
// The sorted, de-duplicated colours of the above and left blocks' palettes for plane 0 or 1; returns
// the count (at most 16).
int32_t Av1GetPaletteCache(const NAv1Decoder* d, int32_t plane, uint16_t* cache);
// palette_tokens: the colour-index maps of the current block.
void Av1PaletteTokens(NAv1Decoder* d, NAv1BitReader* r);
// The colour order and context of map position (row, col) given its decoded neighbours.
int32_t Av1PaletteColorContext(const uint8_t* colorMap, int32_t row, int32_t col, int32_t n, uint8_t* colorOrder);
// predict_palette for one transform block; (x, y) is its offset in the block in 4-sample units.
void Av1PredictPalette(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t x, int32_t y,
                       int32_t txSz);
