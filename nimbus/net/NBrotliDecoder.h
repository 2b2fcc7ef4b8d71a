// One-shot Brotli decoder (RFC 7932) for response bodies sent with the content coding "br": the whole
// stream is in memory and the whole output comes back as one new array; no custom dictionary, no large
// window. A failure of any kind gives the empty array, as does a stream that decodes to nothing. The cap
// bounds the output: 0 means none; a positive cap makes a stream whose output would pass it fail as a
// whole, never come back cut short. Bytes after the last meta-block are ignored.
#pragma once
#include "NClasses/NByteArray.h"

// The array is released, as for every array passed by value.
NByteArray BrotliDecodeBuffer(NByteArray compressed, i64 cap);
NByteArray BrotliDecodeBytes(const void* data, i32 n, i64 cap);
