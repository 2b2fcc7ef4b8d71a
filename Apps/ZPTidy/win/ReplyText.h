// Reply text: the escaping and the number forms of every JSON reply the application builds by appending.
#pragma once
#include "NClasses/NString.h"

// The text escaped for use inside JSON double quotes: tab, LF, CR, '"' and '\' as two-character escapes,
// other control bytes as "\u00xx" (lower-case hex); bytes from 0x7F up pass unchanged, so UTF-8 stays
// as it is. Null or empty input, or a result that would exceed 0x3FFFFFFF bytes, gives the empty text.
NString EscapeJsonText(const char* text);
NString JsonEscapeStr(const NString* text);

NString IntToText(i32 value);  // "%d"
NString U64ToText(u64 value);  // "%llu"
