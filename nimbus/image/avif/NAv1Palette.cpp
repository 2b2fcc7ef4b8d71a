/*
 * Reads a block's palettes and colour index maps and paints predicted samples from them.
 * Av1PaletteModeInfo comes first and sets the palette sizes and colours, Av1PaletteTokens then
 * decodes one index map for luma and one shared by both chroma planes, and Av1PredictPalette looks
 * the indices up for one transform block at a time. Maps have a fixed stride of 64 whatever the
 * block size. Colours are predicted from the palettes above and to the left through
 * Av1GetPaletteCache, which relies on ascending lists.
 */
#include "image/avif/NAv1Palette.h"

#include <string.h>

#include "image/avif/NAv1SymbolDecoder.h"
#include "image/avif/NAv1Tables.h"

namespace {

// The smallest i with 2^i >= x: 5 and 8 both give 3, and anything below 2 gives 0.
int32_t CeilLog2(int32_t x) {
  if (x < 2) return 0;
  int32_t i = 1;
  int32_t p = 2;
  while (p < x) {
    i++;
    p <<= 1;
  }
  return i;
}

uint16_t Clip1(int32_t v, int32_t bitDepth) {
  int32_t hi = (1 << bitDepth) - 1;
  return static_cast<uint16_t>(v < 0 ? 0 : v > hi ? hi : v);
}

void SortColors(uint16_t* c, int32_t n) {
  for (int32_t i = 1; i < n; i++) {
    uint16_t v = c[i];
    int32_t j = i - 1;
    for (; j >= 0 && c[j] > v; j--) c[j + 1] = c[j];
    c[j + 1] = v;
  }
}

// The cached, literal and delta-coded colours of the Y (deltaBias 1) or U (deltaBias 0) palette.
void ReadColors(NAv1Decoder* d, NAv1BitReader* r, int32_t plane, int32_t size, uint16_t* colors) {
  int32_t bitDepth = d->seq.BitDepth;
  uint16_t cache[16];
  int32_t cacheN = Av1GetPaletteCache(d, plane, cache);
  int32_t idx = 0;
  // One bit per cached colour says whether it is reused. Reading stops once the palette is full,
  // so the remaining cache entries cost no bits.
  for (int32_t i = 0; i < cacheN && idx < size; i++) {
    if (Av1ReadLiteral(r, 1)) colors[idx++] = cache[i];
  }
  if (idx < size) colors[idx++] = static_cast<uint16_t>(Av1ReadLiteral(r, bitDepth));
  int32_t paletteBits = 0;
  if (idx < size) paletteBits = bitDepth - 3 + static_cast<int32_t>(Av1ReadLiteral(r, 2));
  // Luma colours coded here differ by at least 1, so the stream holds the difference less 1; U
  // colours may repeat.
  int32_t bias = plane == 0 ? 1 : 0;
  while (idx < size) {
    int32_t delta = static_cast<int32_t>(Av1ReadLiteral(r, paletteBits)) + bias;
    colors[idx] = Clip1(colors[idx - 1] + delta, bitDepth);
    // The delta width shrinks to what the values left above this colour need: 8-bit luma at 250
    // leaves 256 - 250 - 1 = 5, so 3 bits are enough.
    int32_t range = (1 << bitDepth) - colors[idx] - bias;
    int32_t bits = CeilLog2(range);
    if (bits < paletteBits) paletteBits = bits;
    idx++;
  }
  // Reused and newly coded colours form two ascending runs. They must be merged, since later
  // blocks take this list as cache input and the map's indices refer to the sorted order.
  SortColors(colors, size);
}

// V colours are not sorted: entry i belongs with entry i of U, because both planes share one index
// map.
void ReadVColors(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t bitDepth = d->seq.BitDepth;
  uint16_t* v = d->palette_colors_v;
  if (!Av1ReadLiteral(r, 1)) {  // delta_encode_palette_colors_v
    for (int32_t i = 0; i < d->PaletteSizeUV; i++) v[i] = static_cast<uint16_t>(Av1ReadLiteral(r, bitDepth));
    return;
  }
  int32_t maxVal = 1 << bitDepth;
  int32_t paletteBits = bitDepth - 4 + static_cast<int32_t>(Av1ReadLiteral(r, 2));
  v[0] = static_cast<uint16_t>(Av1ReadLiteral(r, bitDepth));
  for (int32_t i = 1; i < d->PaletteSizeUV; i++) {
    int32_t delta = static_cast<int32_t>(Av1ReadLiteral(r, paletteBits));
    // The sign bit is present only for a non-zero delta.
    if (delta && Av1ReadLiteral(r, 1)) delta = -delta;
    int32_t val = v[i - 1] + delta;
    // Values wrap around the sample range: at 8 bits, 250 + 10 becomes 4 and 3 - 5 becomes 254.
    if (val < 0) val += maxVal;
    if (val >= maxVal) val -= maxVal;
    v[i] = Clip1(val, bitDepth);
  }
}

// The colour cdfs of one palette size as rows of size + 1 values, one row per context.
uint16_t* ColorCdfs(NAv1CdfContext* c, bool uv, int32_t size) {
  switch (size) {
    case 2: return uv ? c->PaletteSize2UVColor[0] : c->PaletteSize2YColor[0];
    case 3: return uv ? c->PaletteSize3UVColor[0] : c->PaletteSize3YColor[0];
    case 4: return uv ? c->PaletteSize4UVColor[0] : c->PaletteSize4YColor[0];
    case 5: return uv ? c->PaletteSize5UVColor[0] : c->PaletteSize5YColor[0];
    case 6: return uv ? c->PaletteSize6UVColor[0] : c->PaletteSize6YColor[0];
    case 7: return uv ? c->PaletteSize7UVColor[0] : c->PaletteSize7YColor[0];
    default: return uv ? c->PaletteSize8UVColor[0] : c->PaletteSize8YColor[0];
  }
}

void ReadMap(NAv1Decoder* d, NAv1BitReader* reader, uint8_t* map, bool uv, int32_t size, int32_t blockW,
             int32_t blockH, int32_t onW, int32_t onH) {
  uint16_t* cdfs = ColorCdfs(d->cdfs.tile, uv, size);
  // The top-left index has no neighbours to give a context, so it is read without a CDF.
  map[0] = static_cast<uint8_t>(Av1ReadNsSymbol(reader, static_cast<uint32_t>(size)));
  // A private copy of the reader: the map's byte stores could otherwise alias its fields, which would
  // then be reloaded for every symbol.
  NAv1BitReader local = *reader;
  // Reads in the loop must all go through the copy; its position is written back to the caller's
  // reader only afterwards.
  NAv1BitReader* r = &local;
  // Walks the anti-diagonals, i being row + column, from top right to bottom left. The left, above
  // and above-left neighbours are then already decoded.
  for (int32_t i = 1; i < onH + onW - 1; i++) {
    // Keeps the diagonal inside the visible area: with onW 8 and onH 4, diagonal 5 covers columns
    // 5 down to 2, rows 0 to 3.
    int32_t jHi = i < onW - 1 ? i : onW - 1, jLo = i - onH + 1 > 0 ? i - onH + 1 : 0;
    if (size == 2) {
      // Two colours: symbol 0 is the best-scored neighbour colour, symbol 1 the other. A position on the
      // first row or column has one neighbour (context 0); inside, the left and above colours agree
      // (context 3, or 4 with the above-left one too) or the above-left colour sides with one of them
      // (context 2), all worked out without branches. The bit itself goes through the searching symbol
      // read: it mostly agrees with the neighbours, so its branch predicts well.
      int32_t j = jHi;
      if (j == i) {
        uint8_t* at = map + j;
        *at = static_cast<uint8_t>(at[-1] ^ Av1ReadSymbol(r, cdfs, 2, true));
        j--;
      }
      for (; j >= (jLo > 1 ? jLo : 1); j--) {
        uint8_t* at = map + (i - j) * 64 + j;
        uint32_t left = at[-1], above = at[-64], aboveLeft = at[-65];
        uint32_t same = left == above;
        uint32_t first = same ? left : aboveLeft;
        int32_t ctx = static_cast<int32_t>(2 + same + (same & (aboveLeft == left)));
        *at = static_cast<uint8_t>(first ^ static_cast<uint32_t>(Av1ReadSymbol(r, cdfs + ctx * 3, 2, true)));
      }
      // With jLo 1 the loop also leaves j at 0, but that position lies below the visible rows,
      // hence the second test.
      if (j == 0 && jLo == 0) {
        uint8_t* at = map + i * 64;
        *at = static_cast<uint8_t>(at[-64] ^ Av1ReadSymbol(r, cdfs, 2, true));
      }
      continue;
    }
    for (int32_t j = jHi; j >= jLo; j--) {
      uint8_t* at = map + (i - j) * 64 + j;
      uint8_t colors[3];
      int32_t k;
      int32_t ctx = Av1PaletteNeighbours(map, i - j, j, colors, &k);
      int32_t sym = Av1ReadSymbol(r, cdfs + ctx * (size + 1), size, true);
      *at = static_cast<uint8_t>(Av1PaletteColorOf(colors, k, sym));
    }
  }
  *reader = local;
  // Only the visible part is coded. The right edge is extended first, so that the last visible row
  // is complete when it is copied downwards.
  for (int32_t i = 0; i < onH; i++) {
    memset(map + i * 64 + onW, map[i * 64 + onW - 1], static_cast<size_t>(blockW - onW));
  }
  for (int32_t i = onH; i < blockH; i++) memcpy(map + i * 64, map + (onH - 1) * 64, static_cast<size_t>(blockW));
}

}  // namespace

int32_t Av1GetPaletteCache(const NAv1Decoder* d, int32_t plane, uint16_t* cache) {
  int32_t aboveN = 0, leftN = 0;
  // The palette above is ignored at every 64-sample row boundary, so MiRow 16 uses the left one
  // alone.
  if ((d->MiRow * 4) % 64 && d->MiRow > 0) aboveN = d->AbovePaletteSizes[plane][d->MiCol];
  if (d->AvailL) leftN = d->LeftPaletteSizes[plane][d->MiRow];
  const uint16_t* above = d->AbovePaletteColors[plane][d->MiCol];
  const uint16_t* left = d->LeftPaletteColors[plane][d->MiRow];
  int32_t ai = 0, li = 0, n = 0;
  // Comparing with the last entry is enough to drop duplicates because the merge emits ascending
  // values. Two palettes of at most 8 colours fill at most 16 entries.
  auto add = [&](uint16_t v) {
    if (n == 0 || v != cache[n - 1]) cache[n++] = v;
  };
  while (ai < aboveN && li < leftN) {
    uint16_t a = above[ai], l = left[li];
    if (l < a) {
      add(l);
      li++;
    } else {
      add(a);
      ai++;
      // Equal heads advance together: above 10, 20 and left 10, 30 give 10, 20, 30.
      if (l == a) li++;
    }
  }
  while (ai < aboveN) add(above[ai++]);
  while (li < leftN) add(left[li++]);
  return n;
}

int32_t Av1PaletteColorContext(const uint8_t* colorMap, int32_t row, int32_t col, uint8_t* colorOrder) {
  uint8_t colors[3];
  int32_t k = 0;
  int32_t ctx = Av1PaletteNeighbours(colorMap, row, col, colors, &k);
  // Lists the colour for every symbol, whereas ReadMap asks the same helper only for the symbol it
  // decoded.
  for (int32_t s = 0; s < Av1::PALETTE_COLORS; s++) colorOrder[s] = static_cast<uint8_t>(Av1PaletteColorOf(colors, k, s));
  return ctx;
}

void Av1PaletteModeInfo(NAv1Decoder* d, NAv1BitReader* r) {
  NAv1CdfContext* c = d->cdfs.tile;
  // An 8x8 block gives 1 + 1 - 2 = 0 and a 64x64 block 4 + 4 - 2 = 6.
  int32_t bsizeCtx = Av1::Mi_Width_Log2[d->MiSize] + Av1::Mi_Height_Log2[d->MiSize] - 2;
  bsizeCtx = bsizeCtx < 0 ? 0 : bsizeCtx > 6 ? 6 : bsizeCtx;
  if (d->YMode == Av1::DC_PRED) {
    int32_t ctx = 0;
    if (d->AvailU && d->AbovePaletteSizes[0][d->MiCol] > 0) ctx++;
    if (d->AvailL && d->LeftPaletteSizes[0][d->MiRow] > 0) ctx++;
    if (Av1ReadSymbol(r, c->PaletteYMode[bsizeCtx][ctx], 2, true)) {
      // The symbol 0 to 6 stands for 2 to 8 colours. An absent palette leaves the size as it was,
      // so both sizes must be 0 on entry.
      d->PaletteSizeY = Av1ReadSymbol(r, c->PaletteYSize[bsizeCtx], 7, true) + 2;
      ReadColors(d, r, 0, d->PaletteSizeY, d->palette_colors_y);
    }
  }
  if (d->HasChroma && d->UVMode == Av1::DC_PRED) {
    if (Av1ReadSymbol(r, c->PaletteUVMode[d->PaletteSizeY > 0], 2, true)) {
      d->PaletteSizeUV = Av1ReadSymbol(r, c->PaletteUVSize[bsizeCtx], 7, true) + 2;
      ReadColors(d, r, 1, d->PaletteSizeUV, d->palette_colors_u);
      ReadVColors(d, r);
    }
  }
}

void Av1PaletteTokens(NAv1Decoder* d, NAv1BitReader* r) {
  int32_t blockH = 4 * Av1::Num_4x4_Blocks_High[d->MiSize];
  int32_t blockW = 4 * Av1::Num_4x4_Blocks_Wide[d->MiSize];
  // The part inside the frame: with 3 unit rows left, a block 32 samples high has 12 visible.
  int32_t onH = (d->MiRows - d->MiRow) * 4 < blockH ? (d->MiRows - d->MiRow) * 4 : blockH;
  int32_t onW = (d->MiCols - d->MiCol) * 4 < blockW ? (d->MiCols - d->MiCol) * 4 : blockW;
  if (d->PaletteSizeY) ReadMap(d, r, d->ColorMapY, false, d->PaletteSizeY, blockW, blockH, onW, onH);
  if (d->PaletteSizeUV) {
    blockH >>= d->seq.subsampling_y;
    blockW >>= d->seq.subsampling_x;
    onH >>= d->seq.subsampling_y;
    onW >>= d->seq.subsampling_x;
    // A chroma width of 2 is raised to 4, and the visible width grows with it.
    if (blockW < 4) {
      blockW += 2;
      onW += 2;
    }
    if (blockH < 4) {
      blockH += 2;
      onH += 2;
    }
    ReadMap(d, r, d->ColorMapUV, true, d->PaletteSizeUV, blockW, blockH, onW, onH);
  }
}

// x and y count 4-sample steps inside the block and address the map; startX and startY are sample
// positions in the plane.
void Av1PredictPalette(NAv1Decoder* d, int32_t plane, int32_t startX, int32_t startY, int32_t x, int32_t y,
                       int32_t txSz) {
  int32_t w = Av1::Tx_Width[txSz], h = Av1::Tx_Height[txSz];
  const uint16_t* palette = plane == 0 ? d->palette_colors_y : plane == 1 ? d->palette_colors_u : d->palette_colors_v;
  const uint8_t* map = plane == 0 ? d->ColorMapY : d->ColorMapUV;
  int64_t stride = d->planeStride[plane];
  uint16_t* out = d->CurrFrame[plane] + static_cast<int64_t>(startY) * stride + startX;
  // Map positions past 64 (never in a palette block) read as index 0.
  int32_t rows = 64 - y * 4 < h ? 64 - y * 4 : h, cols = 64 - x * 4 < w ? 64 - x * 4 : w;
  for (int32_t i = 0; i < h; i++, out += stride) {
    const uint8_t* m = map + (y * 4 + i) * 64 + x * 4;
    int32_t inside = i < rows ? cols : 0;
    for (int32_t j = 0; j < inside; j++) out[j] = palette[m[j] & 7];
    // inside can be negative when x lies beyond the map, so the fill starts at 0 then.
    for (int32_t j = inside > 0 ? inside : 0; j < w; j++) out[j] = palette[0];
  }
}
