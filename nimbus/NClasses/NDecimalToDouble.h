// Decimal text to double, correctly rounded (round half to even) and independent of the C locale.
#pragma once
#include "NTypes.h"

// Converts a number in JSON syntax: [-] digits [. digits] [(e|E) [+|-] digits], exactly `length` bytes
// already checked by the caller. Sets *overflow when the value rounds to an infinity (then +-inf).
double DecimalToDouble(const char* text, u64 length, bool* overflow);
