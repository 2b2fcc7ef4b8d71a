// Light key scans over argument JSON that need no parser: the first "key": anywhere in the text (no blank
// before the colon), whatever object it belongs to.
#pragma once
#include "NClasses/NString.h"

// The string value of the first occurrence of the key; \n, \t and \r decode to their control bytes, a
// backslash before any other character gives that character (\u is not decoded). Empty when the key is
// missing or its value is not a string.
NString JsonFindString(const char* text, const char* key);
// The strings of the key's array value, in order, up to capacity; an element that is not a string ends
// the scan. Returns the number stored; the caller releases them.
i32 JsonFindStringArray(const char* text, const char* key, NString* out, i32 capacity);
