// Decimal text to double, correctly rounded (round half to even) and independent of the C locale.
#pragma once
#include "NTypes.h"

// Converts a number in JSON syntax: [-] digits [. digits] [(e|E) [+|-] digits], exactly `length` bytes
// already checked by the caller. Sets *overflow when the value rounds to an infinity (then +-inf).
double DecimalToDouble(const char* text, u64 length, bool* overflow);

// The number w x 10^exp10, negated when neg, for w of at most 19 digits: the value DecimalToDouble gives
// for any text of those digits and that exponent. False when the digits alone cannot decide it (the
// result is subnormal, infinite or too close to a rounding boundary); the caller then converts the text.
bool DecimalPartsToDouble(u64 w, i32 exp10, bool neg, double* out);
