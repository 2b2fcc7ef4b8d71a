// The glyph cache of a text renderer: characters become positioned glyph images packed into a texture
// atlas. The cache holds a primary font and up to eight fallback fonts, a hash table of the glyphs made
// so far and the atlas, with an 8-bit coverage plane for every glyph and a B, G, R, A colour plane for
// colour glyphs (emoji). Metrics are in layout units (device pixels divided by the pixel ratio).
//
// Glyph records stay valid until the next reset, which empties the table and the atlas when the table
// reaches its limit or a glyph no longer fits a 2048 x 2048 atlas; the generation then changes. Growing
// the atlas keeps every glyph but changes its texture coordinates. Callers watch `generation` and
// `dirty` to know when to upload the planes again and look their glyphs up again.
//
// One thread at a time; the fonts' data belongs to the creator and must outlive the cache.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"
#include "text/NFontFace.h"

constexpr i32 kGlyphAtlasMaxSide = 2048;
constexpr i32 kGlyphTableMaxCapacity = 8192;
constexpr i32 kGlyphCacheMaxFallbacks = 8;

// Key bits added to the code point (low 21 bits) by the presentation selector that follows it.
constexpr u32 kGlyphKeyEmoji = 0x40000000;  // U+FE0F follows
constexpr u32 kGlyphKeyText = 0x20000000;   // U+FE0E follows
constexpr u32 kGlyphKeyCodepointMask = 0x1FFFFF;

struct NGlyphRecord {
  i32 x0, y0, x1, y1;     // atlas rectangle in texels, x1 and y1 exclusive; all 0 for an empty glyph
  float u0, v0, u1, v1;   // the rectangle divided by the atlas size
  float bearingX, bearingY;  // the bitmap's top-left corner from the pen on the baseline, y down
  float advance;
  u8 color;  // 1: the colour plane holds the glyph
};

struct NGlyphEntry {
  u32 key;  // 0 marks an empty slot
  NGlyphRecord glyph;
};

struct NFallbackFont {
  NFontFace face;
  float scale;  // pixels per font unit
  float shift;  // pixels, y down
};

struct NGlyphCache {
  NFontFace primaryFont;
  float fontSize;      // layout units; advances of characters no font maps are derived from it
  float primaryScale;  // pixels per font unit
  float pixelRatio;    // device pixels per layout unit
  u8 ready;            // 0 makes every lookup fail
  NFallbackFont fallbacks[kGlyphCacheMaxFallbacks];
  i32 fallbackCount;
  i32 atlasWidth, atlasHeight;
  u8* coverage;   // atlasWidth x atlasHeight bytes
  u8* color;      // atlasWidth x atlasHeight x 4 bytes, allocated with the first colour glyph
  void* auxiliary;  // the owner's derived copy of the planes (e.g. for upload); freed whenever the atlas grows
  u8 dirty;
  i32 generation;
  i32 penX, shelfY, shelfHeight;
  NGlyphEntry* entries;
  i32 capacity;  // a power of two
  i32 count;
  NString errorText;  // "glyph table full", "atlas full" or "OOM" after a failure

  // The glyph for a key, made and packed on first use. False (record untouched) without a cache, a
  // ready flag or an output; otherwise the error text says why.
  static bool GetGlyph(NGlyphCache* cache, u32 key, NGlyphRecord* glyph);
  // Doubles into a larger atlas keeping every glyph where it is. False when the size is smaller in
  // either direction, unchanged, above 2048, or memory runs out (the atlas is then as before).
  static bool GrowAtlas(NGlyphCache* cache, i32 width, i32 height);
};

// Sets up a ready cache with the primary font (copied; its data stays the caller's), an empty atlas
// and table. The atlas sides are 1 to 2048; the table capacity is a power of two up to 8192; the
// scale, font size and pixel ratio are positive and finite. False (nothing held) otherwise or without
// memory.
bool GlyphCacheInit(NGlyphCache* cache, const NFontFace* primary, float primaryScale, float fontSize,
                    float pixelRatio, i32 atlasWidth, i32 atlasHeight, i32 capacity);
// Appends a fallback font; false when eight are held or the scale is not positive and finite.
bool GlyphCacheAddFallback(NGlyphCache* cache, const NFontFace* face, float scale, float shift);
// Frees the planes, the auxiliary buffer and the table; the record is left not ready.
void GlyphCacheRelease(NGlyphCache* cache);
// Empties the table and both planes and restarts packing; the generation changes.
void GlyphCacheReset(NGlyphCache* cache);
