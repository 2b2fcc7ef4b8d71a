// The folder list a build-output search is given as one text ("D:\src, E:\work;F:\x").
#pragma once
#include "NClasses/NString.h"

constexpr i32 kMaxScanRoots = 12;

// Splits at ',' and ';': leading blanks and tabs of a part are dropped, everything else (inner and
// trailing blanks too) is kept; empty parts are skipped and parts beyond capacity dropped. Returns the
// number of roots stored into out (the caller releases them).
i32 SplitScanRoots(const char* text, NString* out, i32 capacity);
