// PackBits run-length decoding, as TIFF strips and PSD rows store it: a header byte n of 0..127 copies
// the next n + 1 bytes, 129..255 (-127..-1 signed) repeats the next byte 257 - n times, 128 does nothing.
#pragma once
#include "NClasses/NTypes.h"

// Decodes into out until out holds `capacity` bytes or the input is used up; *written gets the bytes
// produced. False for a literal that passes the input's end, a repeat without its value byte, or any run
// that would pass the capacity.
bool PackBitsDecode(const u8* in, u64 length, u8* out, u64 capacity, u64* written);
