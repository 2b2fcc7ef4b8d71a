// The glyph cache measurer: UTF-8 decoding, presentation selectors folded into the glyph key, and the
// advance of each character's glyph.
#include "text/NTextMeasurer.h"

#include <string.h>

#include "NClasses/NMemory.h"
#include "NClasses/NUtfConvert.h"

namespace {

const NTextMeasurerOps kGlyphTextMeasurerOps = {TextMeasurerDestroyBase, MeasureText, TextMeasurerAcceptTextBase};

// The key of the character whose encoding ends at `next`: a presentation selector that follows it
// (EF B8 8F is U+FE0F, EF B8 8E U+FE0E) picks emoji or text glyphs. The selector is measured itself too.
u32 KeyAt(u32 codepoint, const u8* next, i32 remaining) {
  u32 key = codepoint & kGlyphKeyCodepointMask;
  if (remaining >= 3 && next[0] == 0xEF && next[1] == 0xB8) {
    if (next[2] == 0x8F) key |= kGlyphKeyEmoji;
    else if (next[2] == 0x8E) key |= kGlyphKeyText;
  }
  return key;
}

}  // namespace

void TextMeasurerDestroyBase(NTextMeasurer* m, u32 flags) {
  if (flags & 1) MemFreeSafe(m);
}

bool TextMeasurerAcceptTextBase(NTextMeasurer*, NString text) {
  StringRelease(&text);
  return true;
}

void TextMeasurerInit(NTextMeasurer* m) { m->ops = &kGlyphTextMeasurerOps; }

i32 MeasureText(NTextMeasurer*, NGlyphCache* cache, NString text, NMeasureItem* items, i32 capacity) {
  const u8* p = reinterpret_cast<const u8*>(StringData(&text));
  i32 length = StringLength(&text), pos = 0, written = 0;
  if (!cache || !items || capacity <= 0) length = 0;
  while (pos < length && written < capacity) {
    u32 cp = 0;
    i32 n = Utf8DecodeChar(p + pos, length - pos, &cp);
    if (n <= 0) break;
    pos += n;
    NMeasureItem& item = items[written++];
    item = NMeasureItem{cp, cp, 0, {0, 0}};
    NGlyphRecord g;
    if (NGlyphCache::GetGlyph(cache, KeyAt(cp, p + pos, length - pos), &g)) item.advance = g.advance;
    else item.advance = (cp < 128 ? 0.5f : 1.0f) * cache->fontSize;
  }
  StringRelease(&text);
  return written;
}
