// UTF-8 text from the UTF-16 strings that system calls hand back: the one wrapper over Utf16ToUtf8 for
// terminated and counted strings.
#pragma once
#include "NString.h"

// A 0-terminated string; a null or empty one gives the null string. Lone surrogates become U+FFFD.
NString WideZToUtf8(const wchar16* text);
// At most `units` units (a 0 unit ends the text earlier); null or units <= 0 give the null string.
NString WideNToUtf8(const wchar16* text, i32 units);
