// One-shot DEFLATE decoder (raw RFC 1951 data). The whole input is in memory and the whole output comes
// back as one NByteArray; the output itself is the sliding window. Failure of any kind gives the empty
// array, never a partial output. An output limit bounds memory: an output that would grow past it makes
// the call fail, it is never cut short.
//
// Output limits, the same in every entry point here, in NZlibInflate.h and in NGunzip.h: a positive limit
// is the largest output accepted; 0 or less means none, as for the HTTP client's maximum body, which is
// passed to these decoders unchanged.
#pragma once
#include "NByteArray.h"

// The decoder. *ok (may be null) is cleared on entry and set on success, which tells an empty result
// apart from a failure. Input after the final block is ignored.
NByteArray Inflate(const void* data, i32 n, i64 limit, bool* ok);
// Inflate that also tells where the stream ended: *used (may be null) gets the count of input bytes up to
// and including the byte holding the final block's last bit, which is where a wrapper's trailer starts.
// expected (0: unknown) is the output size the caller expects, used only as the first allocation.
NByteArray InflateStream(const void* data, i32 n, i64 limit, bool* ok, i32* used, u32 expected);

// Raw DEFLATE data. Empty on any failure.
NByteArray InflateRaw(const void* data, i32 n, i64 limit);
// InflateRaw on the array's bytes; the array is released, as for every array passed by value.
NByteArray InflateRawBuffer(NByteArray in, i64 limit);
