// One-shot Zstandard decoder (RFC 8878) for response bodies sent with the content coding "zstd": every
// frame of the input is decoded into one new array, skippable frames are passed over, the optional
// content checksum is checked, and no dictionary is supported. A failure of any kind gives the empty
// array, as does an input that decodes to nothing. The cap bounds the output: 0 means none; a positive
// cap makes an input whose output would pass it fail as a whole, never come back cut short.
#pragma once
#include "NClasses/NByteArray.h"

// The array is released, as for every array passed by value.
NByteArray ZstdDecodeBuffer(NByteArray compressed, i64 cap);
NByteArray ZstdDecodeBytes(const void* data, i32 n, i64 cap);
