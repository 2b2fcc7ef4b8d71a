// One-shot DEFLATE decoder (raw RFC 1951 data). The whole input is in memory and the whole output comes
// back as one NByteArray; the output itself is the sliding window. Failure of any kind gives the empty
// array, never a partial output. An output limit bounds memory: an output that would grow past it makes
// the call fail, it is never cut short.
#pragma once
#include "NByteArray.h"

// The decoder. A limit of 0 or less means none; *ok (may be null) is cleared on entry and set on success,
// which tells an empty result apart from a failure. Input after the final block is ignored.
NByteArray Inflate(const void* data, i32 n, i64 limit, bool* ok);

// Raw DEFLATE data; a limit of 0 or less means none. Empty on any failure.
NByteArray InflateRaw(const void* data, i32 n, i64 limit);
// InflateRaw on the array's bytes; the array is released, as for every array passed by value.
NByteArray InflateRawBuffer(NByteArray in, i64 limit);
