// Percent-encoding for URLs: the one encoder the URL writers share.
#pragma once
#include "NString.h"

// Appends `text` with every byte outside A-Z a-z 0-9 - . _ ~ and outside `alsoKept` (may be null) written
// as %XX (upper-case hex). A null text appends nothing.
void PercentEncodeAppend(NString* out, const char* text, const char* alsoKept);
