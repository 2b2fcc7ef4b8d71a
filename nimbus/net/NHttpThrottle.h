// Waiting inside a request: the call's deadline, task sleeps and the transfer-rate limits.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NHttpSource;
struct NLoop;

// Writes the whole buffer within what is left of the call's deadline: 0 when it went out, else the error
// number of the failure (28 when the time ran out first, as with a peer that stopped reading; 55 when the
// connection refused the bytes).
i32 HttpWriteInTime(const NHttpClient* client, NHttpSource* connection, const void* bytes, i32 length);

void ThrottleDownload(NHttpClient* client, i64 bytesSoFar, u64 startMs);
void ThrottleUpload(NHttpClient* client, i64 bytesSoFar, u64 startMs);
