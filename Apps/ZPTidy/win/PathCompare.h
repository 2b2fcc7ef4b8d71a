// Path comparisons of the cleaner, under path folding (PathTextFold).
#pragma once
#include "NClasses/NPathText.h"

// Length of text once trailing '/' and '\' are cut while it is longer than one character; 0 for null.
i32 PathCutLength(const char* text);
// Equal after trailing '/' and '\' are cut from both while longer than one character.
bool PathEqualsNoCase(const char* a, const char* b);
// path lies at or below prefix: both cut as above; the prefix must be non-empty and match at a separator
// boundary or as the whole path (C:\Data covers C:\Data\x but not C:\Database).
bool PathHasPrefix(const char* path, const char* prefix);
// The whole texts are equal under folding (nothing cut); false when either is null.
bool PathEqualsNoCaseSep(const char* a, const char* b);
// The first n bytes of both are equal under folding; both must be at least n bytes long.
bool PathPrefixEqualsNoCase(const char* a, const char* b, i32 n);
