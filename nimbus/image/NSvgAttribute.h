// Attribute and number scanning for the icon rasteriser. It reads tags as plain text (no XML parser): an
// attribute is a name at the start or after whitespace, "=", and a quoted value.
#pragma once
#include "NClasses/NTypes.h"

bool IsSvgSeparator(char c);  // tab, line feed, carriage return, space or comma
// Finds `name` (ASCII case folded) in [tagStart, tagEnd); the value runs to the matching quote or tagEnd.
bool FindAttribute(const char* tagStart, const char* tagEnd, const char* name, const char** valueStart,
                   i32* valueLength);
// The attribute as a number: `fallback` when missing or empty, 0 when it holds only separators.
float ParseSvgLength(const char* tagStart, const char* tagEnd, const char* name, float fallback);
// One number of a list: separators, sign, digits, fraction, then a unit (letters and "%") that is ignored.
// There are no exponents. Returns 0 when only separators remain; *cursor advances past what was read.
float ReadNumber(const char** cursor, const char* end);
// As ReadNumber, but a letter ends the number (path data, where letters are commands).
float ReadPathNumber(const char** cursor, const char* end);
