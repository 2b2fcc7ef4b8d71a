// JSON string escaping shared by the text writers.
#pragma once
#include "NString.h"

// Appends `text` escaped for a JSON string: \" \\ \n \r \t, other bytes below 0x20 as \u00xx
// (lower-case hex); every other byte, UTF-8 included, unchanged. A null text appends nothing.
void JsonEscapeAppend(NString* out, const char* text);
