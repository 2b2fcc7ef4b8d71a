// Character classes the glyph cache needs: characters shown as emoji by default, and the invisible
// characters that get an empty glyph without advance when no font maps them.
#pragma once
#include "NClasses/NTypes.h"

bool IsEmojiPresentation(u32 codepoint);
// Zero-width spaces and joiners, word joiners, variation selectors, the byte order mark and tags.
bool IsInvisibleCodepoint(u32 codepoint);
