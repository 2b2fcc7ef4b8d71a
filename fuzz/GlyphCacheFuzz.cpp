// The glyph cache and the text measurer under random sequences of lookups, atlas growth and measured
// text, over DejaVu Sans and the input's font (primary or fallback), with the cache's invariants checked
// after every step: glyphs lie inside the atlas and never overlap another glyph in the table, texture
// coordinates follow the atlas size, a found glyph is returned unchanged, the table stays below its
// capacity and its count matches its entries, the generation never goes back, and failures say why.
//
// Input: byte 0 picks the atlas side and table capacity, byte 1 the pixel size, ratio and which font is
// primary, bytes 2-3 the length of the step script (4 bytes a step, at most 2048 bytes); the rest is the font.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "NClasses/NByteArray.h"
#include "NClasses/NFileHandle.h"
#include "NClasses/NMemory.h"
#include "NClasses/NRuntime.h"
#include "text/NGlyphCache.h"
#include "text/NTextMeasurer.h"

namespace {

constexpr size_t kMaxScript = 2048;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

bool Overlap(const NGlyphRecord& a, const NGlyphRecord& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}

void CheckRecord(const NGlyphCache& c, const NGlyphRecord& g) {
  Check(0 <= g.x0 && g.x0 <= g.x1 && g.x1 <= c.atlasWidth && 0 <= g.y0 && g.y0 <= g.y1 && g.y1 <= c.atlasHeight);
  if (g.x1 == g.x0) return Check(g.y1 == g.y0 && g.u0 == 0 && g.u1 == 0 && g.color == 0);
  Check(g.u0 == float(g.x0) / float(c.atlasWidth) && g.v1 == float(g.y1) / float(c.atlasHeight));
  Check(!g.color || c.color);
}

// The table holds `count` entries and the glyph under `key` overlaps none of the others.
void CheckTable(const NGlyphCache& c, u32 key, const NGlyphRecord& g) {
  Check(c.capacity >= 1 && c.capacity <= kGlyphTableMaxCapacity && (c.capacity & (c.capacity - 1)) == 0);
  Check(c.count <= c.capacity - 1);
  i32 n = 0;
  for (i32 i = 0; i < c.capacity; ++i) {
    const NGlyphEntry& e = c.entries[i];
    if (!e.key) continue;
    ++n;
    if (e.key != key && g.x1 > g.x0) Check(!Overlap(e.glyph, g));
  }
  Check(n == c.count);
}

void Lookup(NGlyphCache* c, u32 key) {
  i32 generation = c->generation;
  NGlyphRecord g;
  if (!NGlyphCache::GetGlyph(c, key, &g)) {
    const char* e = StringData(&c->errorText);
    Check(!strcmp(e, "glyph table full") || !strcmp(e, "atlas full") || !strcmp(e, "OOM"));
    return;
  }
  Check(c->generation >= generation);
  CheckRecord(*c, g);
  if (key) CheckTable(*c, key, g);
  generation = c->generation;
  NGlyphRecord again;
  Check(NGlyphCache::GetGlyph(c, key, &again) && memcmp(&g, &again, sizeof(g)) == 0);
  Check(c->generation == generation);
}

const NByteArray* DejaVu() {
  static NByteArray file = ReadWholeFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return &file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = (RuntimeInitMainThread(), true);
  (void)started;
  if (size < 4 || size > (1u << 20)) return 0;
  size_t scriptLength = size_t(data[2] | data[3] << 8);
  if (scriptLength > size - 4) scriptLength = size - 4;
  if (scriptLength > kMaxScript) return 0;  // every step checks the whole table
  const uint8_t* script = data + 4;
  const uint8_t* font = script + scriptLength;
  i32 fontSize = i32(size - 4 - scriptLength);
  NFontFace text{}, input{};
  bool haveText = FontFaceInit(&text, BytesData(DejaVu()), i32(BytesSize(DejaVu())));
  bool haveInput = FontFaceInit(&input, font, fontSize);
  float pixels = 6.0f + float(data[1] & 0x3F), ratio = 1.0f + float(data[1] >> 6) * 0.5f;
  auto scaleOf = [&](const NFontFace& f) { return f.GetUnitsPerEm() ? pixels / f.GetUnitsPerEm() : 0.02f; };
  bool inputFirst = (data[0] & 0x80) || !haveText;
  const NFontFace& primary = inputFirst ? input : text;
  NGlyphCache cache;
  if (!GlyphCacheInit(&cache, &primary, scaleOf(primary), pixels / ratio, ratio, 16 << (data[0] & 7), 16 << (data[0] & 7),
                      1 << ((data[0] >> 3) & 7)))
    return 0;
  if (haveInput) GlyphCacheAddFallback(&cache, &input, scaleOf(input), float(data[1] & 7) - 3);
  if (haveText && inputFirst) GlyphCacheAddFallback(&cache, &text, scaleOf(text), 0);
  NTextMeasurer measurer;
  TextMeasurerInit(&measurer);
  for (size_t i = 0; i + 4 <= scriptLength; i += 4) {
    const uint8_t* s = script + i;
    u32 value = u32(s[1]) << 16 | u32(s[2]) << 8 | s[3];
    switch (s[0] & 3) {
      case 0:
      case 1: {
        static const u32 kSelector[4] = {0, kGlyphKeyEmoji, kGlyphKeyText, kGlyphKeyEmoji | kGlyphKeyText};
        Lookup(&cache, (value & kGlyphKeyCodepointMask) | kSelector[(s[0] >> 2) & 3]);
        break;
      }
      case 2: {
        i32 generation = cache.generation;
        bool grew = NGlyphCache::GrowAtlas(&cache, s[1] << 4 | s[2] >> 4, (s[2] & 15) << 8 | s[3]);
        Check(grew == (cache.generation != generation));
        break;
      }
      default: {
        size_t n = size_t(s[1] & 31);
        if (n > scriptLength - i - 4) n = scriptLength - i - 4;
        NMeasureItem items[32];
        i32 got = TextMeasurerMeasure(&measurer, &cache, StringFromData(s + 4, i32(n)), items, 1 + (s[2] & 31));
        Check(got >= 0 && got <= 32 && got <= i32(n));
        for (i32 k = 0; k < got; ++k) Check(items[k].codepoint == items[k].codepointCopy && items[k].advance == items[k].advance);
        i += n & ~size_t(3);
        break;
      }
    }
  }
  NGlyphRecord none;
  CheckTable(cache, 0, none = NGlyphRecord{});
  GlyphCacheRelease(&cache);
  return 0;
}
