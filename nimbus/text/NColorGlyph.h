// Colour glyph bitmaps for the glyph atlas's colour plane: texels B, G, R, A with straight alpha.
// Both producers return MemAlloc blocks the caller frees, or null.
#pragma once
#include "NClasses/NTypes.h"
#include "text/NFontFace.h"

// A bitmap strike's PNG image, resampled by `scale`.
u8* DecodeColorGlyphPng(const u8* png, i32 length, float scale, i32* width, i32* height);
// The COLR layers of a glyph painted in their CPAL colours. `foregroundOnly` is set when every layer
// uses the text colour (palette index 0xFFFF), drawn here as black.
u8* RasterizeColorLayers(const NFontFace* font, u32 glyph, float scale, i32* width, i32* height, i32* xOffset,
                         i32* yOffset, bool* foregroundOnly);
// Box-filter resampling of R, G, B, A pixels into B, G, R, A texels, colours weighted by alpha.
void ScaleRgba(const u8* src, i32 srcWidth, i32 srcHeight, u8* dst, i32 dstWidth, i32 dstHeight);
