// NTextMeasurer: the advances of a text's characters, for layout. An interface (a table of operations
// the object's first field points at) so that a layout engine can take any measurer; the one here
// measures through a glyph cache and keeps no state of its own.
#pragma once
#include "NClasses/NString.h"
#include "NClasses/NTypes.h"
#include "text/NGlyphCache.h"

struct NTextMeasurer;

// One measured character.
struct NMeasureItem {
  u32 codepoint;
  u32 codepointCopy;  // the code point again
  float advance;      // layout units
  u32 reserved[2];    // 0
};

// The three operations in slot order. MeasureText has no base implementation.
struct NTextMeasurerOps {
  void (*destroy)(NTextMeasurer* measurer, u32 flags);  // flags bit 0: free the object's memory too
  // Items written: one per UTF-8 character until the text ends or `capacity` items are written; 0 for
  // a missing cache, an empty text, no array or no capacity. Takes over the text and releases it.
  i32 (*MeasureText)(NTextMeasurer* measurer, NGlyphCache* cache, NString text, NMeasureItem* items, i32 capacity);
  // Takes over the text and releases it; true.
  bool (*AcceptText)(NTextMeasurer* measurer, NString text);
};

struct NTextMeasurer {
  const NTextMeasurerOps* ops;
};

// Base behaviour of the destroy and AcceptText slots.
void TextMeasurerDestroyBase(NTextMeasurer* measurer, u32 flags);
bool TextMeasurerAcceptTextBase(NTextMeasurer* measurer, NString text);

// Sets up the glyph cache measurer.
void TextMeasurerInit(NTextMeasurer* measurer);

// The glyph cache measurer's MeasureText. A character that gets no glyph advances by half the font size
// below U+0080 and by the whole font size above, so layout goes on.
i32 MeasureText(NTextMeasurer* measurer, NGlyphCache* cache, NString text, NMeasureItem* items, i32 capacity);

inline void TextMeasurerDestroy(NTextMeasurer* m, u32 flags) { m->ops->destroy(m, flags); }
inline i32 TextMeasurerMeasure(NTextMeasurer* m, NGlyphCache* cache, NString text, NMeasureItem* items, i32 capacity) {
  return m->ops->MeasureText(m, cache, text, items, capacity);
}
inline bool TextMeasurerAccept(NTextMeasurer* m, NString text) { return m->ops->AcceptText(m, text); }
