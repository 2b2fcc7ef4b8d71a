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
// The context of map position (row, col) given its decoded neighbours (map rows 64 apart), and the
// colour order: colorOrder[s] (8 entries) is the index that symbol s stands for.
int32_t Av1PaletteColorContext(const uint8_t* colorMap, int32_t row, int32_t col, uint8_t* colorOrder);

// The standard scores the left (2), above-left (1) and above (2) neighbours' colours and moves the best
// three to the front of the colour order by a stable selection sort. With at most three scored colours
// that order is the scored colours by falling score (ties by index), then every other index in turn,
// and the context follows from the scores' pattern alone. Returns the context and the scored colours
// (colors[0..*count - 1], front of the order first).
inline int32_t Av1PaletteNeighbours(const uint8_t* colorMap, int32_t row, int32_t col, uint8_t* colors, int32_t* count) {
  const uint8_t* at = colorMap + row * 64 + col;
  if (row == 0 || col == 0) {  // one neighbour: score 2, hash 2
    colors[0] = (col ? at[-1] : at[-64]) & 7;
    *count = 1;
    return 0;
  }
  uint8_t left = at[-1] & 7, above = at[-64] & 7, aboveLeft = at[-65] & 7;
  if (left == above) {
    colors[0] = left;
    if (aboveLeft == left) {  // score 5
      *count = 1;
      return 4;
    }
    colors[1] = aboveLeft;  // scores 4, 1
    *count = 2;
    return 3;
  }
  *count = 2;
  if (aboveLeft == left || aboveLeft == above) {  // scores 3, 2
    colors[0] = aboveLeft;
    colors[1] = aboveLeft == left ? above : left;
    return 2;
  }
  colors[0] = left < above ? left : above;  // scores 2, 2, 1
  colors[1] = left < above ? above : left;
  colors[2] = aboveLeft;
  *count = 3;
  return 1;
}

// The index symbol s stands for, given the scored colours of Av1PaletteNeighbours.
inline int32_t Av1PaletteColorOf(const uint8_t* colors, int32_t count, int32_t s) {
  if (s < count) return colors[s];
  // The (s - count)-th index not scored: step over the scored ones in increasing order.
  int32_t v = s - count;
  uint8_t a = colors[0], b = count > 1 ? colors[1] : 8, c = count > 2 ? colors[2] : 8;
  uint8_t lo = a < b ? a : b, hi = a < b ? b : a;
  uint8_t mid = c < lo ? lo : c < hi ? c : hi;
  hi = c > hi ? c : hi;
  lo = c < lo ? c : lo;
  v += lo <= v;
  v += mid <= v;
  v += hi <= v;
  return v;
}
// predict_palette for one transform block; (x, y) is its offset in the block in 4-sample units.
void Av1PredictPalette(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t x, int32_t y,
                       int32_t txSz);
