// Waiting inside a request: the call's deadline, task sleeps and the transfer-rate limits.
#pragma once
#include "NClasses/NTypes.h"

struct NHttpClient;
struct NLoop;

void ThrottleDownload(NHttpClient* client, i64 bytesSoFar, u64 startMs);
void ThrottleUpload(NHttpClient* client, i64 bytesSoFar, u64 startMs);
