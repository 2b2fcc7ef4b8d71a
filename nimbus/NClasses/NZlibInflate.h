// One zlib stream (RFC 1950) around raw DEFLATE data: header checked, no preset dictionary, Adler-32 of
// the output checked against the trailer.
#pragma once
#include "NByteArray.h"

// Empty on any failure, including output beyond the limit (as for every inflate entry point, NInflate.h).
// The Adler-32 must follow the compressed data directly and end the input.
NByteArray ZlibInflate(const void* data, i32 n, i64 limit);
// ZlibInflate on the array's bytes; the array is released, as for every array passed by value.
NByteArray ZlibInflateBuffer(NByteArray in, i64 limit);
