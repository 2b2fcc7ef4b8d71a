// JSON string escaping shared by the text writers.
#pragma once
#include "NString.h"

// The case of the hex digits in \u00XX escapes: the wire formats differ (the bridge's messages write
// upper case, the framework's writers and the application's replies lower case).
enum NJsonHexCase : i32 { kJsonHexLower = 0, kJsonHexUpper = 1 };

// Appends `text` escaped for a JSON string: \" \\ \n \r \t, other bytes below 0x20 as \u00xx;
// every other byte, "/" and UTF-8 included, unchanged. A null text appends nothing.
void JsonEscapeAppendHex(NString* out, const char* text, NJsonHexCase hexCase);
// The same with lower-case hex.
void JsonEscapeAppend(NString* out, const char* text);
