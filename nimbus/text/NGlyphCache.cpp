// The glyph cache: an open-addressed table of glyph records over a shelf-packed two-plane atlas.
#include "text/NGlyphCache.h"

#include <math.h>
#include <string.h>

#include "NClasses/NMemory.h"
#include "text/NColorGlyph.h"
#include "text/NEmojiRanges.h"

namespace {

// A glyph image before packing: coverage always, B, G, R, A texels for a colour glyph.
struct GlyphBitmap {
  // One byte per pixel; color is null for a glyph without colours of its own. FreeBitmap releases
  // both.
  u8* coverage;
  u8* color;
  i32 width, height, x, y;
};

// The face points into the cache's own primaryFont or fallbacks, so it is valid as long as the
// cache is.
struct ChosenFont {
  const NFontFace* face;
  float scale;
  float shift;
  u32 glyph;
};

// A glyph without an image is still kOk, which lets it be stored as blank.
enum class Produced { kOk, kNoMemory };

bool IsFiniteAbove0(float v) { return v > 0 && isfinite(v); }

// Half away from zero; out-of-range values are clamped in floating point first.
i32 RoundToInt(double v) {
  double r = v < 0 ? -floor(-v + 0.5) : floor(v + 0.5);
  // Written as a negation so that NaN takes this branch too.
  if (!(r > -1e9)) return -1000000000;
  if (r > 1e9) return 1000000000;
  return i32(r);
}

// The mask works because the capacity is a power of two: GlyphCacheInit requires it and GrowTable
// doubles it.
u32 SlotHash(u32 key, i32 capacity) { return u32(capacity - 1) & ((key ^ 0x811C9DC5u) * 16777619u); }

// The slot holding the key (*match true) or the first empty slot on its probe path; -1 when neither
// appears within `capacity` probes.
i32 Probe(const NGlyphCache* c, u32 key, bool* match) {
  *match = false;
  u32 mask = u32(c->capacity - 1);
  u32 slot = SlotHash(key, c->capacity);
  for (i32 i = 0; i < c->capacity; ++i, slot = (slot + 1) & mask) {
    u32 k = c->entries[slot].key;
    if (k == key) {
      *match = true;
      return i32(slot);
    }
    // An empty slot proves the key absent because entries are not removed one by one;
    // GlyphCacheReset clears the whole table.
    if (k == 0) return i32(slot);
  }
  return -1;
}

bool GrowTable(NGlyphCache* c) {
  i32 capacity = c->capacity * 2;
  NGlyphEntry* table = static_cast<NGlyphEntry*>(MemCalloc(capacity, sizeof(NGlyphEntry)));
  if (!table) return false;
  NGlyphEntry* old = c->entries;
  i32 oldCapacity = c->capacity;
  // The new table goes in before the entries are moved, since Probe reads the table and capacity
  // from the cache. The count does not change.
  c->entries = table;
  c->capacity = capacity;
  for (i32 i = 0; i < oldCapacity; ++i) {
    if (!old[i].key) continue;
    bool match;
    c->entries[Probe(c, old[i].key, &match)] = old[i];
  }
  MemFree(old);
  return true;
}

bool Fail(NGlyphCache* c, const char* why) {
  StringAssignCStr(&c->errorText, why);
  return false;
}

// The slot a new glyph goes into: grows the table under load, resets the cache when it can grow no
// further and is full. -1 with the error text set when there is none.
i32 FreeSlot(NGlyphCache* c, u32 key, i32 slot) {
  // The table grows once it would be three quarters full: at capacity 16, a count of 10 passes (44
  // < 48) and 11 does not.
  if (slot >= 0 && 4 * i64(c->count) + 4 < 3 * i64(c->capacity)) return slot;
  if (c->capacity < kGlyphTableMaxCapacity) {
    if (!GrowTable(c)) return Fail(c, "OOM"), -1;
    bool match;
    // Growth changes the mask, so the earlier slot no longer applies.
    slot = Probe(c, key, &match);
  }
  // At the maximum capacity the table may fill until one empty slot is left, and then everything
  // is dropped to start afresh.
  if (slot < 0 || c->count >= c->capacity - 1) {
    GlyphCacheReset(c);
    bool match;
    slot = Probe(c, key, &match);
    if (slot < 0) return Fail(c, "glyph table full"), -1;
  }
  return slot;
}

bool HasColorTables(const NFontFace& f) { return f.sbixOffset || f.colrOffset || f.cblcOffset; }

// Colour fonts first for emoji, then the primary font, then every fallback; face null when none maps c.
ChosenFont ChooseFont(const NGlyphCache* c, u32 key) {
  u32 cp = key & kGlyphKeyCodepointMask;
  // The emoji flag wins over the text flag; with neither set, the code point's default
  // presentation decides.
  bool emoji = (key & kGlyphKeyEmoji) || (!(key & kGlyphKeyText) && IsEmojiPresentation(cp));
  for (i32 i = 0; emoji && i < c->fallbackCount; ++i) {
    const NFallbackFont& f = c->fallbacks[i];
    u32 g = HasColorTables(f.face) ? f.face.FindGlyphIndex(cp) : 0;
    if (g) return {&f.face, f.scale, f.shift, g};
  }
  // Also reached by an emoji that no colour fallback maps.
  if (u32 g = c->primaryFont.FindGlyphIndex(cp)) return {&c->primaryFont, c->primaryScale, 0, g};
  for (i32 i = 0; i < c->fallbackCount; ++i) {
    const NFallbackFont& f = c->fallbacks[i];
    if (u32 g = f.face.FindGlyphIndex(cp)) return {&f.face, f.scale, f.shift, g};
  }
  return {nullptr, 0, 0, 0};
}

// A PNG strike image (sbix, else CBDT) resampled to the font's pixel size.
u8* StrikeBitmap(const ChosenFont& f, i32* w, i32* h, i32* x, i32* y) {
  const NFontFace& face = *f.face;
  u32 upem = face.GetUnitsPerEm();
  if (!upem || !f.glyph) return nullptr;
  // Scale is pixels per font unit, so this is the em size in pixels: 2048 units at 0.015625 give
  // 32.
  double pixels = double(upem) * f.scale;
  i32 pixelSize = RoundToInt(pixels);
  i32 length = 0, strike = 0;
  if (face.sbixOffset) {
    i32 ox = 0, oy = 0;
    const u8* png = face.GetSbixGlyph(f.glyph, pixelSize, &length, &strike, &ox, &oy);
    if (png && strike > 0) {
      // Scales the strike to the wanted size: 32 pixels from a 128 pixel strike is 0.25.
      double k = pixels / strike;
      u8* rgba = DecodeColorGlyphPng(png, length, float(k), w, h);
      // The sbix offset gives the image's lower edge, upwards from the baseline, so its height is
      // added to reach the top and the sign is turned. With oy * k 2, no shift and height 32, y is
      // -34.
      if (rgba) {
        *x = RoundToInt(ox * k);
        *y = -RoundToInt(oy * k - f.shift + *h);
        return rgba;
      }
    }
  }
  // Tried as well when the sbix table has no usable image for this glyph.
  if (face.cblcOffset) {
    i32 bw, bh, bx = 0, by = 0;
    const u8* png = face.GetCbdtGlyph(f.glyph, pixelSize, &length, &strike, &bw, &bh, &bx, &by);
    if (png && strike > 0) {
      double k = pixels / strike;
      u8* rgba = DecodeColorGlyphPng(png, length, float(k), w, h);
      // Here the vertical bearing already gives the top edge, so the height is not added.
      if (rgba) {
        *x = RoundToInt(bx * k);
        *y = -RoundToInt(by * k);
        return rgba;
      }
    }
  }
  return nullptr;
}

// The glyph's image: a colour bitmap when the font has one (with its coverage taken from alpha), else
// the outline's coverage. No bitmap at all is not an error.
Produced ProduceBitmap(const ChosenFont& f, u32 cp, GlyphBitmap* b) {
  *b = GlyphBitmap{};
  b->color = StrikeBitmap(f, &b->width, &b->height, &b->x, &b->y);
  bool foregroundOnly = false;
  if (!b->color && f.face->colrOffset)
    b->color = RasterizeColorLayers(f.face, f.glyph, f.scale, &b->width, &b->height, &b->x, &b->y, &foregroundOnly);
  if (b->color) {
    i64 n = i64(b->width) * b->height;
    b->coverage = static_cast<u8*>(MemAlloc(u64(n)));
    if (!b->coverage) {
      MemFree(b->color);
      b->color = nullptr;
      return Produced::kNoMemory;
    }
    for (i64 i = 0; i < n; ++i) b->coverage[i] = b->color[i * 4 + 3];
    // Layers drawn wholly in the foreground colour need no colours of their own. Dropping them
    // leaves the coverage, and Place then records an ordinary glyph.
    if (foregroundOnly) {
      MemFree(b->color);
      b->color = nullptr;
    }
    return Produced::kOk;
  }
  // The colour attempts were given these fields to write, so they are cleared before the outline
  // is tried.
  b->width = b->height = b->x = b->y = 0;
  b->coverage = f.face->RasterizeCodepoint(f.scale, f.scale, cp, &b->width, &b->height, &b->x, &b->y);
  if (!b->coverage) b->width = b->height = b->x = b->y = 0;
  return Produced::kOk;
}

void FreeBitmap(GlyphBitmap* b) {
  MemFree(b->coverage);
  MemFree(b->color);
  *b = GlyphBitmap{};
}

// Tests the width against the whole atlas, not the space right of penX, so MakeRoom starts a new
// shelf first.
bool Fits(const NGlyphCache* c, i32 w, i32 h) { return c->atlasHeight >= c->shelfY + h && c->atlasWidth >= w; }

// Room for a w x h bitmap at (penX, shelfY): a new shelf, a larger atlas, or a reset cache. On
// success *slot is the key's slot again (a reset empties the table).
bool MakeRoom(NGlyphCache* c, u32 key, i32 w, i32 h, i32* slot) {
  // With width 512 and penX 500, a 20 pixel glyph moves to the start of the next shelf.
  if (c->penX + w > c->atlasWidth) {
    c->penX = 0;
    c->shelfY += c->shelfHeight;
    c->shelfHeight = 0;
  }
  // One doubling may not be enough for a large glyph, so the atlas grows until it fits or both
  // sides reach the limit.
  while (!Fits(c, w, h) && (c->atlasWidth < kGlyphAtlasMaxSide || c->atlasHeight < kGlyphAtlasMaxSide)) {
    i32 gw = c->atlasWidth * 2 < kGlyphAtlasMaxSide ? c->atlasWidth * 2 : kGlyphAtlasMaxSide;
    i32 gh = c->atlasHeight * 2 < kGlyphAtlasMaxSide ? c->atlasHeight * 2 : kGlyphAtlasMaxSide;
    // A failed growth is not an error yet, as resetting the cache may still make room.
    if (!NGlyphCache::GrowAtlas(c, gw, gh)) break;
  }
  if (Fits(c, w, h)) return true;
  // The reset empties the table as well as the atlas, so the slot found earlier must be looked up
  // again before the caller stores into it.
  GlyphCacheReset(c);
  bool match;
  *slot = Probe(c, key, &match);
  if (*slot < 0) return Fail(c, "glyph table full");
  if (!Fits(c, w, h)) return Fail(c, "atlas full");
  return true;
}

void CopyIntoPlanes(NGlyphCache* c, const GlyphBitmap& b) {
  for (i32 y = 0; y < b.height; ++y) {
    // Rows are placed by the atlas width, so this must run after any growth in MakeRoom.
    i64 row = i64(c->shelfY + y) * c->atlasWidth + c->penX;
    memcpy(c->coverage + row, b.coverage + i64(y) * b.width, size_t(b.width));
    if (b.color) memcpy(c->color + row * 4, b.color + i64(y) * b.width * 4, size_t(b.width) * 4);
  }
}

void SetTextureCoordinates(NGlyphRecord* g, i32 width, i32 height) {
  g->u0 = float(g->x0) / float(width);
  g->v0 = float(g->y0) / float(height);
  g->u1 = float(g->x1) / float(width);
  g->v1 = float(g->y1) / float(height);
}

// Packs the bitmap and fills the record's rectangle; false with the error text set.
bool Place(NGlyphCache* c, u32 key, const GlyphBitmap& b, i32* slot, NGlyphRecord* g) {
  i32 w = b.width, h = b.height;
  if (w > kGlyphAtlasMaxSide || h > kGlyphAtlasMaxSide) return Fail(c, "atlas full");
  if (!MakeRoom(c, key, w, h, slot)) return false;
  if (b.color && !c->color) {
    // The colour plane is created with the first colour glyph and matches the current atlas size,
    // which GrowAtlas then maintains.
    c->color = static_cast<u8*>(MemCalloc(c->atlasWidth * 4, u64(c->atlasHeight)));
    if (!c->color) return Fail(c, "OOM");
  }
  CopyIntoPlanes(c, b);
  *g = NGlyphRecord{};
  // The right and lower bounds are exclusive.
  g->x0 = c->penX, g->y0 = c->shelfY, g->x1 = c->penX + w, g->y1 = c->shelfY + h;
  SetTextureCoordinates(g, c->atlasWidth, c->atlasHeight);
  g->color = b.color ? 1 : 0;
  // Leaves one empty pixel to the right, and the shelf height below does the same underneath: a
  // glyph 10 wide at 0 puts the next one at 11.
  c->penX += w + 1;
  if (h + 1 > c->shelfHeight) c->shelfHeight = h + 1;
  c->dirty = 1;
  ++c->generation;
  return true;
}

// The slot must come from a probe made after the last growth or reset, and the key must be new,
// because count rises unconditionally.
void Store(NGlyphCache* c, i32 slot, u32 key, const NGlyphRecord& g, NGlyphRecord* out) {
  c->entries[slot].key = key;
  c->entries[slot].glyph = g;
  ++c->count;
  *out = g;
}

float Advance(const NGlyphCache* c, const ChosenFont& f, u32 cp) {
  i32 advance = 0, bearing = 0;
  f.face->GetHorizontalMetrics(cp, &advance, &bearing);
  // Converts font units to device pixels and then to layout units: 600 at scale 0.05 is 30, or 15
  // at a pixel ratio of 2.
  return float(double(advance) * f.scale / c->pixelRatio);
}

bool Produce(NGlyphCache* c, u32 key, i32 slot, NGlyphRecord* out) {
  u32 cp = key & kGlyphKeyCodepointMask;
  ChosenFont f = ChooseFont(c, key);
  if (!f.face) {
    // Storing a blank record makes the next request for this key a plain table hit.
    if (IsInvisibleCodepoint(cp)) return Store(c, slot, key, NGlyphRecord{}, out), true;
    // With no font mapping the character, the primary font's glyph 0 stands in.
    f = {&c->primaryFont, c->primaryScale, 0, 0};
  }
  GlyphBitmap b;
  if (ProduceBitmap(f, cp, &b) == Produced::kNoMemory) return Fail(c, "OOM");
  NGlyphRecord g{};
  bool ok = true;
  // A glyph without pixels, such as a space, skips the atlas but is still stored with its advance.
  // Place may replace the slot if it resets the cache.
  if (b.coverage && b.width > 0 && b.height > 0) ok = Place(c, key, b, &slot, &g);
  if (ok) {
    g.bearingX = float(b.x / c->pixelRatio);
    g.bearingY = float(b.y / c->pixelRatio);
    g.advance = Advance(c, f, cp);
    Store(c, slot, key, g, out);
  }
  FreeBitmap(&b);
  return ok;
}

}  // namespace

bool NGlyphCache::GetGlyph(NGlyphCache* c, u32 key, NGlyphRecord* out) {
  if (!c || !c->ready || !out) return false;
  // Key 0 marks an empty slot, so U+0000 is never stored: it has nothing to draw and no advance.
  if (key == 0) return *out = NGlyphRecord{}, true;
  bool match;
  i32 slot = Probe(c, key, &match);
  // The caller receives a copy, so later changes to the table do not reach it.
  if (match) return *out = c->entries[slot].glyph, true;
  slot = FreeSlot(c, key, slot);
  return slot >= 0 && Produce(c, key, slot, out);
}

bool NGlyphCache::GrowAtlas(NGlyphCache* c, i32 w, i32 h) {
  // Neither side may shrink, and at least one must grow.
  if (!c || !c->coverage || w < c->atlasWidth || h < c->atlasHeight || (w == c->atlasWidth && h == c->atlasHeight) ||
      w > kGlyphAtlasMaxSide || h > kGlyphAtlasMaxSide)
    return false;
  u8* coverage = static_cast<u8*>(MemCalloc(w, u64(h)));
  u8* color = coverage && c->color ? static_cast<u8*>(MemCalloc(w * 4, u64(h))) : nullptr;
  // The old planes are kept until every new one is allocated, so a failure leaves the cache as it
  // was.
  if (!coverage || (c->color && !color)) {
    MemFree(coverage);
    return false;
  }
  // The wider atlas has a longer row, so pixels are copied row by row and keep their x and y.
  for (i32 y = 0; y < c->atlasHeight; ++y) {
    memcpy(coverage + i64(y) * w, c->coverage + i64(y) * c->atlasWidth, size_t(c->atlasWidth));
    if (color) memcpy(color + i64(y) * w * 4, c->color + i64(y) * c->atlasWidth * 4, size_t(c->atlasWidth) * 4);
  }
  MemFree(c->coverage);
  MemFree(c->color);
  MemFree(c->auxiliary);
  c->coverage = coverage;
  c->color = color;
  c->auxiliary = nullptr;
  c->atlasWidth = w;
  c->atlasHeight = h;
  c->dirty = 1;
  ++c->generation;
  for (i32 i = 0; i < c->capacity; ++i) {
    NGlyphRecord& g = c->entries[i].glyph;
    // Pixel rectangles stay valid but texture coordinates depend on the atlas size. Records
    // already handed out keep the old coordinates; the changed generation shows that they are
    // stale.
    if (c->entries[i].key && g.x1 > g.x0 && g.y1 > g.y0) SetTextureCoordinates(&g, w, h);
  }
  return true;
}

bool GlyphCacheInit(NGlyphCache* c, const NFontFace* primary, float primaryScale, float fontSize, float pixelRatio,
                    i32 atlasWidth, i32 atlasHeight, i32 capacity) {
  // Clears the struct without freeing what it held, so an initialised cache must go through
  // GlyphCacheRelease first.
  memset(c, 0, sizeof(*c));
  StringInit(&c->errorText);
  if (!primary || !IsFiniteAbove0(primaryScale) || !IsFiniteAbove0(fontSize) || !IsFiniteAbove0(pixelRatio) ||
      atlasWidth < 1 || atlasWidth > kGlyphAtlasMaxSide || atlasHeight < 1 || atlasHeight > kGlyphAtlasMaxSide ||
      capacity < 1 || capacity > kGlyphTableMaxCapacity || (capacity & (capacity - 1)))
    return false;
  c->coverage = static_cast<u8*>(MemCalloc(atlasWidth, u64(atlasHeight)));
  c->entries = static_cast<NGlyphEntry*>(MemCalloc(capacity, sizeof(NGlyphEntry)));
  if (!c->coverage || !c->entries) {
    GlyphCacheRelease(c);
    return false;
  }
  c->primaryFont = *primary;
  c->primaryScale = primaryScale;
  c->fontSize = fontSize;
  c->pixelRatio = pixelRatio;
  c->atlasWidth = atlasWidth;
  c->atlasHeight = atlasHeight;
  c->capacity = capacity;
  c->ready = 1;
  return true;
}

bool GlyphCacheAddFallback(NGlyphCache* c, const NFontFace* face, float scale, float shift) {
  if (!face || c->fallbackCount >= kGlyphCacheMaxFallbacks || !IsFiniteAbove0(scale) || !isfinite(shift))
    return false;
  // The face is copied, and the order of adding is the order in which ChooseFont searches.
  c->fallbacks[c->fallbackCount++] = {*face, scale, shift};
  return true;
}

void GlyphCacheRelease(NGlyphCache* c) {
  MemFree(c->coverage);
  MemFree(c->color);
  MemFree(c->auxiliary);
  MemFree(c->entries);
  StringRelease(&c->errorText);
  // Zeroing also clears ready, so GetGlyph refuses the cache until it is initialised again.
  memset(c, 0, sizeof(*c));
}

void GlyphCacheReset(NGlyphCache* c) {
  // Empties the table and planes but keeps their sizes, the fonts and the allocations.
  memset(c->entries, 0, size_t(c->capacity) * sizeof(NGlyphEntry));
  c->count = 0;
  memset(c->coverage, 0, size_t(c->atlasWidth) * size_t(c->atlasHeight));
  if (c->color) memset(c->color, 0, size_t(c->atlasWidth) * size_t(c->atlasHeight) * 4);
  c->penX = c->shelfY = c->shelfHeight = 0;
  c->dirty = 1;
  ++c->generation;
}
