// One OpenType font held in memory: table positions, character to glyph mapping, horizontal metrics,
// TrueType outlines and their rasterisation into 8-bit coverage bitmaps. Every read is checked against
// the table lengths; every failure gives an empty result (0, -1 or no bitmap), never an error.
// The font data belongs to the creator and must outlive the face and every pointer it hands out.
#pragma once
#include "NClasses/NTypes.h"

// One outline point in font units. kind: 0 starts a contour, 1 is an on-curve point reached by a
// straight line, 2 is the control point of a quadratic whose end is the next vertex.
struct NFontVertex {
  i16 x;
  i16 y;
  u8 kind;
};

enum : u8 { kFontVertexMove = 0, kFontVertexLine = 1, kFontVertexCurve = 2 };

struct NFontFace {
  const u8* data;
  i32 dataSize;    // bytes of data; COLR and CPAL reads are checked against it (0: they find nothing)
  i32 glyphCount;  // numGlyphs of maxp; indices at or above it are refused when it is positive
  u32 locationFormat;
  i32 locaOffset, locaLength;
  i32 headOffset;
  u32 glyfOffset;
  i32 glyfLength;
  i32 hheaOffset, hheaLength;
  i32 hmtxOffset, hmtxLength;
  i32 sbixOffset;
  u32 sbixLength;
  i32 colrOffset;
  i32 cpalOffset;
  i32 cblcOffset;
  u32 cblcLength;
  i32 cbdtOffset;
  u32 cbdtLength;
  i32 cmapOffset, cmapLength;  // the one subtable chosen for lookups
  u32 cmapFormat;

  u32 FindGlyphIndex(u32 codepoint) const;
  void GetHorizontalMetrics(u32 codepoint, i32* advance, i32* leftSideBearing) const;
  u16 GetUnitsPerEm() const;
  i32 GetGlyphLocation(u32 glyph, i32* length) const;
  // Vertex count, 0 on failure; the caller frees *vertices with MemFree. External callers pass depth 0.
  i32 GetGlyphOutline(u32 glyph, NFontVertex** vertices, i32 depth) const;
  // Coverage bitmap of width x height bytes from MemAlloc, or null. Scales are pixels per font unit.
  u8* RasterizeGlyph(float xScale, float yScale, u32 glyph, i32* width, i32* height, i32* xOffset,
                     i32* yOffset) const;
  u8* RasterizeCodepoint(float xScale, float yScale, u32 codepoint, i32* width, i32* height, i32* xOffset,
                         i32* yOffset) const;

  // Colour glyphs. PNG pointers point into the font data. Strikes: the smallest pixel size at least the
  // one asked for, else the largest; ties keep the earlier strike.
  const u8* GetCbdtGlyph(u32 glyph, i32 pixelSize, i32* pngLength, i32* strikeSize, i32* width, i32* height,
                         i32* bearingX, i32* bearingY) const;
  const u8* GetSbixGlyph(u32 glyph, i32 pixelSize, i32* pngLength, i32* strikeSize, i32* originX,
                         i32* originY) const;
  // Layer count (0 when none); copies up to `capacity` pairs when the arrays are given.
  i32 GetColrLayers(u32 glyph, u16* layerGlyphs, u16* paletteIndices, i32 capacity) const;
  // The entry's colour record of the first palette as stored: blue, green, red, alpha.
  bool GetCpalColor(u32 entry, u8* bgra) const;
};

// Fills a face from the font's table directory (TrueType or OpenType, or the first font of a
// collection), choosing a Unicode cmap subtable of format 12, 4 or 6. False when the directory or a
// required table is malformed; the face is then all zero. `data` must outlive the face.
bool FontFaceInit(NFontFace* face, const u8* data, i32 size);
